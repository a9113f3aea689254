// SPDX-License-Identifier: Apache-2.0
// The decrypted "Manifest.db" of an encrypted backup, held in memory only: decrypted from the
// backup's file straight into a buffer of SQLite's allocator and opened from there, so that no
// plain copy of the database ever exists as a file, whatever way the process ends.
#ifndef VELDRANE_MEMORYDB_H
#define VELDRANE_MEMORYDB_H

#include "manifestdb/sqlitedb.h"

#include <QByteArray>
#include <QString>

class Keybag;

// The largest encrypted database held in memory (real ones are about 1.2 KiB per record).
constexpr qint64 kMaxMemoryDatabaseBytes = qint64(4) << 30;

class MemoryDatabase {
public:
    enum class Result { Done, ReadFailed, TooLarge, NoMemory, NoKey, DecryptFailed };

    MemoryDatabase() = default;
    MemoryDatabase(const MemoryDatabase &) = delete;
    MemoryDatabase &operator=(const MemoryDatabase &) = delete;
    // Wipes and frees the plain bytes; close every connection from open() first.
    ~MemoryDatabase();

    // Reads the regular file at path (AES-CBC from a zero IV, PKCS#7-style pad of 0 to 16) and
    // decrypts it in place, piece by piece, with the file key that keyBlob wraps under keybag.
    // On anything but Done no plain byte is left in memory. With threads above 1 a database of
    // a few MiB or more is read and decrypted in pieces on that many workers (each piece from
    // the last cipher block before it, read from the file); the result is the same.
    Result decrypt(const QString &path, const Keybag *keybag, const QByteArray &keyBlob, int threads = 1);
    // A read-only connection on the decrypted bytes (sqlite3_deserialize; the buffer stays ours),
    // with the bounds of limitDatabase; null when SQLite refuses.
    SqliteDb open() const;
    qint64 size() const { return plainSize; }

private:
    void release();
    // The pad check and header of the decrypted bytes.
    Result finish(qint64 size);

    unsigned char *bytes = nullptr;
    qint64 capacity = 0;
    qint64 plainSize = 0;
};

#endif
