// SPDX-License-Identifier: Apache-2.0
// Manifest.db backups for tests: the SQLite schema of real backups, NSKeyedArchiver archives of
// MBFile objects, and the encryption of the database, the stored files and (iOS 10.0) the archives.
#include "manifestdbwriter.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sqlite3.h>

namespace vtest {

namespace {

// Writes backups whose file list is an SQLite database. writeBackup30 drives the work: with
// encryption on it builds the key bag first, then turns each BackupFile into a stored file and a
// database row, whose archive comes from fileArchive and may be encrypted by encryptFileMeta.
// writeManifestDb puts the rows into the database, which goes straight into the backup folder or,
// when it is to be encrypted, through a temporary one. The property lists follow at the end, as
// the manifest carries the key bag and the wrapped database key. The SQLite helpers abort on
// failure instead of returning an error.
[[noreturn]] void fail(const char *what, sqlite3 *db)
{
    std::fprintf(stderr, "manifest db writer: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no handle");
    std::abort();
}

struct DbCloser {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(sql, db);
}

Statement prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *handle = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK)
        fail(sql, db);
    return Statement(handle);
}

void bindText(sqlite3 *db, sqlite3_stmt *statement, int index, const QString &text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; utf8 is gone when this
    // function returns, before the statement is stepped.
    const QByteArray utf8 = text.toUtf8();
    if (sqlite3_bind_text(statement, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT) != SQLITE_OK)
        fail("bind text", db);
}

void bindBlob(sqlite3 *db, sqlite3_stmt *statement, int index, const QByteArray &bytes, bool null)
{
    const int rc =
        null ? sqlite3_bind_null(statement, index)
             : sqlite3_bind_blob(statement, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        fail("bind blob", db);
}

// Leaves the statement ready for the next row: without the reset SQLite refuses new bindings, and
// clearing them keeps the values of one row out of the next.
void stepDone(sqlite3 *db, sqlite3_stmt *statement)
{
    if (sqlite3_step(statement) != SQLITE_DONE)
        fail("insert", db);
    if (sqlite3_reset(statement) != SQLITE_OK || sqlite3_clear_bindings(statement) != SQLITE_OK)
        fail("reset", db);
}

void insertRows(sqlite3 *db, const QVector<DbRow> &rows)
{
    if (rows.isEmpty())
        return;
    exec(db, "begin");
    Statement insert = prepare(db, "insert into Files (fileID, domain, relativePath, flags, file) "
                                   "values (?, ?, ?, ?, ?)");
    for (const DbRow &row : rows) {
        bindText(db, insert.get(), 1, row.fileID);
        bindText(db, insert.get(), 2, row.domain);
        bindText(db, insert.get(), 3, row.relativePath);
        if (sqlite3_bind_int64(insert.get(), 4, row.flags) != SQLITE_OK)
            fail("bind flags", db);
        bindBlob(db, insert.get(), 5, row.file, row.nullFile);
        stepDone(db, insert.get());
    }
    insert.reset();
    exec(db, "commit");
}

Db openForWriting(const QString &path)
{
    // Starting from nothing matters: create table would fail on a database left from an earlier
    // run, and SQLite could take up a stale -wal beside the new file.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    sqlite3 *handle = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Db db(handle);
    if (rc != SQLITE_OK)
        fail("open", handle);
    return db;
}

void copyBytes(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "manifest db writer: cannot read %s\n", qPrintable(source));
        std::abort();
    }
    writeBytes(target, in.readAll());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "manifest db writer: cannot read %s\n", qPrintable(path));
        std::abort();
    }
    return file.readAll();
}

Plist classDict(const char *name, std::initializer_list<const char *> classes)
{
    Plist list = Plist::array();
    for (const char *c : classes)
        list.append(Plist::string(QString::fromLatin1(c)));
    Plist dict = Plist::dict();
    dict.set("$classname", name);
    dict.set("$classes", std::move(list));
    return dict;
}

} // namespace

