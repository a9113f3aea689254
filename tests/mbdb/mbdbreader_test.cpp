// SPDX-License-Identifier: Apache-2.0
// The Manifest.mbdb reader on files written byte for byte: the header check, each field cut
// short, length and name encodings, duplicate names and property counts above 127.
#include "mbdbfixture.h"
#include "mbdbwriter.h"

#include "mbdb/mbdbreader.h"
#include "mbdb/mbfile24.h"
#include "mbdb/mobilebackup24.h"

#include <QBuffer>
#include <QDataStream>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using vtest::MbdbProperty;
using vtest::MbdbRecord;

// Feeds the reader hand-built records and checks either the one message a broken file gives or the
// fields, order and names of the records that come out. fileRecord() makes a record,
// vtest::mbdbFile() joins header and records, and loadWith() runs the result through the full
// load; the last two tests call the reading functions directly on a buffer. Some tests place a
// further record behind the one of interest, because a wrong byte count in the first would shift
// it.
MbdbRecord fileRecord(const QString &path, qint64 size = 10)
{
    MbdbRecord record;
    record.path = path;
    record.size = size;
    return record;
}

// Unchecked cast: it holds for backups loaded from the layout that writeMbdbFolder() writes. An
// index past the end gives null.
const MBFile24 *recordAt(const MobileBackup *backup, int index)
{
    // The Manifest.mbdb variant hands out its own records.
    return static_cast<const MBFile24 *>(backup->fileAt(index));
}

// The bytes of a whole record up to (not including) the field at fieldIndex, with the fields
// written by the device's rules: 0 domain, 1 path, 2 target, 3 digest, 4 key.
QByteArray fieldsBefore(const MbdbRecord &record, int fieldIndex)
{
    const QByteArray fields[] = {record.domainBytes(), record.pathBytes(), record.target.toUtf8(),
                                 record.digest, record.encryptionKey};
    QByteArray out;
    // fieldIndex runs from 0, which gives no bytes, to 5, which gives the whole variable part in
    // front of the fixed block.
    for (int i = 0; i < fieldIndex; ++i)
        out.append(vtest::mbdbField(fields[i]));
    return out;
}

struct BrokenCase {
    const char *name;
    QByteArray mbdb;
    QString message;
};

class MbdbReaderTest : public ::testing::Test {
protected:
    QString folder() const { return dir.filePath(QStringLiteral("backup")); }

    // Loads a folder around mbdb; the load result.
    bool loadWith(const QByteArray &mbdb)
    {
        writeMbdbFolder(folder(), mbdb);
        return loaded.load(folder());
    }

    QTemporaryDir dir;
    LoggedLoad loaded;
};

