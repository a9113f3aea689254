// SPDX-License-Identifier: Apache-2.0
// Opening one item of the encrypted content format: the file key comes out of the header under
// the backup key, the content is streamed in place under the file key from the header's IV.
#include "legacy/legacycontent.h"

#include "crypto/aes.h"
#include "crypto/decrypt.h"
#include "crypto/secure.h"

#include <openssl/crypto.h>

#include <QIODevice>

#include <cstring>

namespace {

constexpr int kIvSize = 16;
constexpr int kKeyBlockSize = 48;
constexpr int kFileKeySize = 32;
constexpr int kBackupKeySize = 32;

bool readExpected(QIODevice *device, const char *expected)
{
    const QByteArray bytes = device->read(2);
    return bytes.size() == 2 && std::memcmp(bytes.constData(), expected, 2) == 0;
}

} // namespace

bool decryptLegacyContent(QIODevice *device, const QByteArray &backupKey, int &padOut)
{
    if (!device || backupKey.size() != kBackupKeySize)
        return false;
    if (!readExpected(device, "\x00\x42") || !readExpected(device, "\x01\x00"))
        return false;
    QByteArray rest = device->read(kIvSize + kKeyBlockSize);
    if (rest.size() != kIvSize + kKeyBlockSize)
        return false;
    unsigned char iv[kIvSize];
    std::memcpy(iv, rest.constData(), kIvSize);
    QByteArray keyBlock = rest.mid(kIvSize);
    wipeKey(rest);

    unsigned char chain[kIvSize];
    std::memcpy(chain, iv, kIvSize);
    const bool opened = aesCbcDecrypt(keyBlock, backupKey, chain);
    QByteArray fileKey;
    if (opened)
        fileKey = keyBlock.left(kFileKeySize);
    wipeKey(keyBlock);
    if (!opened)
        return false;
    const bool ok = decryptStream(device, fileKey, iv, padOut);
    wipeKey(fileKey);
    return ok;
}

bool decryptLegacyInMemory(QByteArray &data, AesCbcDecryptor &cipher, const QByteArray &backupKey)
{
    LegacyContentFilter filter(cipher, backupKey);
    const qint64 content = data.size() - qint64(kLegacyHeaderSize);
    bool ok = content >= 0 && filter.header(data.constData(), kLegacyHeaderSize);
    qint64 keep = 0;
    if (ok && content > 0) {
        keep = filter.filter(data.data() + kLegacyHeaderSize, content, true);
        ok = keep >= 0;
    }
    if (!ok || !filter.decrypted()) {
        OPENSSL_cleanse(data.data(), static_cast<size_t>(data.size()));
        data.clear();
        return false;
    }
    // The plain bytes move to the front; what was behind them (the pad) is wiped first.
    OPENSSL_cleanse(data.data() + kLegacyHeaderSize + keep, static_cast<size_t>(content - keep));
    data.remove(0, kLegacyHeaderSize);
    data.truncate(static_cast<int>(keep));
    return true;
}

LegacyContentFilter::LegacyContentFilter(AesCbcDecryptor &c, const QByteArray &key)
    : CbcDecryptFilter(c), backupKey(key)
{
}

bool LegacyContentFilter::header(const char *bytes, qint64 n)
{
    if (n < kLegacyHeaderSize || backupKey.size() != kBackupKeySize
        || std::memcmp(bytes, "\x00\x42\x01\x00", 4) != 0) {
        failed = true;
        return false;
    }
    const auto *iv = reinterpret_cast<const unsigned char *>(bytes + 4);
    unsigned char keyBlock[kKeyBlockSize];
    std::memcpy(keyBlock, bytes + 4 + kIvSize, kKeyBlockSize);
    // The key block is chained from the header's IV; the content starts from that IV again.
    bool ok = decryptor.init(backupKey, iv) && decryptor.update(keyBlock, kKeyBlockSize);
    if (ok) {
        QByteArray fileKey(reinterpret_cast<const char *>(keyBlock), kFileKeySize);
        ok = decryptor.init(fileKey, iv);
        wipeKey(fileKey);
    }
    OPENSSL_cleanse(keyBlock, sizeof keyBlock);
    failed = !ok;
    return ok;
}
