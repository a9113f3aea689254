// SPDX-License-Identifier: Apache-2.0
// The oldest layout's content format decrypted in memory with one cipher for many items: the same
// verdict and the same plain bytes as the decryption over a device, for sound and damaged items.
#include "keys.h"
#include "legacy/legacycontent.h"
#include "legacywriter.h"

#include <gtest/gtest.h>

#include <QBuffer>

namespace {

// The device form's result: the plain bytes, or nothing with false.
bool overDevice(QByteArray data, const QByteArray &backupKey, QByteArray &plain)
{
    // The buffer works directly on the by-value copy, so decryption rewrites that copy in place
    // and the caller's item stays as it was.
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadWrite))
        return false;
    int pad = 0;
    const bool ok = decryptLegacyContent(&buffer, backupKey, pad);
    buffer.close();
    // The plain bytes end up at the front and the buffer keeps its stored length, so header and
    // padding are subtracted: 40 plain bytes are stored as 68 + 48 = 116, and 116 - 68 - 8 gives
    // 40. Data shorter than a header goes below zero and counts as a failure.
    const qint64 size = data.size() - qint64(kLegacyHeaderSize) - pad;
    if (!ok || size < 0)
        return false;
    plain = data.left(static_cast<int>(size));
    return true;
}

TEST(LegacyContent, InMemoryGivesWhatTheDeviceFormGives)
{
    const QByteArray backupKey(32, 'b');
    const QByteArray fileKey(32, 'f');
    struct Case {
        const char *what;
        QByteArray item;
        bool ok;
    };
    const QByteArray sound = vtest::legacyEncrypt(QByteArray(40, 's'), backupKey, fileKey);
    QByteArray wrongMagic = sound;
    wrongMagic[1] = 0x43;
    // The claimed pad of 32 exceeds the 16-byte block, whereas 0 in the next item is accepted and
    // removes nothing.
    QByteArray badPad = vtest::legacyEncryptUnpadded(QByteArray(15, 'p') + char(0x20), backupKey, fileKey);
    QByteArray padZero = vtest::legacyEncryptUnpadded(QByteArray(15, 'p') + char(0), backupKey, fileKey);
    std::vector<Case> cases = {
        {"empty content", vtest::legacyEncrypt(QByteArray(), backupKey, fileKey), true},
        {"one byte", vtest::legacyEncrypt("x", backupKey, fileKey), true},
        {"one block less a byte", vtest::legacyEncrypt(QByteArray(15, 'a'), backupKey, fileKey), true},
        {"one block", vtest::legacyEncrypt(QByteArray(16, 'a'), backupKey, fileKey), true},
        {"a few KiB", vtest::legacyEncrypt(QByteArray(4000, 'k'), backupKey, fileKey), true},
        {"header alone", sound.left(kLegacyHeaderSize), true},
        {"pad value 0", padZero, true},
        {"short header", sound.left(kLegacyHeaderSize - 1), false},
        {"nothing", QByteArray(), false},
        {"wrong magic", wrongMagic, false},
        {"content not whole blocks", sound.left(sound.size() - 3), false},
        {"pad value above 16", badPad, false},
    };
    AesCbcDecryptor cipher;
    // The second round starts after failed items have been through the shared cipher, so state
    // left by one item would show as a wrong result for another.
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            QByteArray expected;
            ASSERT_EQ(overDevice(c.item, backupKey, expected), c.ok) << c.what;
            QByteArray data = c.item;
            EXPECT_EQ(decryptLegacyInMemory(data, cipher, backupKey), c.ok) << c.what;
            // A failed item must leave the data empty, not half decrypted.
            EXPECT_EQ(data.toHex(), c.ok ? expected.toHex() : QByteArray()) << c.what;
        }
    }
    QByteArray data = sound;
    // A key of 31 bytes instead of 32 is refused, and the data is emptied as for a damaged item.
    EXPECT_FALSE(decryptLegacyInMemory(data, cipher, backupKey.left(31)));
    EXPECT_TRUE(data.isEmpty());
}

} // namespace