TEST_F(MbdbReaderTest, BrokenFilesFailTheLoadWithTheirFirstProblem)
{
    // Target, digest, key and a property get content here, so that each can be cut in the middle.
    MbdbRecord full = fileRecord(QStringLiteral("Library/Notes/notes.sqlite"));
    full.target = QStringLiteral("/var/mobile/x");
    full.digest = QByteArray(20, '\x5a');
    full.encryptionKey = QByteArray(44, '\x11');
    full.properties = {{"com.apple.assetsd.UUID", QByteArray(16, '\x07')}};
    const QByteArray whole = vtest::mbdbRecordBytes(full);
    const QByteArray header = vtest::mbdbHeader();
    // Offsets inside the record: the fixed block starts after the five fields.
    const int fixedStart = fieldsBefore(full, 5).size();
    // The fixed block takes 40 bytes; a cut at fixedStart + 39 is therefore one byte short.
    const int propertiesStart = fixedStart + 40;
    // The name field is 2 length bytes plus 22 characters, so the value field begins 24 bytes
    // after propertiesStart.
    const int valueStart = propertiesStart + vtest::mbdbField("com.apple.assetsd.UUID").size();

    // Cuts count from a field's start, with its 2 length bytes first: digest + 10 leaves 8 of 20
    // bytes, key + 30 leaves 28 of 44, valueStart + 8 leaves 6 of 16. The header message gives the
    // number of bytes read, at most 6, and their hex.
    const BrokenCase cases[] = {
        {"old header", QByteArray("mbdb\x04\x00", 6) + whole,
         QStringLiteral("Manifest.mbdb fmt invalid: 6 6d6264620400")},
        {"three bytes", QByteArray("mbd"), QStringLiteral("Manifest.mbdb fmt invalid: 3 6d6264")},
        {"empty file", QByteArray(), QStringLiteral("Manifest.mbdb fmt invalid: 0 ")},
        {"domain cut", header + whole.left(5), QStringLiteral("read domain fail")},
        {"path cut", header + fieldsBefore(full, 1) + whole.mid(fieldsBefore(full, 1).size(), 4),
         QStringLiteral("read path fail")},
        {"target cut", header + whole.left(fieldsBefore(full, 2).size() + 3),
         QStringLiteral("read target fail")},
        {"digest cut", header + whole.left(fieldsBefore(full, 3).size() + 10),
         QStringLiteral("read digest fail")},
        {"key cut", header + whole.left(fieldsBefore(full, 4).size() + 30),
         QStringLiteral("read encrypt key fail")},
        {"inside fixed block", header + whole.left(fixedStart + 39), QStringLiteral("read metadata fail")},
        // The missing lengths of target, digest and key read as 0; the fixed block then fails.
        {"right before target", header + fieldsBefore(full, 2), QStringLiteral("read metadata fail")},
        {"property name cut", header + whole.left(propertiesStart + 5),
         QStringLiteral("read attr name fail")},
        {"property value cut", header + whole.left(valueStart + 8), QStringLiteral("read attr value fail")},
        {"second record cut", header + whole + whole.left(fixedStart + 1),
         QStringLiteral("read metadata fail")},
        // A left-over byte 01 is the high byte of a domain length of 256 that is not there.
        {"trailing byte", header + whole + QByteArray(1, '\x01'), QStringLiteral("read domain fail")},
    };
    for (const BrokenCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and a new log per case, so messages of an earlier case cannot mix in.
        QTemporaryDir caseDir;
        const QString caseFolder = caseDir.filePath(QStringLiteral("b"));
        writeMbdbFolder(caseFolder, c.mbdb);
        LoggedLoad caseLoad;
        EXPECT_FALSE(caseLoad.load(caseFolder));
        // Equality with a one-line list also shows that reading stops at the first problem.
        EXPECT_EQ(caseLoad.messages(), QStringList{c.message});
    }
}

TEST_F(MbdbReaderTest, MissingManifestFailsToOpen)
{
    writeMbdbFolder(folder(), vtest::mbdbHeader());
    ASSERT_TRUE(QFile::remove(QDir(folder()).filePath(QStringLiteral("Manifest.mbdb"))));
    // The version alone chooses the layout; without its manifest the load fails.
    EXPECT_FALSE(loaded.load(folder()));
    EXPECT_EQ(loaded.messages(), QStringList{QStringLiteral("Manifest.mbdb open fail")});
}

TEST_F(MbdbReaderTest, HeaderOnlyGivesAnEmptyList)
{
    ASSERT_TRUE(loadWith(vtest::mbdbHeader()));
    // Confirms the type that recordAt() takes for granted.
    const auto *variant = dynamic_cast<const MobileBackup24 *>(loaded.backup());
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->formatName(), QStringLiteral("MobileBackup 24"));
    EXPECT_EQ(loaded.backup()->fileCount(), 0);
    EXPECT_EQ(loaded.backup()->fileAt(0), nullptr);
    EXPECT_TRUE(loaded.messages().isEmpty());
}

