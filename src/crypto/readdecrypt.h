// SPDX-License-Identifier: Apache-2.0
// Stored contents read whole into memory, bounded in size, and decrypted there: the in-memory
// counterpart of the copy-and-decrypt step, for hosts that look inside a file without writing it.
#ifndef VELDRANE_READDECRYPT_H
#define VELDRANE_READDECRYPT_H

#include "backup/fileutil.h"

#include <QByteArray>
#include <QString>

class Keybag;

enum class StoredRead { Done, Missing, TooLarge, ReadFailed };

// The largest content one read keeps in memory: what one byte array holds, with room for a pad.
constexpr qint64 kMaxInMemoryRead = 0x7fffff00;

// Reads the regular file source (never through a link, see SourceFile) into out when it holds at
// most maxBytes bytes; a larger file is not read at all. On anything but Done out is empty.
StoredRead readStoredBounded(const SourceFile &source, qint64 maxBytes, QByteArray &out);

// Overwrites the bytes of data with zeros and leaves it empty.
void wipePlain(QByteArray &data);

// Decrypts data in place (AES-CBC from a zero IV) with the file key that keyBlob (4-byte
// little-endian class, then the wrapped key) wraps under keybag, and trims the pad. False, with
// data wiped and emptied, when there is no key (noKey set), or the length or pad is wrong.
bool decryptInMemory(QByteArray &data, const Keybag *keybag, const QByteArray &keyBlob, bool &noKey);

#endif
