// SPDX-License-Identifier: Apache-2.0
// Reads every Files row's metadata archive, drops the root object's "EncryptionKey" with libplist
// and writes the changed archives back through one prepared UPDATE inside one transaction.
#include "manifestdb/plainmanifestdb.h"

#include "backup/plist.h"

#include <QFileInfo>
#include <QVector>

#include <plist/plist.h>
#include <sqlite3.h>

#include <memory>

namespace {

struct DbClose {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbClose>;
struct StatementFinalize {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

struct ChangedRow {
    sqlite3_int64 rowid;
    QByteArray blob;
};

// The archive's root object: item "$top"/"root" of "$objects", when the blob is a keyed archive.
plist_t rootObject(plist_t archive)
{
    if (plist_get_node_type(archive) != PLIST_DICT)
        return nullptr;
    plist_t archiver = plist_dict_get_item(archive, "$archiver");
    char *name = nullptr;
    if (archiver && plist_get_node_type(archiver) == PLIST_STRING)
        plist_get_string_val(archiver, &name);
    const bool keyed = name && qstrcmp(name, "NSKeyedArchiver") == 0;
    free(name);
    plist_t top = plist_dict_get_item(archive, "$top");
    plist_t objects = plist_dict_get_item(archive, "$objects");
    if (!keyed || !top || plist_get_node_type(top) != PLIST_DICT || !objects ||
        plist_get_node_type(objects) != PLIST_ARRAY)
        return nullptr;
    plist_t root = plist_dict_get_item(top, "root");
    if (!root || plist_get_node_type(root) != PLIST_UID)
        return nullptr;
    uint64_t uid = 0;
    plist_get_uid_val(root, &uid);
    if (uid >= plist_array_get_size(objects))
        return nullptr;
    plist_t object = plist_array_get_item(objects, static_cast<uint32_t>(uid));
    return plist_get_node_type(object) == PLIST_DICT ? object : nullptr;
}

// The archive without its key, as a binary property list, or empty bytes when the blob holds
// no key (or is no keyed archive, which is then left alone). A blob stored as Base64 text of a
// property list is read, and written back, in that form.
QByteArray withoutKey(const QByteArray &stored)
{
    const QByteArray decoded = QByteArray::fromBase64(stored);
    const bool base64 = !decoded.isEmpty() && decoded.toBase64() == stored;
    const QByteArray &blob = base64 ? decoded : stored;
    // Through the library's bounds: the archives come from the backup.
    PlistPtr archive = parsePlist(blob);
    if (!archive)
        return QByteArray();
    plist_t object = rootObject(archive.get());
    if (!object || !plist_dict_get_item(object, "EncryptionKey"))
        return QByteArray();
    plist_dict_remove_item(object, "EncryptionKey");
    const QByteArray written = serializePlist(archive.get(), false);
    return base64 ? written.toBase64() : written;
}

QString failure(const QString &path, const char *what, sqlite3 *db)
{
    return QStringLiteral("%1: %2 failed: %3")
        .arg(path, QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db)));
}

QString rewriteRows(const QString &path, sqlite3 *db)
{
    if (sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failure(path, "starting a transaction", db);
    // Without a commit the transaction is rolled back, and the database stays as the library wrote it.
    struct Rollback {
        sqlite3 *db;
        bool armed = true;
        ~Rollback()
        {
            if (armed)
                sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
        }
    } rollback{db};

    // Changed rows are collected first: updating the table under a running scan of it is undefined.
    QVector<ChangedRow> changed;
    {
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v2(db, "select rowid, file from Files", -1, &raw, nullptr) != SQLITE_OK)
            return failure(path, "reading the Files table", db);
        StatementPtr select(raw);
        int rc;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            const auto *data = static_cast<const char *>(sqlite3_column_blob(select.get(), 1));
            const QByteArray stored(data, sqlite3_column_bytes(select.get(), 1));
            QByteArray blob = withoutKey(stored);
            if (!blob.isEmpty())
                changed.append({sqlite3_column_int64(select.get(), 0), std::move(blob)});
        }
        if (rc != SQLITE_DONE)
            return failure(path, "reading the Files table", db);
    }

    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, "update Files set file = ?1 where rowid = ?2", -1, &raw, nullptr) != SQLITE_OK)
        return failure(path, "preparing the update", db);
    StatementPtr update(raw);
    for (const ChangedRow &row : changed) {
        if (sqlite3_bind_blob(update.get(), 1, row.blob.constData(), row.blob.size(), SQLITE_STATIC) !=
                SQLITE_OK ||
            sqlite3_bind_int64(update.get(), 2, row.rowid) != SQLITE_OK ||
            sqlite3_step(update.get()) != SQLITE_DONE)
            return failure(path, "updating a Files row", db);
        sqlite3_reset(update.get());
    }
    update.reset();
    if (sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failure(path, "committing", db);
    rollback.armed = false;
    return QString();
}

} // namespace

FileListRewrite clearManifestDbKeys(const QString &path)
{
    FileListRewrite result;
    if (!QFileInfo(path).isFile()) {
        result.problem = QStringLiteral("%1 is missing").arg(path);
        return result;
    }
    sqlite3 *raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE;
#ifdef SQLITE_OPEN_NOFOLLOW
    flags |= SQLITE_OPEN_NOFOLLOW; // never a database a link in the output points at
#endif
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK) {
        result.problem =
            db ? failure(path, "opening", db.get()) : QStringLiteral("%1 cannot be opened").arg(path);
        return result;
    }
    result.problem = rewriteRows(path, db.get());
    // Closing the last connection checkpoints a write-ahead log and removes it with its index.
    sqlite3 *open = db.release();
    if (sqlite3_close(open) != SQLITE_OK) {
        if (result.problem.isEmpty())
            result.problem = failure(path, "closing", open);
        sqlite3_close_v2(open);
    }
    for (const char *side : {"-wal", "-shm"}) {
        if (QFileInfo::exists(path + QLatin1String(side)) && result.problem.isEmpty())
            result.problem =
                QStringLiteral("%1%2 is left beside the database").arg(path, QLatin1String(side));
    }
    return result;
}
