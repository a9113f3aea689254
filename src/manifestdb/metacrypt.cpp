// SPDX-License-Identifier: Apache-2.0
// Metadata archives that are themselves encrypted (iOS 10.0 backups): AES-128-CBC under the first
// 16 bytes of SHA-1(password || salt), salt from the database's Properties, from a fixed IV.
#include "manifestdb/mobilebackup30.h"

#include "backup/plist.h"
#include "crypto/aes.h"
#include "crypto/secure.h"
#include "manifestdb/filemeta.h"

#include <openssl/evp.h>

namespace {

constexpr int kMetaKeyLength = 16;

// Empty when OpenSSL fails.
QByteArray metaKeyOf(const QByteArray &password, const QByteArray &salt)
{
    QByteArray input = password + salt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = EVP_Digest(input.constData(), static_cast<size_t>(input.size()), digest, &length,
                               EVP_sha1(), nullptr) == 1 &&
                    length >= static_cast<unsigned int>(kMetaKeyLength);
    wipeKey(input);
    QByteArray key;
    if (ok)
        key = QByteArray(reinterpret_cast<const char *>(digest), kMetaKeyLength);
    OPENSSL_cleanse(digest, sizeof digest);
    return key;
}

void decryptMetadata(QByteArray &metadata, const QByteArray &key)
{
    if (metadata.isEmpty())
        return;
    unsigned char iv[16];
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(i);
    if (!aesCbcDecrypt(metadata, key, iv)) {
        // Left as it is, the archive fails to parse and the record is dropped.
        return;
    }
    int pad = static_cast<unsigned char>(metadata.at(metadata.size() - 1));
    if (pad > 16)
        pad = 16;
    metadata.chop(pad);
}

} // namespace

bool MobileBackup30::hasEncryptedMeta() const
{
    if (metaSalt.isEmpty())
        return false;
    for (const MBFile30 *record : files.records()) {
        if (record->metadataEncrypted)
            return true;
    }
    return false;
}

QByteArray MobileBackup30::fileMetaKey(const QByteArray &password) const
{
    return metaKeyOf(password, metaSalt);
}

bool MobileBackup30::decryptFileMeta(const QByteArray &key)
{
    if (key.size() != kMetaKeyLength)
        return false;
    const int dropped = files.retain([&](MBFile30 *record) {
        if (!record->metadataEncrypted)
            return true;
        decryptMetadata(record->metadata, key);
        if (!parseFileMeta(*record, record->metadata, logger))
            return false;
        record->metadataEncrypted = false;
        return true;
    });
    wipeKey(metaKey);
    metaKey = QByteArray(key.constData(), key.size());
    metaEncrypted = false;
    return dropped == 0;
}
