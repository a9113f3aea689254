// SPDX-License-Identifier: Apache-2.0
// The backup variant whose file list is the SQLite database "Manifest.db", encrypted as a whole
// in encrypted backups, with each file's metadata as an NSKeyedArchiver archive.
#ifndef VELDRANE_MOBILEBACKUP30_H
#define VELDRANE_MOBILEBACKUP30_H

#include "backup/layoutbackup.h"
#include "manifestdb/mbfile30.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

struct sqlite3;

class Keybag;

class MobileBackup30 : public LayoutBackup<MBFile30> {
public:
    MobileBackup30();
    ~MobileBackup30() override;

    bool unlock(const QString &password) override;
    bool decryptTo(const QString &folder, DecryptProgress *progress) override;
    QString storedFilePath(const QString &name) const override;
    bool loadFileList() override;
    QString formatName() const override;
    QByteArray derivedKey() const override;
    bool unlockWithKey(const QByteArray &key) override;

protected:
    RecordResult decryptFileTo(MBFile30 &record, const QDir &out, QString &outPath, RecordContext &context) override;
    RecordResult writeContent(MBFile30 &record, const TargetFile &target, RecordContext &context) override;
    RecordContext *makeRecordContext() const override;
    bool readStoredData(MBFile30 &record, qint64 maxSize, QByteArray &out) override;

private:
    // Database access (manifestdb.cpp).
    bool locateManifestDb();
    bool probeManifestDb(const QString &dbPath, bool &encrypted) const;
    bool readManifestDb(const QString &dbPath);
    // The records of an open database (a file, or the decrypted one in memory).
    bool readManifestRows(sqlite3 *db);
    // The folders and links of the database, for entryAt.
    void readOtherEntries(sqlite3 *db);
    // Decryption of an encrypted database into memory, and its closing copy (manifestcrypt.cpp).
    bool readManifestKey(QByteArray &key);
    bool decryptManifestDb();
    void writeDecryptedManifestDb(const TargetFile &target);
    // The private folder for the copy of a plain database with its pending write-ahead log, made
    // on first use; null when it cannot be made (logged by the caller).
    QTemporaryDir *privateDir();
    void dropPrivateDir();
    // The rest of an unlock once the key bag is open: the records of an encrypted database, and
    // the metadata archives encrypted with the password (password, or else the saved metaKey).
    bool finishUnlock(const QString *password, const QByteArray &savedMetaKey);
    // Decryption of password-encrypted metadata archives (metacrypt.cpp): whether any record
    // waits for it, the key of a password, and the decryption with a key (kept in metaKey).
    bool hasEncryptedMeta() const;
    QByteArray fileMetaKey(const QByteArray &password) const;
    bool decryptFileMeta(const QByteArray &key);

    QString storedFileName(const QString &name) const;
    QString ownManifestDbPath() const;
    // True when a non-empty "Manifest.db-wal" lies beside the backup's own database.
    bool hasPendingWal() const;

    std::unique_ptr<Keybag> keybag;
    QByteArray metaSalt;
    // The key that opened the metadata archives (iOS 10.0), kept for derivedKey().
    QByteArray metaKey;
    bool metaEncrypted = false;
    QString manifestDbPath;
    bool manifestDbEncrypted = false;
    // Set once the records of an encrypted database have been read, so a later unlock only
    // renews the key bag.
    bool manifestDbDecrypted = false;
    // The "ManifestKey" blob that the records of an encrypted database were decrypted with; the
    // closing copy of decryptTo decrypts the backup's database with it again.
    QByteArray manifestKey;
    // Holds the copy of a plain database with its write-ahead log; removed with everything in it
    // when the backup is destroyed. A decrypted database is never a file.
    std::unique_ptr<QTemporaryDir> tempDir;
};

#endif
