// SPDX-License-Identifier: Apache-2.0
// Content decryption: aesCbcDecrypt's chaining, decryptStream on buffers (start position, pad
// rule, write failures) and decryptFileInPlace / decryptFileForRecord on real encrypted files.
#include "crypto/aes.h"
#include "crypto/decrypt.h"
#include "crypto/keybag.h"
#include "keys.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// The non-const data() detaches a shared array first, so writing through this pointer leaves
// copies such as iv or cipher unchanged. The pointer is good only until the array is resized or
// reassigned.
unsigned char *u8(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

TEST(AesCbcDecrypt, ChainsThroughTheIvBuffer)
{
    for (int keyLength : {16, 24, 32}) {
        const QByteArray key = vtest::randomBytes(keyLength);
        const QByteArray iv = vtest::randomBytes(16);
        const QByteArray plain = vtest::randomBytes(96);
        // With the last argument false no padding is added, so the cipher text is as long as the
        // plain text, here 96 bytes or six blocks.
        const QByteArray cipher = vtest::aesCbcEncrypt(plain, key, iv, false);

        QByteArray whole = cipher;
        QByteArray chain = iv;
        ASSERT_TRUE(aesCbcDecrypt(whole, key, u8(chain)));
        EXPECT_EQ(whole, plain);
        // In CBC the last cipher block is the IV of whatever follows, so the call leaves it in the
        // caller's buffer.
        EXPECT_EQ(chain, cipher.right(16));

        // The cut at 48 bytes falls on a block boundary. The second call gets no IV of its own and
        // decrypts correctly only because the first one left its last cipher block in chain.
        QByteArray first = cipher.left(48);
        QByteArray second = cipher.mid(48);
        chain = iv;
        ASSERT_TRUE(aesCbcDecrypt(first, key, u8(chain)));
        ASSERT_TRUE(aesCbcDecrypt(second, key, u8(chain)));
        EXPECT_EQ(first + second, plain) << keyLength;
    }
}

TEST(AesCbcDecrypt, NullIvIsZerosAndTrailingBytesStay)
{
    const QByteArray key = vtest::randomBytes(32);
    const QByteArray plain = vtest::randomBytes(32);
    // 36 bytes in all: two whole blocks, which are decrypted, and four bytes that do not fill a
    // block and must come through unchanged.
    QByteArray data = vtest::aesCbcEncrypt(plain, key, QByteArray(), false) + QByteArray("tail", 4);
    ASSERT_TRUE(aesCbcDecrypt(u8(data), data.size(), key, nullptr));
    EXPECT_EQ(data, plain + QByteArray("tail", 4));

    // Ten bytes hold no whole block, so the call succeeds without doing anything. No cipher block
    // was consumed, so the IV buffer keeps its value too.
    QByteArray shortData("0123456789", 10);
    QByteArray chain(16, 'i');
    ASSERT_TRUE(aesCbcDecrypt(shortData, key, u8(chain)));
    EXPECT_EQ(shortData, QByteArray("0123456789", 10));
    EXPECT_EQ(chain, QByteArray(16, 'i'));
}

TEST(AesCbcDecrypt, OtherKeyLengthsFailWithoutOutput)
{
    // AES keys have 16, 24 or 32 bytes. The list has lengths below, between and above these,
    // including the near misses 31 and 33.
    for (int keyLength : {0, 8, 20, 31, 33, 64}) {
        QByteArray data = vtest::randomBytes(64);
        const QByteArray before = data;
        QByteArray chain(16, 'i');
        EXPECT_FALSE(aesCbcDecrypt(data, vtest::randomBytes(keyLength), u8(chain))) << keyLength;
        EXPECT_EQ(data, before);
        EXPECT_EQ(chain, QByteArray(16, 'i'));
    }
}

// Runs decryptStream over contents in place, beginning to read at start, so the caller finds the
// output in contents itself. If the buffer cannot be opened or positioned it returns false and pad
// keeps the caller's value.
bool runStream(QByteArray &contents, qint64 start, const QByteArray &key, const QByteArray &iv, int &pad)
{
    QBuffer buffer(&contents);
    if (!buffer.open(QIODevice::ReadWrite) || !buffer.seek(start))
        return false;
    // An empty iv is passed as a null pointer, which means an IV of zeros.
    return decryptStream(&buffer, key, iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(iv.constData()),
                         pad);
}

TEST(DecryptStream, StartPositionWritesFromOffsetZero)
{
    const QByteArray key = vtest::randomBytes(32);
    const QByteArray iv = vtest::randomBytes(16);
    const QByteArray plain = vtest::randomBytes(20000);
    const QByteArray header(68, 'H');
    QByteArray contents = header + vtest::aesCbcEncrypt(plain, key, iv);
    const QByteArray stored = contents;
    int pad = 0;
    ASSERT_TRUE(runStream(contents, header.size(), key, iv, pad));
    // 20000 is a multiple of 16, so the padding is a whole extra block and the pad is 16.
    EXPECT_EQ(pad, 16 - 20000 % 16);
    // 20084 stored bytes less the 68 of the header leave 20016, the length of the plain text with
    // its padding.
    const qint64 plainPadded = stored.size() - header.size();
    EXPECT_EQ(contents.size(), stored.size());
    EXPECT_EQ(contents.left(plain.size()), plain);
    // Output starts at offset 0 although input started at 68, so it ends 68 bytes before the end
    // of the data. Those last bytes still hold cipher text, as decryptStream does not shorten the
    // device; removing them is left to the caller.
    EXPECT_EQ(contents.mid(int(plainPadded)), stored.right(header.size()));
}

TEST(DecryptStream, PadRule)
{
    const QByteArray key = vtest::randomBytes(32);
    struct Case {
        unsigned char last;
        bool ok;
        int pad;
    };
    // The pad is the last plain byte read as a signed char, and 0 to 16 are accepted. 0x7F stays
    // 127, while 0x80 becomes -128 and 0xFF becomes -1, so a bad pad can lie on either side of the
    // range.
    const Case cases[] = {{0, true, 0}, {1, true, 1}, {16, true, 16}, {17, false, 17},
                          {0x7F, false, 127}, {0x80, false, -128}, {0xFF, false, -1}};
    for (const Case &c : cases) {
        QByteArray plain = vtest::randomBytes(8192 * 2);
        // Only the last byte is set and those before it stay random, so a pad of 16 is accepted
        // without the other padding bytes having to match.
        plain[plain.size() - 1] = char(c.last);
        QByteArray contents = vtest::aesCbcEncrypt(plain, key, QByteArray(), false);
        int pad = 0;
        EXPECT_EQ(runStream(contents, 0, key, QByteArray(), pad), c.ok) << int(c.last);
        EXPECT_EQ(pad, c.pad);
        // The plain text is written in full, pad bytes included, even when the pad is refused. A
        // false result therefore does not mean that the device is unchanged.
        EXPECT_EQ(contents, plain);
    }
}

TEST(DecryptStream, EmptyAndPartialBlocks)
{
    const QByteArray key = vtest::randomBytes(32);
    QByteArray empty;
    int pad = 0;
    EXPECT_TRUE(runStream(empty, 0, key, QByteArray(), pad));
    EXPECT_EQ(pad, 0);

    const QByteArray plain = vtest::randomBytes(8192);
    // Five bytes after the last whole block make the call fail, but the 8192 bytes before them
    // have already been decrypted and written by then.
    QByteArray contents = vtest::aesCbcEncrypt(plain, key, QByteArray(), false) + QByteArray(5, '\0');
    EXPECT_FALSE(runStream(contents, 0, key, QByteArray(), pad));
    EXPECT_EQ(contents.left(8192), plain);
    EXPECT_EQ(contents.right(5), QByteArray(5, '\0'));
}

TEST(DecryptStream, KeyOfLength20Fails)
{
    QByteArray contents = vtest::randomBytes(64);
    const QByteArray before = contents;
    int pad = 0;
    EXPECT_FALSE(runStream(contents, 0, vtest::randomBytes(20), QByteArray(), pad));
    EXPECT_EQ(contents, before);
    QByteArray empty;
    // The key is checked even when there is nothing to decrypt: an empty stream succeeds with a
    // 32-byte key but fails with an empty one.
    EXPECT_FALSE(runStream(empty, 0, QByteArray(), QByteArray(), pad));
}

// A device that accepts reads but refuses every write, as a full disk would.
class WriteRefusingBuffer : public QBuffer {
public:
    using QBuffer::QBuffer;

protected:
    qint64 writeData(const char *, qint64) override { return -1; }
};

// A device whose writes stop short after a given number of bytes.
class ShortWriteBuffer : public QBuffer {
public:
    explicit ShortWriteBuffer(QByteArray *data, qint64 room) : QBuffer(data), room(room) {}

protected:
    // Accepts what still fits and returns that shorter count, and reports -1 only once the room is
    // used up. With room for 8292, two writes of 8192 would return 8192 and then 100, so a caller
    // that tests only for -1 would miss the loss at that point.
    qint64 writeData(const char *data, qint64 length) override
    {
        const qint64 n = qMin(length, room);
        room -= n;
        return n > 0 ? QBuffer::writeData(data, n) : -1;
    }

private:
    qint64 room;
};

TEST(DecryptStream, WriteFailuresFail)
{
    const QByteArray key = vtest::randomBytes(32);
    const QByteArray stored = vtest::aesCbcEncrypt(vtest::randomBytes(3 * 8192), key);
    {
        QByteArray contents = stored;
        WriteRefusingBuffer device(&contents);
        ASSERT_TRUE(device.open(QIODevice::ReadWrite));
        int pad = 0;
        EXPECT_FALSE(decryptStream(&device, key, nullptr, pad));
    }
    {
        QByteArray contents = stored;
        // The stored data is 24592 bytes, three times 8192 plus a padding block, so the room runs
        // out well before the end.
        ShortWriteBuffer device(&contents, 8192 + 100);
        ASSERT_TRUE(device.open(QIODevice::ReadWrite));
        int pad = 0;
        EXPECT_FALSE(decryptStream(&device, key, nullptr, pad));
    }
}

TEST(DecryptStream, ReadOnlyDeviceFails)
{
    const QByteArray key = vtest::randomBytes(32);
    QByteArray contents = vtest::aesCbcEncrypt(vtest::randomBytes(100), key);
    QBuffer buffer(&contents);
    // Reads work on this buffer and writes are refused by QIODevice, so the failure has to come
    // back through the result.
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    int pad = 0;
    EXPECT_FALSE(decryptStream(&buffer, key, nullptr, pad));
}

class DecryptFile : public ::testing::Test {
protected:
    // The bag has to be parsed before it can be unlocked, and unlocked before it can unwrap file
    // keys. A failed assertion here makes gtest skip the test body, so tests can rely on a ready
    // bag.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        vtest::KeybagSpec params;
        params.password = QStringLiteral("pw");
        vtest::ClassKeySpec three;
        three.protectionClass = 3;
        vtest::ClassKeySpec four;
        four.protectionClass = 4;
        four.keyType = 1;
        params.classKeys = {three, four};
        built = vtest::buildKeybag(params);
        ASSERT_TRUE(bag.parse(built.blob, QByteArray()));
        ASSERT_TRUE(bag.unlock(params.password));
        logger.reset(log.makeLogger());
    }
    // The logger goes back through releaseLogger. Calling release() first empties the unique_ptr,
    // which would otherwise delete the same object again.
    void TearDown() override { Veldrane::releaseLogger(logger.release()); }

    // Wraps fileKey with the key of the given class, as taken from the built keybag, and puts the
    // class in front. Only the low four bits select the class key, while the blob carries the
    // whole value.
    QByteArray blobFor(quint32 clas, const QByteArray &fileKey) const
    {
        return vtest::fileKeyBlob(clas, vtest::wrapFileKey(fileKey, built.classKey(clas & 0xF)));
    }
    QString file(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        // A file that cannot be opened gives a marker text, so it is not mistaken for an empty one
        // in a comparison.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    QTemporaryDir dir;
    vtest::BuiltKeybag built;
    Keybag bag;
    // Declared before logger so that it outlives it, since the logger reports into this object.
    LogCapture log;
    std::unique_ptr<Logger> logger;
};

TEST_F(DecryptFile, PlainSizesRoundTrip)
{
    // Sizes on both sides of one block and of 8192 bytes, where mistakes in block or buffer
    // handling would show.
    for (int size : {0, 1, 15, 16, 17, 8191, 8192, 8193, 3 * 8192 + 16}) {
        const QByteArray key = vtest::randomBytes(32);
        const QByteArray plain = vtest::randomBytes(size);
        const QString path = file("f");
        vtest::writeBytes(path, vtest::aesCbcEncrypt(plain, key));
        // Padding always adds 1 to 16 bytes: 15 bytes are stored as 16, but 16 bytes are stored as
        // 32. Decryption must cut these off again for the comparison below to hold.
        ASSERT_EQ(QFile(path).size(), (size / 16 + 1) * 16);
        EXPECT_TRUE(decryptFileInPlace(path, &bag, blobFor(3, key), logger.get())) << size;
        EXPECT_EQ(read(path), plain) << size;
    }
    EXPECT_TRUE(log.lines.isEmpty()) << log.joined().toStdString();
}

// A stored file of zero bytes has no padding block to remove, unlike an encrypted empty file,
// which takes 16 bytes. It still counts as a success.
TEST_F(DecryptFile, EmptyStoredFileStaysEmpty)
{
    const QString path = file("empty");
    vtest::writeBytes(path, QByteArray());
    EXPECT_TRUE(decryptFileInPlace(path, &bag, blobFor(3, vtest::randomBytes(32)), logger.get()));
    EXPECT_EQ(QFile(path).size(), 0);
}

TEST_F(DecryptFile, MultiMegabyteFileThroughCurve25519Class)
{
    const QString plainPath = file("plain");
    QByteArray plain;
    // 40 pieces of 100003 bytes make 4000120, which is 8 more than a multiple of 16, so the last
    // block is half padding.
    for (int i = 0; i < 40; ++i)
        plain += vtest::randomBytes(100003);
    vtest::writeBytes(plainPath, plain);
    const QByteArray key = vtest::randomBytes(32);
    const QString path = file("big");
    vtest::encryptFile(plainPath, path, key);
    EXPECT_TRUE(decryptFileInPlace(path, &bag, blobFor(4, key), logger.get()));
    EXPECT_EQ(QFile(path).size(), plain.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(read(path) == plain);
}

TEST_F(DecryptFile, PadZeroKeepsTheSize)
{
    const QByteArray key = vtest::randomBytes(32);
    QByteArray plain = vtest::randomBytes(48);
    // A last byte of zero is a valid pad of length zero, so all 48 bytes stay and nothing is cut
    // off.
    plain[47] = 0;
    const QString path = file("pad0");
    vtest::writeBytes(path, vtest::aesCbcEncrypt(plain, key, QByteArray(), false));
    EXPECT_TRUE(decryptFileInPlace(path, &bag, blobFor(3, key), logger.get()));
    EXPECT_EQ(read(path), plain);
}

TEST_F(DecryptFile, BadPadIsADecryptFailure)
{
    for (char last : {char(17), char(0x80)}) {
        const QByteArray key = vtest::randomBytes(32);
        QByteArray plain = vtest::randomBytes(32);
        plain[31] = last;
        const QString path = file("badpad");
        vtest::writeBytes(path, vtest::aesCbcEncrypt(plain, key, QByteArray(), false));
        // The capture collects lines over both passes, and the check below expects exactly one.
        log.lines.clear();
        EXPECT_FALSE(decryptFileInPlace(path, &bag, blobFor(3, key), logger.get()));
        EXPECT_EQ(log.lines, QStringList{QStringLiteral("file %1 decrypt fail").arg(path)});
    }
}

TEST_F(DecryptFile, NoKeyAndOpenFailures)
{
    const QByteArray key = vtest::randomBytes(32);
    const QString path = file("nokey");
    vtest::writeBytes(path, vtest::aesCbcEncrypt("content", key));
    const QString noKey = QStringLiteral("file %1 has no key").arg(path);
    // Four ways to end up without a key: no keybag, a blob of three bytes, a blob cut to 30 bytes,
    // and class 7, which this bag does not hold. Each one logs the same line once.
    EXPECT_FALSE(decryptFileInPlace(path, nullptr, blobFor(3, key), logger.get()));
    EXPECT_FALSE(decryptFileInPlace(path, &bag, QByteArray("\x03\0\0", 3), logger.get()));
    EXPECT_FALSE(decryptFileInPlace(path, &bag, blobFor(3, key).left(30), logger.get()));
    EXPECT_FALSE(decryptFileInPlace(path, &bag, vtest::fileKeyBlob(7, vtest::randomBytes(40)), logger.get()));
    EXPECT_EQ(log.count(noKey), 4);

    const QString missing = file("missing");
    log.lines.clear();
    EXPECT_FALSE(decryptFileInPlace(missing, &bag, blobFor(3, key), logger.get()));
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("file %1 open fail").arg(missing)});
    // Opening a QFile for reading and writing creates a missing file, so this makes sure that a
    // failed call leaves none behind.
    EXPECT_FALSE(QFile::exists(missing));
    // A null logger is allowed, and the failure is then reported by the result alone.
    EXPECT_FALSE(decryptFileInPlace(missing, &bag, blobFor(3, key), nullptr));
}

TEST_F(DecryptFile, RecordClassMismatchIsReportedAndTheBlobDecides)
{
    const QByteArray key = vtest::randomBytes(32);
    const QByteArray plain("a record whose class differs from its blob");
    const QString path = file("mismatch");
    vtest::writeBytes(path, vtest::aesCbcEncrypt(plain, key));
    MBFile record;
    record.protectionClass = 4;
    // The key comes from the class in the blob, 3, and the record's class is only compared with
    // it. The difference is logged, record's class first, and decryption goes on.
    EXPECT_TRUE(decryptFileForRecord(path, record, &bag, blobFor(3, key), logger.get()));
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("protection clz not match 4 - 3")});
    EXPECT_EQ(read(path), plain);

    // The first call replaced the file with plain text, so it has to be encrypted again before the
    // matching case.
    vtest::writeBytes(path, vtest::aesCbcEncrypt(plain, key));
    record.protectionClass = 3;
    log.lines.clear();
    EXPECT_TRUE(decryptFileForRecord(path, record, &bag, blobFor(3, key), logger.get()));
    EXPECT_TRUE(log.lines.isEmpty());
}

} // namespace
