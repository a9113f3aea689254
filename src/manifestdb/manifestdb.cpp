// SPDX-License-Identifier: Apache-2.0
// Finding "Manifest.db", telling a plain database from an encrypted one, and reading its Files
// rows into records (their archives parsed on worker threads when the backup has them). The
// backup's own database is only ever opened immutable, so that nothing is created beside it; a
// pending write-ahead log is read from a private copy instead.
#include "manifestdb/mobilebackup30.h"

#include "backup/fileutil.h"
#include "backup/mobilebackupprivate.h"
#include "backup/plist.h"
#include "manifestdb/rowbatch.h"
#include "manifestdb/sqlitedb.h"

#include <QFile>
#include <QFileInfo>

namespace {

const char kFilesQuery[] = "select fileID, domain, relativePath, file from Files where flags = 1";
const char kCountQuery[] = "select count(*) from Files where flags = 1";
// Folders (flags 2) and links (flags 4): items, not records.
const char kOthersQuery[] = "select fileID, domain, relativePath, flags, file from Files where flags <> 1";

// The number of rows the load would read, or -1 when they cannot be counted.
qint64 countRows(sqlite3 *db)
{
    sqlite3_stmt *handle = nullptr;
    const int prepared = sqlite3_prepare_v2(db, kCountQuery, -1, &handle, nullptr);
    SqliteStatement statement(handle);
    if (prepared != SQLITE_OK || sqlite3_step(statement.get()) != SQLITE_ROW)
        return -1;
    return sqlite3_column_int64(statement.get(), 0);
}

// The columns of the two queries.
const RowColumns kFileColumns{0, 1, 2, 3, -1};
const RowColumns kOtherColumns{0, 1, 2, 4, 3};

// Steps statement on this thread and hands its rows over in batches that make starts (with the
// buffers of a batch taken back before), done on up to threads workers; commit enters a batch's
// results, one batch at a time in row order (see BatchPipeline). Every batch is committed and its
// lines logged before it returns. rows counts the rows stepped: past maxRecords the stepping
// stops and the result is SQLITE_ROW, else the code of the last step.
template <typename Batch, typename Make, typename Commit>
int readInBatches(sqlite3_stmt *statement, int threads, Logger *logger, qint64 &rows, Make make, Commit commit)
{
    std::vector<CopiedRows::Buffers> spare;
    BatchPipeline pipeline(
        threads, logger, [&commit](WorkBatch &done) { commit(static_cast<Batch &>(done)); },
        [&spare](WorkBatch &done) { spare.push_back(static_cast<Batch &>(done).release()); });
    std::unique_ptr<Batch> batch;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (++rows > MobileBackup::maxRecords)
            break;
        if (!batch) {
            CopiedRows::Buffers buffers;
            if (!spare.empty()) {
                buffers = std::move(spare.back());
                spare.pop_back();
            }
            batch = make(std::move(buffers));
        }
        batch->append(statement);
        if (batch->full())
            pipeline.submit(std::move(batch));
    }
    if (batch)
        pipeline.submit(std::move(batch));
    pipeline.flush();
    return rc;
}

} // namespace

QString MobileBackup30::ownManifestDbPath() const
{
    return backupDir.absoluteFilePath(QStringLiteral("Manifest.db"));
}

bool MobileBackup30::hasPendingWal() const
{
    const QString wal = ownManifestDbPath() + QStringLiteral("-wal");
    return isRegularFile(wal) && QFileInfo(wal).size() > 0;
}

bool MobileBackup30::locateManifestDb()
{
    manifestDbPath = ownManifestDbPath();
    if (!QFileInfo::exists(manifestDbPath)) {
        logger->log("Manifest.db not exits");
        return false;
    }
    if (!probeManifestDb(manifestDbPath, manifestDbEncrypted)) {
        logger->log("Manifest.db read fail");
        return false;
    }
    if (manifestDbEncrypted) {
        // Only an encrypted backup can hold an encrypted database; anything else is damage.
        if (!info.isEncrypted) {
            logger->log("Manifest.db read fail");
            return false;
        }
        return true;
    }
    return readManifestDb(manifestDbPath);
}