Plist fileArchive(const FileArchive &meta)
{
    // Object 1 is the MBFile; its strings and data follow, then the class dictionaries.
    Plist objects = Plist::array();
    objects.append(Plist::string(QStringLiteral("$null")));
    Plist file = Plist::dict();
    // Objects refer to each other by index in $objects, so the indices are handed out before the
    // objects that use them are appended. With a target and a key: path 2, target 3, key 4, data
    // class 5, MBFile class 6; with neither: path 2, MBFile class 3. 0 marks an absent part and
    // cannot clash, as index 0 holds $null.
    quint64 next = 2;
    const quint64 pathUid = next++;
    const quint64 targetUid = meta.target.isEmpty() ? 0 : next++;
    const quint64 keyUid = meta.encryptionKey.isEmpty() ? 0 : next++;
    const quint64 dataClassUid = keyUid ? next++ : 0;
    const quint64 fileClassUid = next++;

    file.setUid("$class", fileClassUid);
    file.setUInt("LastModified", meta.lastModified);
    file.setUInt("Birth", meta.birth);
    file.setUInt("LastStatusChange", meta.lastStatusChange);
    file.setUInt("Size", meta.size);
    file.setUInt("Mode", meta.mode);
    file.setUInt("ProtectionClass", meta.protectionClass);
    file.setUInt("InodeNumber", meta.inodeNumber);
    file.setUInt("UserID", meta.userID);
    file.setUInt("GroupID", meta.groupID);
    file.setUInt("Flags", meta.flags);
    file.setUid("RelativePath", pathUid);
    if (targetUid)
        file.setUid("Target", targetUid);
    if (keyUid)
        file.setUid("EncryptionKey", keyUid);
    objects.append(std::move(file));
    // From here the appends must follow the order in which the indices were given out; a part
    // added in one place and not the other shifts every later reference.
    objects.append(Plist::string(meta.relativePath));
    if (targetUid)
        objects.append(Plist::string(meta.target));
    if (keyUid) {
        Plist data = Plist::dict();
        data.setData("NS.data", meta.encryptionKey);
        data.setUid("$class", dataClassUid);
        objects.append(std::move(data));
        objects.append(classDict("NSMutableData", {"NSMutableData", "NSData", "NSObject"}));
    }
    objects.append(classDict("MBFile", {"MBFile", "NSObject"}));

    Plist top = Plist::dict();
    top.setUid("root", 1);
    Plist archive = Plist::dict();
    archive.set("$archiver", "NSKeyedArchiver");
    archive.setUInt("$version", 100000);
    archive.set("$top", std::move(top));
    archive.set("$objects", std::move(objects));
    return archive;
}

QByteArray fileArchiveBinary(const FileArchive &meta)
{
    return fileArchive(meta).toBinary();
}

QByteArray fileArchiveXml(const FileArchive &meta)
{
    return fileArchive(meta).toXml();
}

void writeManifestDb(const QString &path, const ManifestDbSpec &params)
{
    const bool wal = params.journal == Journal::Wal;
    // Pending rows take effect in WAL mode only, and they need the Files table.
    const bool pending = wal && !params.pendingRows.isEmpty();
    // With pending rows the database is built in a private folder and the pair of files is copied
    // out while the writer still holds it open, as a backup interrupted at that moment would be.
    QTemporaryDir staging;
    if (pending && !staging.isValid())
        std::abort();
    const QString dbPath = pending ? staging.filePath(QStringLiteral("Manifest.db")) : path;
    QDir().mkpath(QFileInfo(path).absolutePath());

    Db db = openForWriting(dbPath);
    exec(db.get(), wal ? "pragma journal_mode=WAL" : "pragma journal_mode=DELETE");
    // Otherwise SQLite could move logged rows into the main file by itself once the log has grown
    // to its threshold, 1000 pages by default.
    if (pending)
        exec(db.get(), "pragma wal_autocheckpoint=0");
    if (params.filesTable) {
        exec(db.get(), "create table Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, "
                       "flags INTEGER, file BLOB)");
        exec(db.get(), "create index FilesDomainIdx on Files(domain)");
        exec(db.get(), "create index FilesRelativePathIdx on Files(relativePath)");
        exec(db.get(), "create index FilesFlagsIdx on Files(flags)");
    }
    if (params.propertiesTable)
        exec(db.get(), "create table Properties (key TEXT PRIMARY KEY, value BLOB)");
    if (params.filesTable)
        insertRows(db.get(), params.rows);
    if (params.propertiesTable && !params.properties.isEmpty()) {
        Statement insert = prepare(db.get(), "insert into Properties (key, value) values (?, ?)");
        for (const auto &property : params.properties) {
            bindText(db.get(), insert.get(), 1, property.first);
            bindBlob(db.get(), insert.get(), 2, property.second, false);
            stepDone(db.get(), insert.get());
        }
    }
    if (pending) {
        // Moves everything so far into the main file and empties the log, so the -wal copied below
        // holds pendingRows and nothing else. Read without its -wal, the copied database shows
        // params.rows alone.
        exec(db.get(), "pragma wal_checkpoint(TRUNCATE)");
        insertRows(db.get(), params.pendingRows);
        // Closing the last connection would checkpoint the log and delete it, so the copies must
        // come first. The -shm file is not needed: SQLite rebuilds it from the log.
        copyBytes(dbPath, path);
        copyBytes(dbPath + QStringLiteral("-wal"), path + QStringLiteral("-wal"));
    }
    // Released so that DbCloser does not close a second time; closing by hand lets the result be
    // checked, and a statement still open would show as SQLITE_BUSY.
    sqlite3 *handle = db.release();
    if (sqlite3_close(handle) != SQLITE_OK)
        fail("close", handle);
    // A normal close of the last connection removes the log; one left behind would mean that the
    // database file alone may not hold every row.
    if (!pending && QFileInfo::exists(path + QStringLiteral("-wal"))) {
        std::fprintf(stderr, "manifest db writer: %s-wal left behind\n", qPrintable(path));
        std::abort();
    }
}

QByteArray encryptFileMeta(const QByteArray &archive, const QString &password, const QByteArray &salt)
{
    // 16 bytes of the 20-byte SHA-1 make the key, which selects AES-128 in aesCbcEncrypt. The IV
    // counts from 00 to 0F, and the padded result is returned as Base64 text, not raw bytes.
    const QByteArray key = sha1(password.toUtf8() + salt).left(16);
    QByteArray iv(16, '\0');
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<char>(i);
    return aesCbcEncrypt(archive, key, iv).toBase64();
}

