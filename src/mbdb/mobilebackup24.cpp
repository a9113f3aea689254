// SPDX-License-Identifier: Apache-2.0
// Unlocking, single-file and whole-backup decryption of the Manifest.mbdb layout, and the load
// of its file list. Each stored file is copied into the output and decrypted where it lies.
#include "mbdb/mobilebackup24.h"

#include "backup/plainoutput.h"
#include "crypto/backupkeybag.h"
#include "crypto/savedkey.h"
#include "crypto/keybag.h"
#include "mbdb/mbdbreader.h"

#include <QFile>

#include <cstring>

namespace {

const char kManifestName[] = "Manifest.mbdb";
const char kHeader[] = "mbdb\x05\x00";
constexpr int kHeaderSize = 6;

} // namespace

MobileBackup24::MobileBackup24() = default;

MobileBackup24::~MobileBackup24() = default;

bool MobileBackup24::unlock(const QString &password)
{
    return unlockBackupKeybag(keybag, info, password, logger);
}

QByteArray MobileBackup24::derivedKey() const
{
    return savedKeybagKey(keybag.get(), QByteArray());
}

bool MobileBackup24::unlockWithKey(const QByteArray &key)
{
    SavedKey saved;
    return decodeSavedKey(key, saved) && unlockBackupKeybagWithKey(keybag, info, saved, logger);
}

bool MobileBackup24::decryptTo(const QString &folder, DecryptProgress *progress)
{
    QDir out;
    if (!checkOutputFolder(folder, out))
        return false;
    if (decryptRecords(out, progress, true) == 0)
        return false;
    // The output is a backup of the same layout: its own files keep describing it.
    closingCopy(out, QStringLiteral("Status.plist"));
    closingCopy(out, QStringLiteral("Info.plist"));
    closingCopy(out, QStringLiteral("Manifest.plist"));
    closingCopy(out, QString::fromLatin1(kManifestName));
    return !plainOutput() || writePlainOutput(out, PlainFileList::Mbdb, QStringList(), logger);
}

QString MobileBackup24::storedFilePath(const QString &name) const
{
    return backupDir.absoluteFilePath(name);
}

bool MobileBackup24::loadFileList()
{
    const QString manifestPath = backupDir.absoluteFilePath(QString::fromLatin1(kManifestName));
    QFile file(manifestPath);
    // A pipe or a link in place of the manifest is not read: the one would block the load.
    if (!isRegularFile(manifestPath) || !file.open(QIODevice::ReadOnly)) {
        logger->log("Manifest.mbdb open fail");
        return false;
    }
    char header[kHeaderSize];
    const qint64 n = file.read(header, kHeaderSize);
    if (n == kHeaderSize && memcmp(header, kHeader, kHeaderSize) == 0)
        return readMbdbRecords(&file, files, logger);
    const QByteArray shown = n > 0 ? QByteArray(header, static_cast<int>(n)).toHex() : QByteArray();
    logger->log("Manifest.mbdb fmt invalid: %d %s", static_cast<int>(n), shown.constData());
    return false;
}

QString MobileBackup24::formatName() const
{
    return QStringLiteral("MobileBackup 24");
}

RecordContext *MobileBackup24::makeRecordContext() const
{
    return new RecordContext(keybag.get());
}

RecordResult MobileBackup24::decryptFileTo(MBFile24 &record, const QDir &out, QString &outPath, RecordContext &context)
{
    outPath = out.absoluteFilePath(record.fileID);
    const TargetFile target(out, record.fileID, overwriting());
    const RecordResult may = mayWrite(target, "file %s copy fail");
    if (may != RecordResult::Written)
        return may;
    return writeContent(record, target, context);
}

RecordResult MobileBackup24::writeContent(MBFile24 &record, const TargetFile &target, RecordContext &context)
{
    return writeManifestContent(record, SourceFile(backupDir, record.fileID), target, context);
}

bool MobileBackup24::readStoredData(MBFile24 &record, qint64 maxSize, QByteArray &out)
{
    return readManifestStored(record, SourceFile(backupDir, record.fileID), contentKey(record),
                              keybag.get(), maxSize, out);
}
