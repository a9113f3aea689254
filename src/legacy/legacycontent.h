// The encrypted content format of the per-file metadata layout (".mddata" files and encrypted
// "Metadata"): 00 42 01 00, IV, the file key under the backup key, then the content under it.
#ifndef VELDRANE_LEGACYCONTENT_H
#define VELDRANE_LEGACYCONTENT_H

#include <QByteArray>

class QIODevice;

// Size of the header in front of the ciphertext: magic, IV and the encrypted file key block.
constexpr int kLegacyHeaderSize = 68;

// device is open read-write and positioned at the header. Decrypts the file key with backupKey,
// then the content in place, so that the plain bytes start at offset 0; the caller then sets the
// size to the old size minus kLegacyHeaderSize minus padOut. False on a short or wrong header, a
// backup key that is not 32 bytes long, or a failed pad check. Logs nothing.
bool decryptLegacyContent(QIODevice *device, const QByteArray &backupKey, int &padOut);

#endif