TEST_F(MbdbReaderTest, FixedBlockAndFieldsReachTheRecord)
{
    MbdbRecord record = fileRecord(QStringLiteral("Library/SMS/sms.db"));
    record.domain = QStringLiteral("HomeDomain");
    record.target = QStringLiteral("../other");
    record.digest = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233");
    record.encryptionKey = QByteArray::fromHex("03000000") + QByteArray(40, '\x42');
    // Octal for 41453, above the largest signed 16-bit value, so a sign-extended read would show
    // as negative. lastModified likewise does not fit a signed 32-bit value, and size needs more
    // than 32 bits.
    record.mode = 0120755;
    record.lastModified = 0xF0000001u;
    record.birth = 400000000;
    record.size = 0x0000000123456789LL;
    record.protectionClass = 0x83;
    // Has no check of its own, but its eight 0xFF bytes would show up in a neighbouring field read
    // at the wrong offset.
    record.inode = 0xFFFFFFFFFFFFFFFFULL;
    ASSERT_TRUE(loadWith(vtest::mbdbFile({record})));
    ASSERT_EQ(loaded.backup()->fileCount(), 1);
    const MBFile24 *read = recordAt(loaded.backup(), 0);
    EXPECT_EQ(read->domain, QStringLiteral("HomeDomain"));
    EXPECT_EQ(read->relativePath, QStringLiteral("Library/SMS/sms.db"));
    EXPECT_EQ(read->target, QStringLiteral("../other"));
    EXPECT_EQ(read->digest, record.digest);
    EXPECT_EQ(read->encryptionKey, record.encryptionKey);
    EXPECT_EQ(read->mode, 0120755);
    EXPECT_EQ(read->lastModified, 0xF0000001u);
    EXPECT_EQ(read->birth, 400000000u);
    EXPECT_EQ(read->lastStatusChange, 0u);
    EXPECT_EQ(read->size, 0x0000000123456789LL);
    // The class is read as a signed byte: 0x83 is 131, and 131 - 256 = -125.
    EXPECT_EQ(read->protectionClass, -125);
    EXPECT_TRUE(read->properties.isEmpty());
    // A canonical name hashes to the name the rest of the library computes.
    EXPECT_EQ(read->fileID, MobileBackup::calcBackupFilename(read->domain, read->relativePath));
    // A fixed value, so that a change made alike to the reader and to calcBackupFilename() still
    // shows.
    EXPECT_EQ(read->fileID, QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
}

TEST_F(MbdbReaderTest, EmptyLengthsConsumeOnlyTheirTwoBytes)
{
    // Every empty field as 0xFFFF in the first record and as 0 in the second; the third record
    // is read from the right place only if no byte more was taken.
    MbdbRecord ffff = fileRecord(QString(), 1);
    ffff.domain.clear();
    MbdbRecord zero = ffff;
    zero.emptyAsZeroLength = true;
    zero.size = 2;
    MbdbRecord after = fileRecord(QStringLiteral("Documents/after.txt"), 3);
    const QByteArray mbdb = vtest::mbdbFile({ffff, zero, after});
    // Header 6, then two records of five 2-byte lengths plus the 40-byte block, 50 each: the third
    // record starts at byte 106. This checks the writer before the reader is tried.
    ASSERT_EQ(mbdb.size(), 6 + 2 * (5 * 2 + 40) + vtest::mbdbRecordBytes(after).size());
    ASSERT_TRUE(loadWith(mbdb));
    ASSERT_EQ(loaded.backup()->fileCount(), 3);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const MBFile24 *read = recordAt(loaded.backup(), i);
        EXPECT_TRUE(read->domain.isEmpty());
        EXPECT_TRUE(read->relativePath.isEmpty());
        EXPECT_TRUE(read->target.isEmpty());
        EXPECT_TRUE(read->digest.isEmpty());
        EXPECT_TRUE(read->encryptionKey.isEmpty());
        EXPECT_EQ(read->size, i + 1);
        EXPECT_EQ(read->fileID, MobileBackup::calcBackupFilename(QString(), QString()));
    }
    EXPECT_EQ(recordAt(loaded.backup(), 2)->relativePath, QStringLiteral("Documents/after.txt"));
    EXPECT_EQ(recordAt(loaded.backup(), 2)->size, 3);
}