QString storedFileID(const QString &domain, const QString &relativePath)
{
    const QString name = domain + QLatin1Char('-') + relativePath;
    return QString::fromLatin1(sha1(name.normalized(QString::NormalizationForm_D).toUtf8()).toHex());
}

Backup30 writeBackup30(const QString &folder, const Backup30Spec &params)
{
    Backup30 result;
    BackupWriter writer(folder);
    result.folder = writer.folder();
    const bool encryptedDb = params.encrypted && params.encryptDatabase;
    const bool encryptedMeta = params.encrypted && params.encryptMeta;
    const QByteArray salt = params.metaSalt.isEmpty() ? randomBytes(20) : params.metaSalt;

    if (params.encrypted) {
        KeybagSpec bag;
        bag.password = params.password;
        bag.iterations = params.keybagIterations;
        // Classes 1 to 4 are symmetric, by the ClassKeySpec defaults. An encrypted file of another
        // class aborts in classKey, and class 4 must stay because the database key is wrapped with
        // it.
        for (quint32 c = 1; c <= 4; ++c) {
            ClassKeySpec key;
            key.protectionClass = c;
            bag.classKeys.append(key);
        }
        result.keybag = buildKeybag(bag);
    }

    ManifestDbSpec db;
    db.journal = params.journal;
    for (const BackupFile &file : params.files) {
        const QString fileID =
            file.fileID.isEmpty() ? storedFileID(file.domain, file.relativePath) : file.fileID;
        result.fileIDs.append(fileID);
        FileArchive meta;
        meta.relativePath = file.relativePath;
        // A negative size means the real content length; another value is written as given, so
        // archive and content can be made to disagree. The plain length counts: 10 bytes of
        // content stay 10 here though 16 are stored once encrypted.
        meta.size = static_cast<quint64>(file.size < 0 ? file.content.size() : file.size);
        meta.protectionClass = file.protectionClass;
        QByteArray stored = file.content;
        if (params.encrypted && file.encrypt) {
            // A key of its own for each file. The archive gets it as 44 bytes, 4 of class and 40
            // of wrapped key, so this has to happen before the archive is serialized below.
            const QByteArray fileKey = randomBytes(32);
            meta.encryptionKey = fileKeyBlob(
                file.protectionClass, wrapFileKey(fileKey, result.keybag.classKey(file.protectionClass)));
            stored = aesCbcEncrypt(file.content, fileKey);
        }
        // A stored file goes into a folder named by the first two characters of its ID, ab12 as
        // ab/ab12; without writeStored the row has no file behind it.
        if (file.writeStored)
            writer.writeFile(fileID.left(2) + QLatin1Char('/') + fileID, stored);

        DbRow row;
        row.fileID = fileID;
        row.domain = file.domain;
        row.relativePath = file.relativePath;
        // Raw metadata goes in untouched and is not encrypted even when encryptedMeta is set.
        if (file.useRawMeta) {
            row.file = file.rawMeta;
        } else {
            row.file = file.xmlArchive ? fileArchiveXml(meta) : fileArchiveBinary(meta);
            if (encryptedMeta)
                row.file = encryptFileMeta(row.file, params.password, salt);
        }
        (file.pending ? db.pendingRows : db.rows).append(row);
    }
    db.rows += params.extraRows;
    if (encryptedMeta && params.writeSalt)
        db.properties.append(qMakePair(QStringLiteral("salt"), salt));

    const QString dbPath = writer.path(QStringLiteral("Manifest.db"));
    // The plain database stays in the temporary folder, which is deleted at the end of this block;
    // the backup gets the encrypted copy.
    if (encryptedDb) {
        QTemporaryDir staging;
        if (!staging.isValid())
            std::abort();
        const QString plainPath = staging.filePath(QStringLiteral("Manifest.db"));
        writeManifestDb(plainPath, db);
        result.plainDatabase = readAll(plainPath);
        const QByteArray dbKey = randomBytes(32);
        result.manifestKey = fileKeyBlob(4, wrapFileKey(dbKey, result.keybag.classKey(4)));
        encryptFile(plainPath, dbPath, dbKey);
    } else {
        writeManifestDb(dbPath, db);
        result.plainDatabase = readAll(dbPath);
    }

    const DeviceInfo device;
    writer.writeStatus(QStringLiteral("3.0"));
    writer.writeInfo(device);
    Plist manifest = BackupWriter::manifest(device, params.encrypted);
    manifest.set("Version", "10.0");
    if (params.encrypted)
        manifest.setData("BackupKeyBag", result.keybag.blob);
    // The override changes what the manifest carries, while result.manifestKey keeps the key that
    // really opens the database.
    if (encryptedDb && params.writeManifestKey)
        manifest.setData("ManifestKey",
                         params.overrideManifestKey ? params.manifestKeyOverride : result.manifestKey);
    writer.writeManifest(manifest);
    return result;
}

} // namespace vtest
