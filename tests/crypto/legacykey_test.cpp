// SPDX-License-Identifier: Apache-2.0
// legacyBackupKey over "AuthData" values written with real PBKDF2-HMAC-SHA1 and AES-256-CBC, and
// the oldest layout's content format decrypted through decryptStream.
#include "crypto/aes.h"
#include "crypto/decrypt.h"
#include "crypto/legacykey.h"
#include "keys.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <cstring>

namespace {

// Checks that legacyBackupKey recovers a backup key from an AuthData value, and that such a key
// opens file content of the same layout. The value is an 8-byte salt, a 16-byte IV and 64
// encrypted bytes with the 32-byte key, its 20-byte SHA-1 and 12 bytes of filler; the digest tells
// a right password from a wrong one. For content, the backup key decrypts a key block in the
// file's header, and the file key found there decrypts the rest through decryptStream.
TEST(LegacyBackupKey, RightPasswordGivesTheKey)
{
    const QByteArray backupKey = vtest::randomBytes(32);
    const QByteArray authData = vtest::legacyAuthData(QStringLiteral("s\u00e9same"), backupKey);
    ASSERT_EQ(authData.size(), 88);
    EXPECT_EQ(legacyBackupKey(authData, QStringLiteral("s\u00e9same")), backupKey);
    // Bytes past the fourth block are never read.
    EXPECT_EQ(legacyBackupKey(authData + QByteArray(40, 'x'), QStringLiteral("s\u00e9same")), backupKey);
}

TEST(LegacyBackupKey, Failures)
{
    const QByteArray backupKey = vtest::randomBytes(32);
    const QString password = QStringLiteral("open");
    const QByteArray authData = vtest::legacyAuthData(password, backupKey);
    ASSERT_EQ(legacyBackupKey(authData, password), backupKey);

    EXPECT_TRUE(legacyBackupKey(authData, QStringLiteral("Open")).isEmpty());
    EXPECT_TRUE(legacyBackupKey(authData, QString()).isEmpty());
    // 24 bytes are salt and IV with nothing encrypted, 56 add the key without its digest, 72 stop
    // one block early and 87 lack a single byte.
    for (int size : {0, 8, 23, 24, 56, 72, 87})
        EXPECT_TRUE(legacyBackupKey(authData.left(size), password).isEmpty()) << size;

    // A changed digest byte: the block holding it decrypts differently and the comparison fails.
    for (int offset : {24 + 32, 24 + 40, 24 + 51}) {
        QByteArray altered = authData;
        // Offsets 56 and 64 fall in the third encrypted block and 75 in the fourth, so both blocks
        // that carry the digest are covered.
        altered[offset] = char(altered[offset] ^ 0x01);
        EXPECT_TRUE(legacyBackupKey(altered, password).isEmpty()) << offset;
    }
}

TEST(LegacyBackupKey, DigestBytesAlteredBeforeEncryption)
{
    const QByteArray backupKey = vtest::randomBytes(32);
    const QByteArray salt = vtest::randomBytes(8);
    const QByteArray iv = vtest::randomBytes(16);
    QByteArray digest = vtest::sha1(backupKey);
    // Changed before encryption, so the key decrypts intact and the digest comparison alone can
    // refuse it.
    digest[19] = char(digest[19] ^ 0x10);
    // Salt, password and round count must match what legacyBackupKey derives, or the test would
    // fail the value for another reason than the digest.
    const QByteArray kek = vtest::pbkdf2Sha1("pw", salt, 2000);
    const QByteArray authData = salt + iv + vtest::aesCbcEncrypt(backupKey + digest + QByteArray(12, 'f'), kek, iv, false);
    EXPECT_TRUE(legacyBackupKey(authData, QStringLiteral("pw")).isEmpty());
}

TEST(LegacyContent, HeaderKeyThenStream)
{
    const QByteArray backupKey = vtest::randomBytes(32);
    const QByteArray fileKey = vtest::randomBytes(32);
    const QByteArray plain = vtest::randomBytes(10000);
    QByteArray stored = vtest::legacyEncrypt(plain, backupKey, fileKey);
    ASSERT_EQ(stored.left(4), QByteArray::fromHex("00420100"));

    unsigned char iv[16];
    std::memcpy(iv, stored.constData() + 4, 16);
    QByteArray keyBlock = stored.mid(20, 48);
    unsigned char chain[16];
    // The key block and the content both start from the header's IV, so the key block is decrypted
    // over a copy and iv stays as read.
    std::memcpy(chain, iv, 16);
    ASSERT_TRUE(aesCbcDecrypt(keyBlock, backupKey, chain));
    EXPECT_EQ(keyBlock.left(32), fileKey);

    QBuffer device(&stored);
    ASSERT_TRUE(device.open(QIODevice::ReadWrite));
    // The content begins after 4 bytes of mark, 16 of IV and 48 of key block.
    ASSERT_TRUE(device.seek(68));
    int pad = 0;
    ASSERT_TRUE(decryptStream(&device, keyBlock.left(32), iv, pad));
    device.close();
    // decryptStream writes the plaintext from the start of the buffer, over the header. The
    // surplus at the end is therefore those 68 bytes plus the padding.
    stored.resize(stored.size() - 68 - pad);
    EXPECT_EQ(stored, plain);
}

TEST(LegacyContent, EmptyBackupKeyFailsTheFile)
{
    const QByteArray fileKey = vtest::randomBytes(32);
    QByteArray stored = vtest::legacyEncrypt(vtest::randomBytes(100), vtest::randomBytes(32), fileKey);
    QByteArray keyBlock = stored.mid(20, 48);
    const QByteArray before = keyBlock;
    unsigned char chain[16] = {};
    // An empty key is what legacyBackupKey returns on failure, so it has to be refused here with
    // the block left as it was.
    EXPECT_FALSE(aesCbcDecrypt(keyBlock, QByteArray(), chain));
    EXPECT_EQ(keyBlock, before);
    QBuffer device(&stored);
    ASSERT_TRUE(device.open(QIODevice::ReadWrite));
    ASSERT_TRUE(device.seek(68));
    int pad = 0;
    EXPECT_FALSE(decryptStream(&device, QByteArray(), chain, pad));
}

} // namespace