TEST_F(MbdbReaderTest, DecomposedNamesAreKeptComposed)
{
    // The writer stores names decomposed, as devices did: "e" followed by U+0301.
    MbdbRecord record = fileRecord(QStringLiteral("Media/Caf\u00e9 Cr\u00e8me.jpg"));
    record.domain = QStringLiteral("AppDomain-com.example.\u00fcber");
    // Makes sure the input really is decomposed; 0xCC 0x81 is U+0301 in UTF-8. With composed bytes
    // the checks below on the text would pass without any conversion.
    ASSERT_TRUE(record.pathBytes().contains("e\xcc\x81"));
    ASSERT_TRUE(loadWith(vtest::mbdbFile({record})));
    const MBFile24 *read = recordAt(loaded.backup(), 0);
    EXPECT_EQ(read->relativePath, QStringLiteral("Media/Caf\u00e9 Cr\u00e8me.jpg"));
    EXPECT_EQ(read->domain, QStringLiteral("AppDomain-com.example.\u00fcber"));
    EXPECT_EQ(read->fileID, record.fileID());
    // The hash of the stored, decomposed bytes equals the name computed from the composed text, so
    // code that holds just the record's text still arrives at the right file.
    EXPECT_EQ(read->fileID, MobileBackup::calcBackupFilename(read->domain, read->relativePath));
}

TEST_F(MbdbReaderTest, NonCanonicalAndInvalidNamesHashTheirStoredBytes)
{
    // A composed name (not what devices wrote) and bytes that are not UTF-8 at all.
    MbdbRecord composed = fileRecord(QString());
    // rawNames makes the writer take rawDomain and rawPath as they are; the copies below inherit
    // both.
    composed.rawNames = true;
    composed.rawDomain = "HomeDomain";
    composed.rawPath = "Media/Caf\xc3\xa9.jpg";
    MbdbRecord invalid = composed;
    invalid.rawPath = QByteArray("Media/\xff\xfe\x80name.bin");
    MbdbRecord nul = composed;
    // The length 14 is given (9 + 1 + 4), because the constructor without it would stop at the
    // zero byte.
    nul.rawPath = QByteArray("Media/cut\0tail", 14);
    ASSERT_TRUE(loadWith(vtest::mbdbFile({composed, invalid, nul})));
    ASSERT_EQ(loaded.backup()->fileCount(), 3);

    const MBFile24 *first = recordAt(loaded.backup(), 0);
    EXPECT_EQ(first->relativePath, QStringLiteral("Media/Caf\u00e9.jpg"));
    EXPECT_EQ(first->fileID, composed.fileID());
    // Recomputing from the text hashes different bytes here, so fileID has to be the one made from
    // the stored bytes at reading time.
    EXPECT_NE(first->fileID, MobileBackup::calcBackupFilename(first->domain, first->relativePath));

    const MBFile24 *second = recordAt(loaded.backup(), 1);
    EXPECT_TRUE(second->relativePath.startsWith(QLatin1String("Media/")));
    EXPECT_TRUE(second->relativePath.contains(QChar(QChar::ReplacementCharacter)));
    EXPECT_EQ(second->fileID, invalid.fileID());

    // The text ends at the zero byte; the name still hashes all stored bytes.
    const MBFile24 *third = recordAt(loaded.backup(), 2);
    EXPECT_EQ(third->relativePath, QStringLiteral("Media/cut"));
    EXPECT_EQ(third->fileID, nul.fileID());
    EXPECT_NE(third->fileID, MobileBackup::calcBackupFilename(third->domain, third->relativePath));
}

