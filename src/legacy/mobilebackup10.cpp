// SPDX-License-Identifier: Apache-2.0
// Operations of the per-file metadata layout: the password check, and the decrypted copy of one
// record's pair or of the whole backup, with the metadata inside each ".mdinfo" made plain.
#include "legacy/mobilebackup10.h"

#include "backup/fileutil.h"
#include "backup/plainoutput.h"
#include "backup/plist.h"
#include "crypto/legacykey.h"
#include "crypto/savedkey.h"
#include "crypto/secure.h"
#include "crypto/readdecrypt.h"
#include "legacy/legacycontent.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

MobileBackup10::~MobileBackup10()
{
    wipeKey(backupKey);
    wipeKey(authKey);
}

bool MobileBackup10::unlock(const QString &password)
{
    if (!info.isEncrypted || info.authData.isEmpty())
        return false;
    wipeKey(backupKey);
    wipeKey(authKey);
    QByteArray derived = legacyDerivedKey(info.authData, password);
    backupKey = legacyBackupKeyFromDerived(info.authData, derived);
    if (!backupKey.isEmpty())
        authKey = QByteArray(derived.constData(), derived.size());
    wipeKey(derived);
    if (backupKey.isEmpty())
        return false;
    learnNames();
    return true;
}

QByteArray MobileBackup10::derivedKey() const
{
    if (backupKey.isEmpty() || authKey.isEmpty())
        return QByteArray();
    SavedKey saved;
    saved.kind = SavedKey::AuthDataKey;
    saved.tie = legacyAuthDigest(info.authData);
    saved.key = QByteArray(authKey.constData(), authKey.size());
    return encodeSavedKey(saved);
}

bool MobileBackup10::unlockWithKey(const QByteArray &key)
{
    if (!info.isEncrypted || info.authData.isEmpty())
        return false;
    SavedKey saved;
    if (!decodeSavedKey(key, saved) || saved.kind != SavedKey::AuthDataKey ||
        saved.tie != legacyAuthDigest(info.authData))
        return false;
    wipeKey(backupKey);
    wipeKey(authKey);
    backupKey = legacyBackupKeyFromDerived(info.authData, saved.key);
    if (backupKey.isEmpty())
        return false;
    authKey = QByteArray(saved.key.constData(), saved.key.size());
    learnNames();
    return true;
}

// The names of encrypted records live in each ".mdinfo"'s encrypted "Metadata", which is small:
// decrypting it in memory at the unlock gives every record its domain and path before anything
// is written. A record whose metadata does not open keeps its empty names (the whole-backup run
// reports it when it comes to it).
void MobileBackup10::learnNames()
{
    bool allKnown = true;
    AesCbcDecryptor cipher;
    FolderCache folders;
    for (MBFile10 *record : files.records()) {
        if (!record->encrypted || !record->relativePath.isEmpty())
            continue;
        const QString &mdinfoName = record->infoName;
        QByteArray mdinfo = readFile(SourceFile(backupDir, mdinfoName), &folders);
        // Only the names: the size stays as loaded until the record is written.
        const qint64 size = record->size;
        if (!mdinfo.isEmpty())
            decryptMetadata(mdinfo, *record, mdinfoName, cipher);
        record->size = size;
        allKnown = allKnown && !record->relativePath.isEmpty();
    }
    fileListComplete = allKnown;
}

bool MobileBackup10::decryptTo(const QString &folder, DecryptProgress *progress)
{
    QDir out;
    if (!checkOutputFolder(folder, out))
        return false;
    // Unlike the manifest layouts, records of size 0 are written too: their size may only be
    // known once their metadata is decrypted.
    if (decryptRecords(out, progress, false) == 0)
        return false;
    closingCopy(out, QStringLiteral("Status.plist"));
    closingCopy(out, QStringLiteral("Info.plist"));
    closingCopy(out, QStringLiteral("Manifest.plist"));
    if (!plainOutput())
        return true;
    QStringList written;
    for (const MBFile10 *record : files.records()) {
        const QString &name = record->infoName;
        if (QFileInfo::exists(out.absoluteFilePath(name)))
            written.append(name);
    }
    return writePlainOutput(out, PlainFileList::None, written, logger);
}

QString MobileBackup10::formatName() const
{
    return QStringLiteral("MobileBackup 10");
}

RecordContext *MobileBackup10::makeRecordContext() const
{
    return new RecordContext(nullptr);
}

