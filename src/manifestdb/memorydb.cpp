// SPDX-License-Identifier: Apache-2.0
// Decryption of the encrypted database into SQLite's memory and its read-only connection: the
// size is judged from the open file before a byte is read, and every failure wipes the buffer.
#include "manifestdb/memorydb.h"

#include "backup/batchpipeline.h"
#include "backup/fileutil.h"
#include "crypto/aes.h"
#include "crypto/keybag.h"
#include "crypto/secure.h"

#include <QFile>

#include <openssl/crypto.h>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kPiece = 4 * 1024 * 1024;

qint32 blobClass(const QByteArray &keyBlob)
{
    const auto *b = reinterpret_cast<const unsigned char *>(keyBlob.constData());
    return static_cast<qint32>(quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) |
                               (quint32(b[3]) << 24));
}

#ifdef Q_OS_UNIX
// Below this the pieces are not worth their threads.
constexpr qint64 kParallelFrom = 1024 * 1024;
constexpr qint64 kMinPiece = 256 * 1024;

// Reads length bytes at offset of fd; false on an error or an end before them.
bool readAt(int fd, unsigned char *into, qint64 length, qint64 offset)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, into, size_t(length), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        offset += n;
        length -= n;
    }
    return true;
}

// One piece of the database: read into its place in the buffer and decrypted there. CBC needs
// the cipher block before the piece as its IV; it is read from the file, since the piece before
// may already be decrypted in place.
class DatabasePiece : public WorkBatch {
public:
    DatabasePiece(int fd, unsigned char *buffer, qint64 offset, qint64 length, const QByteArray &key)
        : fd(fd), buffer(buffer), offset(offset), length(length), key(key)
    {
    }
    void work() override
    {
        unsigned char iv[16] = {};
        if ((offset > 0 && !readAt(fd, iv, 16, offset - 16)) || !readAt(fd, buffer + offset, length, offset)) {
            result = MemoryDatabase::Result::ReadFailed;
            return;
        }
        AesCbcDecryptor decryptor;
        if (!decryptor.init(key, iv) || !decryptor.update(buffer + offset, length))
            result = MemoryDatabase::Result::DecryptFailed;
        OPENSSL_cleanse(iv, sizeof iv);
    }

    MemoryDatabase::Result result = MemoryDatabase::Result::Done;

private:
    int fd;
    unsigned char *buffer;
    qint64 offset;
    qint64 length;
    const QByteArray &key;
};

// The pieces on threads workers; the first failure in file order, as one pass would meet it.
MemoryDatabase::Result decryptPieces(int fd, unsigned char *buffer, qint64 size, const QByteArray &key, int threads)
{
    MemoryDatabase::Result result = MemoryDatabase::Result::Done;
    BatchPipeline pipeline(threads, nullptr, [&result](WorkBatch &done) {
        const auto &piece = static_cast<const DatabasePiece &>(done);
        if (result == MemoryDatabase::Result::Done)
            result = piece.result;
    });
    // About two pieces per worker, in whole 64 KiB steps.
    const qint64 step = 64 * 1024;
    const qint64 piece = qMax(kMinPiece, (size / (2 * threads) + step - 1) / step * step);
    for (qint64 offset = 0; offset < size; offset += piece)
        pipeline.submit(std::unique_ptr<WorkBatch>(new DatabasePiece(fd, buffer, offset, qMin(piece, size - offset), key)));
    pipeline.flush();
    if (result != MemoryDatabase::Result::Done)
        return result;
    // A file that grew while it was read is not trusted either.
    unsigned char extra;
    return ::pread(fd, &extra, 1, off_t(size)) == 0 ? result : MemoryDatabase::Result::ReadFailed;
}
#endif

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

MemoryDatabase::Result MemoryDatabase::decrypt(const QString &path, const Keybag *keybag, const QByteArray &keyBlob,
                                               int threads)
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
    // Wiped on every way out.
    struct Wipe {
        QByteArray &key;
        ~Wipe() { wipeKey(key); }
    } wipe{fileKey};
    if (!keyed)
        return Result::NoKey;
    if (size == 0 || size % 16 != 0)
        return Result::DecryptFailed;

    bytes = static_cast<unsigned char *>(sqlite3_malloc64(sqlite3_uint64(size)));
    if (!bytes)
        return Result::NoMemory;
    capacity = size;
#ifdef Q_OS_UNIX
    if (threads > 1 && size >= kParallelFrom && file.handle() >= 0) {
        const Result read = decryptPieces(file.handle(), bytes, size, fileKey, threads);
        if (read != Result::Done) {
            release();
            return read;
        }
        return finish(size);
    }
#else
    (void)threads;
#endif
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
    return finish(size);
}

MemoryDatabase::Result MemoryDatabase::finish(qint64 size)
{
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
    // The connection serves the one thread that reads the rows: no lock around each call.
    if (sqlite3_open_v2(":memory:", &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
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
