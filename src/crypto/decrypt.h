// SPDX-License-Identifier: Apache-2.0
// In-place decryption of stored file contents: AES-CBC streamed in fixed chunks with the pad
// trimmed, for copies in the output folder and for in-memory metadata.
#ifndef VELDRANE_DECRYPT_H
#define VELDRANE_DECRYPT_H

#include <QByteArray>
#include <QString>

class QIODevice;
class Keybag;
class Logger;
struct MBFile;

constexpr int kDecryptChunk = 8192;

// Decrypts device (open read-write) from its current position to its end, writing the plain
// bytes from offset 0 on. iv: 16 bytes or null (zeros). padOut gets the last plain byte as a
// signed 8-bit value. True when the ciphertext length is a multiple of 16 and the pad is 0..16
// (or nothing was read); false also when a read, seek or write fails or key is not 16, 24 or 32
// bytes long (then nothing is written). Neither closes nor resizes.
bool decryptStream(QIODevice *device, const QByteArray &key, const unsigned char *iv, int &padOut);

// Decrypts the file at path (a copy) with the key that keyBlob (4-byte little-endian class, then
// the wrapped key) wraps, and trims the pad. Logs "file %s has no key", "file %s open fail" or
// "file %s decrypt fail"; on false the caller deletes the file. keybag may be null (no key).
// Messages name shown, or path when it is empty.
bool decryptFileInPlace(const QString &path, const Keybag *keybag, const QByteArray &keyBlob, Logger *logger,
                        const QString &shown = QString());

// Logs "protection clz not match %d - %d" when the record's class differs from the blob's, then
// decryptFileInPlace.
bool decryptFileForRecord(const QString &path, const MBFile &record, const Keybag *keybag,
                          const QByteArray &keyBlob, Logger *logger, const QString &shown = QString());

#endif
