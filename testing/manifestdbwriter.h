// SPDX-License-Identifier: Apache-2.0
// Writes backups of the Manifest.db layout for tests: real SQLite databases (WAL or rollback
// journal), NSKeyedArchiver file archives (binary or XML), the whole database encrypted as a stored
// file, the iOS 10.0 form with password-encrypted metadata, and stored files under "xx/fileID".
// SQLite, libplist, Qt and OpenSSL directly; none of the library's code.
#ifndef VELDRANE_TESTING_MANIFESTDBWRITER_H
#define VELDRANE_TESTING_MANIFESTDBWRITER_H

#include "backupwriter.h"
#include "keys.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

namespace vtest {

// The values archived for one file, as an MBFile object of an NSKeyedArchiver archive.
struct FileArchive {
    QString relativePath;
    QString target;           // links only; not archived when empty
    QByteArray encryptionKey; // key blob, archived as NSMutableData; not archived when empty
    quint64 size = 0;
    quint64 mode = 0100644;
    quint64 protectionClass = 3;
    // Unix seconds, as devices store them; the default is a real iOS 10 record's LastModified.
    quint64 birth = 1479019000;
    quint64 lastModified = 1479020043;
    quint64 lastStatusChange = 1479020100;
    quint64 inodeNumber = 123456;
    quint64 userID = 501;
    quint64 groupID = 501;
    quint64 flags = 0;
};

// The archive tree: "$archiver" "NSKeyedArchiver", "$version" 100000, "$top" {root: UID 1},
// "$objects" ["$null", the MBFile dictionary, its strings and data, the class dictionaries].
Plist fileArchive(const FileArchive &meta);
QByteArray fileArchiveBinary(const FileArchive &meta);
QByteArray fileArchiveXml(const FileArchive &meta);

// The flags column: 1 files, 2 folders, 4 links.
enum : qint64 { kDbFile = 1, kDbFolder = 2, kDbLink = 4 };

struct DbRow {
    QString fileID;
    QString domain;
    QString relativePath;
    qint64 flags = kDbFile;
    QByteArray file;
    bool nullFile = false; // a NULL "file" column
};

enum class Journal { Wal, Delete };

struct ManifestDbSpec {
    QVector<DbRow> rows;
    QVector<QPair<QString, QByteArray>> properties;
    Journal journal = Journal::Wal;
    bool filesTable = true;
    bool propertiesTable = true;
    // Rows committed after a checkpoint while the writer still held the database open: they lie
    // only in a non-empty "-wal" file beside the database (WAL journal only).
    QVector<DbRow> pendingRows;
};

// Writes the database at path (replacing it; a WAL database is checkpointed and closed, so no
// "-wal" is left unless pendingRows are given). Aborts on any SQLite failure.
void writeManifestDb(const QString &path, const ManifestDbSpec &params);

// The iOS 10.0 form of an archive: AES-128-CBC (PKCS#7) under the first 16 bytes of
// SHA-1(password || salt) from the IV 00 01 .. 0F, as Base64 text.
QByteArray encryptFileMeta(const QByteArray &archive, const QString &password, const QByteArray &salt);

// SHA-1 of "domain-relativePath" in decomposed form, 40 lower-case hexadecimal digits.
QString storedFileID(const QString &domain, const QString &relativePath);

struct BackupFile {
    QString domain = QStringLiteral("HomeDomain");
    QString relativePath;
    QByteArray content;
    QString fileID; // storedFileID(domain, relativePath) when empty
    quint32 protectionClass = 3;
    bool encrypt = true; // in an encrypted backup: a file key and encrypted content
    bool xmlArchive = false;
    bool writeStored = true; // write the stored content file "xx/fileID"
    qint64 size = -1;        // archived Size; content.size() when negative
    bool pending = false;    // row only in the write-ahead log (see ManifestDbSpec)
    QByteArray rawMeta;      // stored in the "file" column as is, instead of the archive
    bool useRawMeta = false;
};

struct Backup30Spec {
    bool encrypted = true;
    QString password = QStringLiteral("pass");
    // Encrypted backups: the whole database encrypted (iOS 10.2 and later), or a plain database
    // whose archives are encrypted with the password (iOS 10.0).
    bool encryptDatabase = true;
    bool encryptMeta = false;
    QByteArray metaSalt;   // random 20 bytes when empty
    bool writeSalt = true; // the "salt" row of Properties (with encryptMeta)
    Journal journal = Journal::Wal;
    QVector<BackupFile> files;
    QVector<DbRow> extraRows; // folders, links and other rows written as given
    bool writeManifestKey = true;
    QByteArray manifestKeyOverride; // "ManifestKey" as given instead of the real blob, when set
    bool overrideManifestKey = false;
    quint32 keybagIterations = 5;
};

struct Backup30 {
    QString folder;
    BuiltKeybag keybag;       // empty for an unencrypted backup
    QByteArray manifestKey;   // the real "ManifestKey" blob (encrypted database only)
    QByteArray plainDatabase; // the bytes of the plain database before encryption
    QVector<QString> fileIDs; // of params.files, in order, as written
};

// Writes Status.plist ("3.0"), Info.plist, Manifest.plist (with BackupKeyBag and ManifestKey when
// encrypted), Manifest.db and the stored files into folder.
Backup30 writeBackup30(const QString &folder, const Backup30Spec &params);

} // namespace vtest

#endif
