// SPDX-License-Identifier: Apache-2.0
// The one-pass copy and decryption: the copy's pieces go through the CBC chain on their way to
// the output, and the pad is judged and trimmed once the copy is complete. Without a usable key
// it falls back to the plain copy and the in-place step, which then reports exactly as before.
#include "crypto/decryptcopy.h"

#include "backup/fileutil.h"
#include "crypto/aes.h"
#include "crypto/cbcfilter.h"
#include "crypto/decrypt.h"
#include "crypto/filekeys.h"
#include "crypto/keybag.h"
#include "crypto/secure.h"
#include "veldrane.h"

#include <openssl/crypto.h>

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
    CbcDecryptFilter filter(crypto.cipher);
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
