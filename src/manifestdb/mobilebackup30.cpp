// SPDX-License-Identifier: Apache-2.0
// The operations of the Manifest.db layout: loading reads a plain database at once, unlocking
// opens the key bag and then an encrypted database and encrypted metadata, and decryption writes
// each stored file ("xx/fileID") into the output with the closing copies of the manifest files.
#include "manifestdb/mobilebackup30.h"

#include "backup/plainoutput.h"
#include "crypto/backupkeybag.h"
#include "crypto/keybag.h"
#include "crypto/savedkey.h"
#include "crypto/secure.h"

#include <QFile>

#include <new>

MobileBackup30::MobileBackup30() = default;

// Out of line: Keybag is complete only here.
MobileBackup30::~MobileBackup30()
{
    wipeKey(metaKey);
    wipeKey(manifestKey);
}

bool MobileBackup30::unlock(const QString &password)
{
    if (!unlockBackupKeybag(keybag, info, password, logger))
        return false;
    return finishUnlock(&password, QByteArray());
}

bool MobileBackup30::unlockWithKey(const QByteArray &key)
{
    SavedKey saved;
    if (!decodeSavedKey(key, saved) || !unlockBackupKeybagWithKey(keybag, info, saved, logger))
        return false;
    // A key saved without the metadata key cannot open archives that wait for it.
    if (hasEncryptedMeta() && saved.metaKey.isEmpty())
        return false;
    return finishUnlock(nullptr, saved.metaKey);
}

QByteArray MobileBackup30::derivedKey() const
{
    return savedKeybagKey(keybag.get(), metaKey);
}

bool MobileBackup30::finishUnlock(const QString *password, const QByteArray &savedMetaKey)
{
    // The records of the database are read once; a later unlock only renews the key bag.
    if (manifestDbEncrypted && !manifestDbDecrypted) {
        // The decrypted database is held in memory while its rows are read; nothing is thrown
        // across the interface when the machine runs out of it.
        bool read = false;
        try {
            read = decryptManifestDb();
        } catch (const std::bad_alloc &) {
            logger->log("out of memory");
        }
        if (!read)
            return false;
        manifestDbDecrypted = true;
    }
    if (hasEncryptedMeta()) {
        QByteArray key;
        if (password) {
            QByteArray utf8 = password->toUtf8();
            key = fileMetaKey(utf8);
            wipeKey(utf8);
        } else {
            key = QByteArray(savedMetaKey.constData(), savedMetaKey.size());
        }
        decryptFileMeta(key);
        wipeKey(key);
    } else if (metaEncrypted && metaSalt.isEmpty()) {
        logger->log("meta encrypted, but no salt data");
    }
    fileListComplete = !metaEncrypted;
    return true;
}

bool MobileBackup30::decryptTo(const QString &folder, DecryptProgress *progress)
{
    QDir out;
    if (!checkOutputFolder(folder, out))
        return false;
    if (decryptRecords(out, progress, true) == 0)
        return false;
    closingCopy(out, QStringLiteral("Status.plist"));
    closingCopy(out, QStringLiteral("Info.plist"));
    closingCopy(out, QStringLiteral("Manifest.plist"));
    // Side files of an earlier output would be read together with the new database. Without
    // overwrite an existing database stays as it is, with its side files.
    const TargetFile db(out, QStringLiteral("Manifest.db"), overwriting());
    if (db.replace || targetState(db) != TargetState::Exists) {
        removeTarget(TargetFile(out, QStringLiteral("Manifest.db-wal")));
        removeTarget(TargetFile(out, QStringLiteral("Manifest.db-shm")));
        if (manifestDbEncrypted)
            writeDecryptedManifestDb(db);
        else if (!copyFile(manifestDbPath, db))
            logger->log("file %s copy fail", "Manifest.db");
    }
    // A plain database read with its pending log keeps that log beside it in the output.
    if (manifestDbPath == ownManifestDbPath() && hasPendingWal())
        closingCopy(out, QStringLiteral("Manifest.db-wal"));
    return !plainOutput() || writePlainOutput(out, PlainFileList::ManifestDb, QStringList(), logger);
}

QString MobileBackup30::storedFileName(const QString &name) const
{
    // Joined directly: a format string's arg() costs more than the rest of a record's names.
    QString stored;
    stored.reserve(name.size() + 3);
    stored.append(QStringView(name).left(2)).append(QLatin1Char('/')).append(name);
    return stored;
}

QString MobileBackup30::storedFilePath(const QString &name) const
{
    return backupDir.absoluteFilePath(storedFileName(name));
}

bool MobileBackup30::loadFileList()
{
    const bool loaded = locateManifestDb();
    fileListComplete = !manifestDbEncrypted && !metaEncrypted;
    return loaded;
}

QString MobileBackup30::formatName() const
{
    return QStringLiteral("MobileBackup 30");
}

RecordContext *MobileBackup30::makeRecordContext() const
{
    return new RecordContext(keybag.get());
}

RecordResult MobileBackup30::decryptFileTo(MBFile30 &record, const QDir &out, QString &outPath, RecordContext &context)
{
    const QByteArray id = record.fileID.toUtf8();
    // Without its archive the record has no key and no size: its stored file cannot be written.
    if (record.metadataEncrypted) {
        logger->log("file %s metadata encrypted", id.constData());
        return RecordResult::Failed;
    }
    const QString rel = storedFileName(record.fileID);
    outPath = out.absoluteFilePath(rel);
    // Made without following a link already inside the output ("31 -> /elsewhere").
    const TargetFile target(out, rel, overwriting());
    const RecordResult may = mayWrite(target, "file %s copy fail");
    if (may != RecordResult::Written)
        return may;
    return writeContent(record, target, context);
}

RecordResult MobileBackup30::writeContent(MBFile30 &record, const TargetFile &target, RecordContext &context)
{
    if (record.metadataEncrypted) {
        logger->log("file %s metadata encrypted", record.fileID.toUtf8().constData());
        return RecordResult::Failed;
    }
    // No link below the backup folder is followed: "ho -> /etc" never reads "/etc/hostname".
    return writeManifestContent(record, SourceFile(backupDir, storedFileName(record.fileID)), target, context);
}

bool MobileBackup30::readStoredData(MBFile30 &record, qint64 maxSize, QByteArray &out)
{
    if (record.metadataEncrypted) {
        logger->log("file %s metadata encrypted", record.fileID.toUtf8().constData());
        return false;
    }
    return readManifestStored(record, SourceFile(backupDir, storedFileName(record.fileID)),
                              contentKey(record), keybag.get(), maxSize, out);
}