bool MobileBackup30::probeManifestDb(const QString &dbPath, bool &encrypted) const
{
    QFile file;
    if (!isRegularFile(dbPath))
        return false;
    file.setFileName(dbPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(16);
    if (head.size() < 16)
        return false;
    encrypted = !head.startsWith("SQLite format 3");
    return true;
}

bool MobileBackup30::readManifestDb(const QString &dbPath)
{
    QString openPath = dbPath;
    bool immutable = true;
    if (dbPath == ownManifestDbPath() && hasPendingWal()) {
        // Committed rows may still lie in the log; an ordinary open would write beside the
        // backup's files, so the pair is read from a private copy.
        QTemporaryDir *dir = privateDir();
        const QString copy = dir ? dir->filePath(QStringLiteral("Manifest.db")) : QString();
        if (!dir || !copyFile(dbPath, copy) ||
            !copyFile(dbPath + QStringLiteral("-wal"), copy + QStringLiteral("-wal"))) {
            logger->log("create tmp Manifest fail");
            return false;
        }
        openPath = copy;
        immutable = false;
    }
    SqliteDb db = openDatabase(openPath, immutable);
    if (!db) {
        logger->log("Manifest.db open fail");
        return false;
    }
    return readManifestRows(db.get());
}

bool MobileBackup30::readManifestRows(sqlite3 *db)
{
    // Only real tables are read: a view or a virtual table could make any amount of rows and work.
    if (schemaObject(db, "Files") == SchemaObject::Other) {
        logger->log("Manifest.db %s is not a table", "Files");
        return false;
    }
    if (info.isEncrypted) {
        if (schemaObject(db, "Properties") == SchemaObject::Other) {
            logger->log("Manifest.db %s is not a table", "Properties");
            return false;
        }
        metaSalt = queryProperty(db, "salt");
    }
    metaEncrypted = false;

    // Counted first, so that a longer list fails before any record is made.
    if (countRows(db) > maxRecords) {
        logger->log("file list longer than %d records", maxRecords);
        return false;
    }
    qint64 rows = 0;
    sqlite3_stmt *handle = nullptr;
    const int prepared = sqlite3_prepare_v2(db, kFilesQuery, -1, &handle, nullptr);
    SqliteStatement statement(handle);
    if (prepared != SQLITE_OK) {
        logger->log("query files fail: %d", prepared);
        return files.count() > 0;
    }
    // This thread steps the statement and copies the rows out; the records are made from them
    // in batches (on the workers when there are any) and entered in the database's order, and
    // the log lines of each row come here where the loop on one thread would have logged them.
    const int rc = readInBatches<FileRows>(
        statement.get(), threads(), logger, rows,
        [this](CopiedRows::Buffers buffers) {
            return std::unique_ptr<FileRows>(new FileRows(kFileColumns, std::move(buffers), info.isEncrypted, logger));
        },
        [this](FileRows &batch) {
            for (std::unique_ptr<MBFile30> &record : batch.records)
                files.enter(record.release());
            metaEncrypted = metaEncrypted || batch.metaEncrypted;
        });
    if (rc == SQLITE_ROW) {
        logger->log("file list longer than %d records", maxRecords);
        files.clear();
        return false;
    }
    if (rc == SQLITE_TOOBIG) {
        // Not damage that spares the rows before it: the database is built to exhaust the reader.
        logger->log("Manifest.db row larger than %d bytes", kMaxSqliteValueBytes);
        files.clear();
        return false;
    }
    if (rc != SQLITE_DONE)
        logger->log("query files fail: %d", rc);
    readOtherEntries(db);
    return files.count() > 0;
}

void MobileBackup30::readOtherEntries(sqlite3 *db)
{
    QList<MBFile> &entries = shared().otherEntries;
    entries.clear();
    sqlite3_stmt *handle = nullptr;
    if (sqlite3_prepare_v2(db, kOthersQuery, -1, &handle, nullptr) != SQLITE_OK) {
        SqliteStatement failed(handle);
        return;
    }
    SqliteStatement statement(handle);
    qint64 rows = files.count();
    const int rc = readInBatches<OtherRows>(
        statement.get(), threads(), logger, rows,
        [this](CopiedRows::Buffers buffers) {
            return std::unique_ptr<OtherRows>(new OtherRows(kOtherColumns, std::move(buffers), logger));
        },
        [&entries](OtherRows &batch) { entries.append(batch.entries); });
    if (rc == SQLITE_ROW)
        entries.clear();
}
