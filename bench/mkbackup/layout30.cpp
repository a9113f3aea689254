// SPDX-License-Identifier: Apache-2.0
// The Manifest.db layout: rows inserted into a real SQLite database as their stored files are
// written under "xx/fileID", each file's metadata an NSKeyedArchiver archive from the test
// writer; the finished database is then encrypted as a stored file under "ManifestKey".
#include "content.h"
#include "layouts.h"

#include "backupwriter.h"
#include "manifestdbwriter.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <sqlite3.h>

namespace mkbackup {

namespace {

// Builds a plain SQLite manifest while the stored files are written, then encrypts the finished
// database into the backup. RowSink owns the connection and one prepared insert inside a single
// transaction; writeLayout30 fills a metadata archive and a row for each planned record and hands
// the row over. The sink must be finished before the database is encrypted, since only then are
// its rows committed and in the main file. The same key bag wraps the file keys and the database
// key.
struct DbClose {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct StatementFinalize {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        die(sqlite3_errmsg(db));
}

// Inserts rows one at a time, so that a million rows never sit in memory together.
class RowSink {
public:
    explicit RowSink(const QString &path)
    {
        // With a database left over from an earlier run, the "create table" below would fail.
        QFile::remove(path);
        sqlite3 *handle = nullptr;
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Takes the handle before the result is checked, since SQLite usually gives one out even
        // when opening fails, and that one needs closing too.
        db.reset(handle);
        if (rc != SQLITE_OK)
            die("cannot create the database");
        // The schema and journal mode of real device databases.
        exec(db.get(), "pragma journal_mode=WAL");
        exec(db.get(), "create table Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, "
                       "flags INTEGER, file BLOB)");
        exec(db.get(), "create index FilesDomainIdx on Files(domain)");
        exec(db.get(), "create index FilesRelativePathIdx on Files(relativePath)");
        exec(db.get(), "create index FilesFlagsIdx on Files(flags)");
        exec(db.get(), "create table Properties (key TEXT PRIMARY KEY, value BLOB)");
        // Holds all inserts in one transaction, which finish() commits; without it each row would
        // be a commit of its own.
        exec(db.get(), "begin");
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(
                db.get(),
                "insert into Files (fileID, domain, relativePath, flags, file) values (?, ?, ?, ?, ?)", -1,
                &statement, nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(db.get()));
        insert.reset(statement);
    }