RecordResult MobileBackup10::decryptFileTo(MBFile10 &record, const QDir &out, QString &outPath, RecordContext &context)
{
    const QString &mdinfoName = record.infoName;
    const QString &mddataName = record.dataName;
    const QString storedInfo = backupDir.absoluteFilePath(mdinfoName);
    // Neither file of the pair is replaced without overwrite, nor written through a link.
    const TargetFile infoTarget(out, mdinfoName, overwriting());
    const TargetFile dataTarget(out, mddataName, overwriting());
    outPath = dataTarget.path;
    for (const TargetFile *target : {&infoTarget, &dataTarget}) {
        const RecordResult may = mayWrite(*target, "write %s fail");
        if (may != RecordResult::Written)
            return may;
    }
    QByteArray mdinfo = readFile(SourceFile(backupDir, mdinfoName), context.copy.folders);
    if (mdinfo.isEmpty()) {
        logger->log("read %s fail", storedInfo.toUtf8().constData());
        return RecordResult::Failed;
    }
    if (record.encrypted && !decryptMetadata(mdinfo, record, mdinfoName, context.crypto.cipher))
        return RecordResult::Failed;

    // Made only once a record is about to be written, so that a run that writes nothing leaves
    // no folder behind. Each ".mdinfo" next to its ".mddata", both before the next record's.
    if (!writeTarget(context.target(infoTarget), mdinfo, context.copy.folders)) {
        logger->log("write %s fail", infoTarget.path.toUtf8().constData());
        context.drop(infoTarget);
        return RecordResult::Failed;
    }
    const RecordResult result = writeContent(record, dataTarget, context);
    if (result != RecordResult::Written)
        context.drop(infoTarget);
    return result;
}

RecordResult MobileBackup10::writeContent(MBFile10 &record, const TargetFile &target, RecordContext &context)
{
    const QString &mddataName = record.dataName;
    const SourceFile source(backupDir, mddataName);
    const TargetFile written = context.target(target);
    if (!record.encrypted) {
        if (!copyFile(source, written, nullptr, &context.copy, &context.writtenSize)) {
            logger->log("%s copy fail", mddataName.toUtf8().constData());
            context.drop(target);
            return RecordResult::Failed;
        }
        return RecordResult::Written;
    }
    // One pass, as in the other layouts: the content is decrypted on its way into the output.
    LegacyContentFilter filter(context.crypto.cipher, backupKey);
    qint64 size = -1;
    const bool copied = copyFile(source, written, &filter, &context.copy, &size);
    if (!copied && !filter.refused()) {
        logger->log("%s copy fail", mddataName.toUtf8().constData());
        context.drop(target);
        return RecordResult::Failed;
    }
    if (!copied || !filter.decrypted()) {
        logger->log("%s decrypt fail", target.path.toUtf8().constData());
        context.drop(target);
        return RecordResult::Failed;
    }
    context.writtenSize = size;
    return RecordResult::Written;
}

bool MobileBackup10::decryptMetadata(QByteArray &mdinfo, MBFile10 &record, const QString &mdinfoName,
                                     AesCbcDecryptor &cipher)
{
    const QByteArray name = mdinfoName.toUtf8();
    PlistPtr root = parsePlist(mdinfo);
    if (!root) {
        logger->log("parse %s fail", name.constData());
        return false;
    }
    QByteArray meta = plistData(root.get(), "Metadata");
    // In memory with the thread's cipher: no device, and no cipher context made per record.
    const bool ok = decryptLegacyInMemory(meta, cipher, backupKey);
    QByteArray plain;
    if (ok) {
        setPlistData(root.get(), "Metadata", meta);
        plain = serializePlist(root.get(), false);
    }
    if (plain.isEmpty()) {
        logger->log("decrypt metadata fail for: %s", name.constData());
        return false;
    }
    mdinfo = plain;
    parseMetadata(record, meta);
    return true;
}

bool MobileBackup10::readStoredData(MBFile10 &record, qint64 maxSize, QByteArray &out)
{
    const QByteArray id = record.fileID.toUtf8();
    const SourceFile source(backupDir, record.dataName);
    // Encrypted content carries its header and up to 16 bytes of pad beyond its plain size.
    const qint64 storedLimit = record.encrypted ? maxSize + kLegacyHeaderSize + 16 : maxSize;
    switch (readStoredBounded(source, storedLimit, out)) {
    case StoredRead::Done:
        break;
    case StoredRead::TooLarge:
        logger->log("file %s larger than %lld bytes", id.constData(), static_cast<long long>(maxSize));
        return false;
    case StoredRead::Missing:
    case StoredRead::ReadFailed:
        logger->log("read %s fail", source.path.toUtf8().constData());
        return false;
    }
    if (!record.encrypted)
        return true;
    if (backupKey.isEmpty()) {
        wipePlain(out);
        logger->log("file %s has no key", id.constData());
        return false;
    }
    bool ok = false;
    int pad = 0;
    {
        QBuffer buffer(&out);
        if (buffer.open(QIODevice::ReadWrite)) {
            ok = decryptLegacyContent(&buffer, backupKey, pad);
            buffer.close();
        }
    }
    const qint64 plainSize = out.size() - qint64(kLegacyHeaderSize) - pad;
    if (!ok || plainSize < 0 || plainSize > maxSize) {
        wipePlain(out);
        if (ok)
            logger->log("file %s larger than %lld bytes", id.constData(), static_cast<long long>(maxSize));
        else
            logger->log("file %s decrypt fail", id.constData());
        return false;
    }
    OPENSSL_cleanse(out.data() + plainSize, static_cast<size_t>(out.size() - plainSize));
    out.resize(static_cast<int>(plainSize));
    return true;
}
