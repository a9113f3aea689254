// SPDX-License-Identifier: Apache-2.0
// The one-pass copy and decryption: the copy's pieces go through the CBC chain on their way to
// the output, and the pad is judged and trimmed once the copy is complete. Without a usable key
// it falls back to the plain copy and the in-place step, which then reports exactly as before.
#include "crypto/decryptcopy.h"

#include "backup/fileutil.h"
#include "crypto/aes.h"
#include "crypto/decrypt.h"
#include "crypto/filekeys.h"
#include "crypto/keybag.h"
#include "crypto/secure.h"
#include "veldrane.h"

#include <openssl/crypto.h>

namespace {

// Decrypts the pieces in place as one chain and remembers what the pad test needs.
class DecryptFilter : public CopyFilter {
public:
    explicit DecryptFilter(AesCbcDecryptor &cipher) : decryptor(cipher) {}
    qint64 filter(char *bytes, qint64 n, bool lastPiece) override
    {
        if (!decryptor.update(reinterpret_cast<unsigned char *>(bytes), n)) {
            failed = true;
            return -1;
        }
        total += n;
        last = static_cast<signed char>(bytes[n - 1]);
        // The pad of a last piece is never written, which spares cutting it off afterwards.
        if (lastPiece && padValid()) {
            trimmed = true;
            return n - pad();
        }
        return n;
    }
    qint64 finished(char *buffer, qint64 size, qint64 written) override
    {
        OPENSSL_cleanse(buffer, static_cast<size_t>(size));
        return padValid() && !trimmed ? written - pad() : written;
    }
    int pad() const { return last; }
    // The rule of the in-place decryption: whole blocks and a last byte of 0 to 16, or nothing.
    bool padValid() const { return total == 0 || (total % 16 == 0 && last >= 0 && last <= 16); }

    AesCbcDecryptor &decryptor;
    qint64 total = 0;
    signed char last = 0;
    bool failed = false;
    bool trimmed = false;
};

} // namespace

FileCrypto::FileCrypto(const Keybag *bag) : keybag(bag), keys(bag) {}

FileCrypto::~FileCrypto() = default;

CopyDecrypt copyAndDecrypt(const SourceFile &source, const TargetFile &target, FileCrypto &crypto,
                           const QByteArray &keyBlob, Logger *logger, const MBFile *record,
                           const CopyOptions *options, const QString &shown, qint64 *written)
{
    OpenSource in;
    openSource(source, in, options ? options->folders : nullptr);
    return copyAndDecrypt(in, target, crypto, keyBlob, logger, record, options, shown, written);
}

CopyDecrypt copyAndDecrypt(OpenSource &source, const TargetFile &target, FileCrypto &crypto,
                           const QByteArray &keyBlob, Logger *logger, const MBFile *record,
                           const CopyOptions *options, const QString &shown, qint64 *written)
{
    const QString &name = shown.isEmpty() ? target.path : shown;
    const Keybag *keybag = crypto.keybag;
    QByteArray fileKey;
    if (keybag && keyBlob.size() >= 4)
        fileKey = crypto.keys.unwrap(keyBlobClass(keyBlob), keyBlob.mid(4));
    DecryptFilter filter(crypto.cipher);
    const bool keyed = !fileKey.isEmpty() && filter.decryptor.init(fileKey, nullptr);
    wipeKey(fileKey);
    if (!keyed) {
        // No key, or one the cipher refuses: the two steps as they are, with their messages.
        if (!copyFile(source, target, nullptr, options))
            return CopyDecrypt::CopyFailed;
        const bool ok = record ? decryptFileForRecord(target.path, *record, keybag, keyBlob, logger, name)
                               : decryptFileInPlace(target.path, keybag, keyBlob, logger, name);
        return ok ? CopyDecrypt::Done : CopyDecrypt::DecryptFailed;
    }

    qint64 size = -1;
    const bool copied = copyFile(source, target, &filter, options, &size);
    if (!copied && !filter.failed)
        return CopyDecrypt::CopyFailed;
    // The copy is complete: from here on the messages are those of the in-place step.
    if (record && logger) {
        const int recordClass = record->protectionClass;
        const int keyClass = keyBlobClass(keyBlob);
        if (recordClass != keyClass)
            logger->log("protection clz not match %d - %d", recordClass, keyClass);
    }
    // A valid pad has already been cut off by the copy.
    if (!copied || !filter.padValid()) {
        if (logger)
            logger->log("file %s decrypt fail", name.toUtf8().constData());
        return CopyDecrypt::DecryptFailed;
    }
    if (written)
        *written = size;
    return CopyDecrypt::Done;
}