    // Binds, steps and resets the shared statement. The reset comes last because SQLite refuses
    // new bindings on a statement that has been stepped and not reset. A fileID that is already in
    // the table breaks the primary key and ends in die.
    void add(const vtest::DbRow &row)
    {
        const QByteArray id = row.fileID.toUtf8();
        const QByteArray domain = row.domain.toUtf8();
        const QByteArray path = row.relativePath.toUtf8();
        sqlite3_stmt *s = insert.get();
        // SQLITE_TRANSIENT makes SQLite copy the bytes: bindings survive the reset, while the
        // UTF-8 arrays here end with the call.
        if (sqlite3_bind_text(s, 1, id.constData(), id.size(), SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_bind_text(s, 2, domain.constData(), domain.size(), SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_bind_text(s, 3, path.constData(), path.size(), SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_bind_int64(s, 4, row.flags) != SQLITE_OK ||
            sqlite3_bind_blob(s, 5, row.file.constData(), row.file.size(), SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_step(s) != SQLITE_DONE || sqlite3_reset(s) != SQLITE_OK)
            die(sqlite3_errmsg(db.get()));
    }

    // To be called once, after the last add(): both pointers are empty afterwards, so the sink
    // takes no more rows.
    void finish()
    {
        // Finalized first, because sqlite3_close fails with SQLITE_BUSY while a statement is open.
        insert.reset();
        exec(db.get(), "commit");
        // Moves the rows from the write-ahead log into the main file and cuts the log to zero
        // length, so that the one file at the path holds the whole database.
        exec(db.get(), "pragma wal_checkpoint(TRUNCATE)");
        // release() gives up ownership, so the destructor does not close the connection a second
        // time.
        if (sqlite3_close(db.release()) != SQLITE_OK)
            die("cannot close the database");
    }

private:
    // Declared before the statement so that it is destroyed after it; members go in reverse order.
    std::unique_ptr<sqlite3, DbClose> db;
    std::unique_ptr<sqlite3_stmt, StatementFinalize> insert;
};

} // namespace

void writeLayout30(const Target &target, const QVector<PlannedRecord> &plan)
{
    vtest::BackupWriter writer(target.folder);
    const vtest::BuiltKeybag keybag = deviceKeybag(target);
    // Removes itself and the plain database when the function returns, so it has to live past the
    // encryption step.
    QTemporaryDir staging;
    if (target.plainDatabase.isEmpty() && !staging.isValid())
        die("cannot make a staging folder");
    const QString plainPath = target.plainDatabase.isEmpty()
                                  ? staging.filePath(QStringLiteral("Manifest.db"))
                                  : QFileInfo(target.plainDatabase).absoluteFilePath();
    RowSink sink(plainPath);

    quint64 index = 0;
    for (const PlannedRecord &planned : plan) {
        ++index;
        vtest::FileArchive meta;
        meta.relativePath = planned.path;
        meta.protectionClass = planned.protectionClass;
        meta.inodeNumber = 1000 + index;
        meta.lastModified = 600000000 + index % 100000;
        meta.birth = meta.lastModified - 1000;
        meta.lastStatusChange = meta.lastModified;
        vtest::DbRow row;
        // Derived from domain and path, so the primary key needs each pair to be unique; the plan
        // sees to that by putting the record's index in every path.
        row.fileID = vtest::storedFileID(planned.domain, planned.path);
        row.domain = planned.domain;
        row.relativePath = planned.path;
        switch (planned.kind) {
        case Kind::Folder:
            meta.mode = 040755;
            row.flags = vtest::kDbFolder;
            break;
        case Kind::Link:
            meta.mode = 0120755;
            meta.target = planned.target;
            row.flags = vtest::kDbLink;
            break;
        case Kind::File: {
            meta.mode = 0100644;
            meta.size = static_cast<quint64>(planned.size);
            QByteArray fileKey;
            meta.encryptionKey = newFileKeyBlob(keybag, planned.protectionClass, fileKey);
            if (planned.size > 0) {
                // An ID starting with "ab" is stored as "ab/ab...", and the list of stored files
                // gets this same relative name.
                const QString name = row.fileID.left(2) + QLatin1Char('/') + row.fileID;
                writeEncryptedContent(writer.path(name), QByteArray(), planned.size, target.seed + index,
                                      fileKey);
                listStored(target, name);
            }
            row.flags = vtest::kDbFile;
            break;
        }
        }
        // Serialised after the switch, which fills in the mode, size, link target and wrapped key.
        row.file = vtest::fileArchiveBinary(meta);
        sink.add(row);
    }
    sink.finish();

    const QByteArray dbKey = vtest::randomBytes(32);
    // The class number in the blob has to match the class key used for wrapping, or the reader
    // would pick the wrong key.
    const QByteArray manifestKey = vtest::fileKeyBlob(4, vtest::wrapFileKey(dbKey, keybag.classKey(4)));
    vtest::encryptFile(plainPath, writer.path(QStringLiteral("Manifest.db")), dbKey);

    const vtest::DeviceInfo device;
    writer.writeStatus(QStringLiteral("3.0"));
    writer.writeInfo(device);
    vtest::Plist manifest = vtest::BackupWriter::manifest(device, true);
    manifest.set("Version", "10.0");
    manifest.setData("BackupKeyBag", keybag.blob);
    manifest.setData("ManifestKey", manifestKey);
    writer.writeManifest(manifest);
}

} // namespace mkbackup
