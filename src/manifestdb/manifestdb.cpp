// SPDX-License-Identifier: Apache-2.0
// Finding "Manifest.db", telling a plain database from an encrypted one, and reading its Files
// rows into records. The backup's own database is only ever opened immutable, so that nothing is
// created beside it; a pending write-ahead log is read from a private copy instead.
#include "manifestdb/mobilebackup30.h"

#include "backup/fileid.h"
#include "backup/fileutil.h"
#include "backup/mobilebackupprivate.h"
#include "backup/plist.h"
#include "manifestdb/filemeta.h"
#include "manifestdb/sqlitedb.h"

#include <QFile>
#include <QFileInfo>

namespace {

const char kFilesQuery[] = "select fileID, domain, relativePath, file from Files where flags = 1";
const char kCountQuery[] = "select count(*) from Files where flags = 1";
// Folders (flags 2) and links (flags 4): items, not records.
const char kOthersQuery[] = "select fileID, domain, relativePath, flags, file from Files where flags <> 1";

constexpr quint16 kModeFolder = 0040000;
constexpr quint16 kModeLink = 0120000;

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

bool isBase64Text(const QByteArray &bytes)
{
    const int n = bytes.size();
    if (n == 0 || n % 4 != 0)
        return false;
    int padding = 0;
    while (padding < 2 && bytes.at(n - 1 - padding) == '=')
        ++padding;
    for (int i = 0; i < n - padding; ++i) {
        const char c = bytes.at(i);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/';
        if (!ok)
            return false;
    }
    return true;
}

// Some writers store the archive as Base64 text. Only text that is exactly the canonical encoding
// of some bytes is unwrapped; the alphabet test first keeps binary archives from being decoded.
void unwrapBase64(QByteArray &metadata)
{
    if (!isBase64Text(metadata))
        return;
    QByteArray decoded = QByteArray::fromBase64(metadata);
    if (decoded.toBase64() == metadata)
        metadata.swap(decoded);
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
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (++rows > maxRecords) {
            logger->log("file list longer than %d records", maxRecords);
            files.clear();
            return false;
        }
        std::unique_ptr<MBFile30> record(new MBFile30);
        const QString fileID = columnText(statement.get(), 0);
        record->fileID = fileID.toLower();
        if (!isSafeFileID(record->fileID)) {
            logger->log("invalid fileID %s", fileID.toUtf8().constData());
            continue;
        }
        record->domain = columnName(statement.get(), 1);
        record->metadata = columnBytes(statement.get(), 3);
        unwrapBase64(record->metadata);
        if (info.isEncrypted && !isPlistData(record->metadata)) {
            // Encrypted with the password-derived key; read at unlock. Until then the row's own
            // path stands in for the archive's; a parsed archive sets the path itself, so the
            // column is read only here.
            metaEncrypted = true;
            record->metadataEncrypted = true;
            record->relativePath = columnName(statement.get(), 2);
        } else if (!parseFileMeta(*record, record->metadata, logger)) {
            continue;
        }
        files.enter(record.release());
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
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        if (++rows > maxRecords) {
            entries.clear();
            return;
        }
        MBFile30 record;
        record.fileID = columnText(statement.get(), 0).toLower();
        if (!isSafeFileID(record.fileID))
            continue;
        record.domain = columnText(statement.get(), 1);
        const int flags = sqlite3_column_int(statement.get(), 3);
        QByteArray metadata = columnBytes(statement.get(), 4);
        unwrapBase64(metadata);
        // An archive that cannot be read yet (encrypted with the password) leaves the row's own
        // path and a mode of the row's kind.
        if (!isPlistData(metadata) || !parseFileMeta(record, metadata, logger)) {
            record.relativePath = columnText(statement.get(), 2);
            record.mode = flags == 2 ? kModeFolder : flags == 4 ? kModeLink : 0;
        }
        entries.append(static_cast<const MBFile &>(record));
    }
}
