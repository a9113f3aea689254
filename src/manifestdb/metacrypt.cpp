// SPDX-License-Identifier: Apache-2.0
// Metadata archives that are themselves encrypted (iOS 10.0 backups): AES-128-CBC under the first
// 16 bytes of SHA-1(password || salt), salt from the database's Properties, from a fixed IV.
#include "manifestdb/mobilebackup30.h"

#include "backup/batchpipeline.h"
#include "backup/plist.h"
#include "crypto/aes.h"
#include "crypto/secure.h"
#include "manifestdb/filemeta.h"

#include <openssl/evp.h>

#include <vector>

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

// Consecutive records whose archives are decrypted and read together, on a worker when there are
// any; whether each stays is committed in record order.
class MetaBatch : public WorkBatch {
public:
    static constexpr size_t kMaxRecords = 256;

    MetaBatch(const QByteArray &key, Logger *logger) : key(key), logger(logger) { records.reserve(kMaxRecords); }
    void work() override
    {
        keep.reserve(records.size());
        for (MBFile30 *record : records) {
            bool kept = true;
            if (record->metadataEncrypted) {
                decryptMetadata(record->metadata, key);
                kept = parseFileMeta(*record, record->metadata, logger);
                if (kept)
                    record->metadataEncrypted = false;
            }
            keep.push_back(kept);
        }
    }

    std::vector<MBFile30 *> records;
    std::vector<bool> keep;

private:
    const QByteArray &key;
    Logger *logger;
};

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
    // The records are read in order in batches; a record that does not read logs why as the loop
    // on one thread would, and is dropped once all have been seen.
    std::vector<bool> keep;
    keep.reserve(files.records().size());
    BatchPipeline pipeline(threads(), logger, [&keep](WorkBatch &done) {
        const auto &batch = static_cast<const MetaBatch &>(done);
        keep.insert(keep.end(), batch.keep.begin(), batch.keep.end());
    });
    std::unique_ptr<MetaBatch> batch;
    for (MBFile30 *record : files.records()) {
        if (!batch)
            batch.reset(new MetaBatch(key, logger));
        batch->records.push_back(record);
        if (batch->records.size() >= MetaBatch::kMaxRecords)
            pipeline.submit(std::move(batch));
    }
    if (batch)
        pipeline.submit(std::move(batch));
    pipeline.flush();
    size_t next = 0;
    const int dropped = files.retain([&](MBFile30 *) { return keep[next++]; });
    wipeKey(metaKey);
    metaKey = QByteArray(key.constData(), key.size());
    metaEncrypted = false;
    return dropped == 0;
}
