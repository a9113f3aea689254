// SPDX-License-Identifier: Apache-2.0
// Decryption of the encrypted database into SQLite's memory and its read-only connection: the
// size is judged from the open file before a byte is read, and every failure wipes the buffer.
#include "manifestdb/memorydb.h"

#include "backup/fileutil.h"
#include "crypto/aes.h"
#include "crypto/keybag.h"
#include "crypto/secure.h"

#include <QFile>

#include <openssl/crypto.h>

namespace {

constexpr qint64 kPiece = 4 * 1024 * 1024;

qint32 blobClass(const QByteArray &keyBlob)
{
    const auto *b = reinterpret_cast<const unsigned char *>(keyBlob.constData());
    return static_cast<qint32>(quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) |
                               (quint32(b[3]) << 24));
}

} // namespace

MemoryDatabase::~MemoryDatabase()
{
    release();
}

void MemoryDatabase::release()
{
    if (bytes) {
        OPENSSL_cleanse(bytes, size_t(capacity));
        sqlite3_free(bytes);
    }
    bytes = nullptr;
    capacity = 0;
    plainSize = 0;
}

MemoryDatabase::Result MemoryDatabase::decrypt(const QString &path, const Keybag *keybag, const QByteArray &keyBlob)
{
    release();
    QFile file(path);
    if (!isRegularFile(path) || !file.open(QIODevice::ReadOnly))
        return Result::ReadFailed;
    const qint64 size = file.size();
    if (size > kMaxMemoryDatabaseBytes)
        return Result::TooLarge;

    QByteArray fileKey;
    if (keybag && keyBlob.size() >= 4)
        fileKey = keybag->unwrapFileKey(blobClass(keyBlob), keyBlob.mid(4));
    AesCbcDecryptor decryptor;
    const bool keyed = !fileKey.isEmpty() && decryptor.init(fileKey, nullptr);
    wipeKey(fileKey);
    if (!keyed)
        return Result::NoKey;
    if (size == 0 || size % 16 != 0)
        return Result::DecryptFailed;

    bytes = static_cast<unsigned char *>(sqlite3_malloc64(sqlite3_uint64(size)));
    if (!bytes)
        return Result::NoMemory;
    capacity = size;
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(reinterpret_cast<char *>(bytes + done), qMin(kPiece, size - done));
        if (n <= 0)
            break;
        // Whole blocks are decrypted as they come; a piece never ends inside a block but the last.
        const qint64 whole = (done + n) / 16 * 16 - done / 16 * 16;
        if (whole > 0 && !decryptor.update(bytes + done / 16 * 16, whole)) {
            release();
            return Result::DecryptFailed;
        }
        done += n;
    }
    // A file that changed its size while it was read is not trusted either way.
    char extra;
    if (done != size || file.read(&extra, 1) != 0) {
        release();
        return Result::ReadFailed;
    }
    const int pad = static_cast<signed char>(bytes[size - 1]);
    if (pad < 0 || pad > 16) {
        release();
        return Result::DecryptFailed;
    }
    OPENSSL_cleanse(bytes + size - pad, size_t(pad));
    plainSize = size - pad;
    // A database in write-ahead-log mode (bytes 18 and 19 of the header are 2) cannot be read from
    // memory; marked as a rollback-journal database, the same pages read the same. Its log was
    // checkpointed when the device encrypted the file: there is no log beside an encrypted one.
    if (plainSize >= 100 && bytes[18] == 2 && bytes[19] == 2) {
        bytes[18] = 1;
        bytes[19] = 1;
    }
    return Result::Done;
}

SqliteDb MemoryDatabase::open() const
{
    if (!bytes)
        return SqliteDb();
    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(":memory:", &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return SqliteDb();
    }
    SqliteDb db(handle);
    limitDatabase(handle);
    // Neither SQLITE_DESERIALIZE_FREEONCLOSE nor RESIZEABLE: the buffer is wiped and freed here.
    if (sqlite3_deserialize(handle, "main", bytes, plainSize, capacity, SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
        return SqliteDb();
    return db;
}
