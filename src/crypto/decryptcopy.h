// SPDX-License-Identifier: Apache-2.0
// Copy and decryption of a stored file in one pass: each byte is read once from the backup and
// written once, already decrypted, into the output, with the outcome of a copy followed by the
// in-place decryption of that copy.
#ifndef VELDRANE_DECRYPTCOPY_H
#define VELDRANE_DECRYPTCOPY_H

#include "backup/fileutil.h"
#include "crypto/aes.h"
#include "crypto/filekeys.h"

#include <QByteArray>
#include <QString>

class Keybag;
class Logger;
struct MBFile;

enum class CopyDecrypt { Done, CopyFailed, DecryptFailed };

// What the decryptions of one thread reuse from file to file: the file-key unwraps of the key
// bag (only read) and the content cipher.
struct FileCrypto {
    explicit FileCrypto(const Keybag *bag);
    FileCrypto(const FileCrypto &) = delete;
    FileCrypto &operator=(const FileCrypto &) = delete;
    ~FileCrypto();
    const Keybag *keybag;
    FileKeys keys;
    AesCbcDecryptor cipher;
};

// The same files and messages as copyFile(source, target) followed, when the copy succeeded, by
// decryptFileForRecord(target, *record, ...) (or decryptFileInPlace when record is null). On
// CopyFailed nothing was logged and no target is left (the caller reports the copy); on
// DecryptFailed the decryption's message has been logged and target is left for the caller.
// options (may be null) go to the copy; messages name shown (target's path when empty), the name
// the file is known by when target is a staging name. On Done, written (may be null) gets the size
// of the plain file when the copy itself decrypted it, and is left alone when the in-place step did.
CopyDecrypt copyAndDecrypt(const SourceFile &source, const TargetFile &target, FileCrypto &crypto,
                           const QByteArray &keyBlob, Logger *logger, const MBFile *record,
                           const CopyOptions *options = nullptr, const QString &shown = QString(),
                           qint64 *written = nullptr);
// The same from a source already open (see openSource; one that is not open fails as a copy).
CopyDecrypt copyAndDecrypt(OpenSource &source, const TargetFile &target, FileCrypto &crypto,
                           const QByteArray &keyBlob, Logger *logger, const MBFile *record,
                           const CopyOptions *options = nullptr, const QString &shown = QString(),
                           qint64 *written = nullptr);

#endif
