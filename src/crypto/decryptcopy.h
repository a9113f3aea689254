// Copy and decryption of a stored file in one pass: each byte is read once from the backup and
// written once, already decrypted, into the output, with the outcome of a copy followed by the
// in-place decryption of that copy.
#ifndef VELDRANE_DECRYPTCOPY_H
#define VELDRANE_DECRYPTCOPY_H

#include "backup/fileutil.h"

#include <QByteArray>
#include <QString>

class Keybag;
class Logger;
struct MBFile;

enum class CopyDecrypt { Done, CopyFailed, DecryptFailed };

// The same files and messages as copyFile(source, target) followed, when the copy succeeded, by
// decryptFileForRecord(target, *record, ...) (or decryptFileInPlace when record is null). On
// CopyFailed nothing was logged and no target is left (the caller reports the copy); on
// DecryptFailed the decryption's message has been logged and target is left for the caller.
CopyDecrypt copyAndDecrypt(const SourceFile &source, const TargetFile &target, const Keybag *keybag,
                           const QByteArray &keyBlob, Logger *logger, const MBFile *record);

#endif