TEST_F(MbdbReaderTest, PropertyCountIsUnsigned)
{
    MbdbRecord many = fileRecord(QStringLiteral("Media/DCIM/100APPLE/IMG_0001.JPG"));
    // A count of 200 read as a signed byte would be -56. The values hold a zero and a 0xFF byte,
    // so they must be kept as raw bytes and not as text.
    for (int i = 0; i < 200; ++i) {
        QByteArray value = QByteArray::number(i);
        value.append('\0').append('\xff');
        many.properties.append({"p" + QByteArray::number(i), value});
    }
    many.properties[0] = {"com.apple.assetsd.UUID", QByteArray::fromHex("00ff10e2a0b14c0e9d3a00000000ff01")};
    // Comes out right only if all 200 properties were consumed, as it starts directly after the
    // last one.
    MbdbRecord next = fileRecord(QStringLiteral("Media/next"), 77);
    ASSERT_TRUE(loadWith(vtest::mbdbFile({many, next})));
    ASSERT_EQ(loaded.backup()->fileCount(), 2);
    const MBFile24 *read = recordAt(loaded.backup(), 0);
    ASSERT_EQ(read->properties.size(), 200);
    EXPECT_EQ(read->properties[0].name, QStringLiteral("com.apple.assetsd.UUID"));
    EXPECT_EQ(read->properties[0].value, many.properties[0].value);
    EXPECT_EQ(read->properties[199].name, QStringLiteral("p199"));
    EXPECT_EQ(read->properties[199].value, many.properties[199].value);
    EXPECT_EQ(recordAt(loaded.backup(), 1)->relativePath, QStringLiteral("Media/next"));
    EXPECT_EQ(recordAt(loaded.backup(), 1)->size, 77);
}

// Loading does not filter by file type: a folder, a link and a record with mode 0 keep their
// places.
TEST_F(MbdbReaderTest, EveryModeEntersTheList)
{
    MbdbRecord folderRecord = fileRecord(QStringLiteral("Library"), 0);
    folderRecord.mode = 040755;
    MbdbRecord link = fileRecord(QStringLiteral("Library/link"), 0);
    link.mode = 0120644;
    link.target = QStringLiteral("/private/var/mobile");
    MbdbRecord odd = fileRecord(QStringLiteral("Library/odd"), 0);
    odd.mode = 0;
    ASSERT_TRUE(loadWith(vtest::mbdbFile({folderRecord, link, odd})));
    ASSERT_EQ(loaded.backup()->fileCount(), 3);
    EXPECT_EQ(recordAt(loaded.backup(), 0)->mode, 040755);
    EXPECT_EQ(recordAt(loaded.backup(), 1)->target, QStringLiteral("/private/var/mobile"));
    EXPECT_EQ(recordAt(loaded.backup(), 2)->mode, 0);
}

TEST(MbdbRecordsTest, DuplicateNamesKeepBothAndFindTheLater)
{
    const MbdbRecord first = fileRecord(QStringLiteral("Library/dup"), 1);
    const MbdbRecord second = fileRecord(QStringLiteral("Library/dup"), 2);
    const MbdbRecord other = fileRecord(QStringLiteral("Library/other"), 3);
    // readMbdbRecords() expects the stream behind the 6-byte header, so mid(6) cuts it off.
    QByteArray bytes = vtest::mbdbFile({first, other, second}).mid(6);
    // QBuffer works on bytes itself without copying, so bytes has to outlive it.
    QBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    LogCapture capture;
    Logger *logger = capture.makeLogger();
    FileIndex<MBFile24> files;
    EXPECT_TRUE(readMbdbRecords(&device, files, logger));
    Veldrane::releaseLogger(logger);
    ASSERT_EQ(files.count(), 3);
    EXPECT_EQ(files.at(0)->size, 1);
    EXPECT_EQ(files.at(1)->size, 3);
    EXPECT_EQ(files.at(2)->size, 2);
    EXPECT_EQ(files.at(0)->fileID, files.at(2)->fileID);
    // The lookup ignores case and gives the later of the two, at index 2 with size 2; the earlier
    // one can still be reached by index.
    EXPECT_EQ(files.find(first.fileID().toUpper()), files.at(2));
    EXPECT_TRUE(capture.lines.isEmpty());
}

TEST(MbdbRecordsTest, StringReadsLeaveTheOutputAloneWhenCut)
{
    // Announces 5 bytes but holds just the 3 of abc, so the read fails after the length was
    // accepted.
    QByteArray bytes = QByteArray::fromHex("0005616263");
    QBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QDataStream stream(&device);
    QString text = QStringLiteral("kept");
    EXPECT_FALSE(readMbdbString(stream, text));
    EXPECT_EQ(text, QStringLiteral("kept"));
}

} // namespace
