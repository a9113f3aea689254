// Opening one item of the encrypted content format: the file key comes out of the header under
// the backup key, the content is streamed in place under the file key from the header's IV.
#include "legacy/legacycontent.h"

#include "crypto/aes.h"
#include "crypto/decrypt.h"
#include "crypto/secure.h"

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
