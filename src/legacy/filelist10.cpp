// SPDX-License-Identifier: Apache-2.0
// Building the index of the per-file metadata layout: the folder scan for ".mdinfo" files, their
// plain metadata, and the "Files" entries of the "Data" value of "Manifest.plist".
#include "legacy/mobilebackup10.h"

#include "backup/fileid.h"
#include "backup/fileutil.h"
#include "backup/plist.h"

#include <QFileInfo>

namespace {

// Builds the record index in two passes and answers later questions about stored names from it.
// The folder scan makes a record for each usable metadata file; the manifest pass then only
// updates records that it finds, so it has to come second. Plain metadata is parsed during the
// scan, while that of encrypted records reaches parseMetadata after decryption, when the
// manifest's values are already in place.
const QString kInfoSuffix = QStringLiteral(".mdinfo");

void filesEntryTrampoline(const QString &key, plist_t value, void *userData)
{
    static_cast<MobileBackup10 *>(userData)->applyFilesEntry(key, value);
}

} // namespace

bool MobileBackup10::loadFileList()
{
    // Set before any return, because pairNames and storedFilePath append it for names without a
    // record.
    dataSuffix = QStringLiteral(".mddata");
    // The default name filter ignores letter case, so the suffix is cut by its length.
    const QStringList entries = backupDir.entryList(
        QStringList{QStringLiteral("*.mdinfo")},
        QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    // The limit counts directory entries before any is read, including those skipped below.
    if (entries.size() > maxRecords) {
        logger->log("file list longer than %d records", maxRecords);
        return false;
    }
    for (const QString &entry : entries) {
        const QString stem = entry.left(entry.size() - kInfoSuffix.size());
        // Only an all-capitals suffix counts as upper case: "AB12.MDINFO" gives the stem "AB12",
        // the lookup name "ab12" and the content name "AB12.MDDATA", whereas ".MdInfo" leads to
        // ".mddata".
        const bool upperSuffix = entry.endsWith(kInfoSuffix.toUpper());
        const QString fileID = stem.section(QLatin1Char('.'), 0, 0).toLower();
        if (!isSafeFileID(fileID))
            continue;
        // readFile refuses anything but a regular file, so folders and links are skipped here.
        const QByteArray bytes = readFile(SourceFile(backupDir, entry));
        if (bytes.isEmpty())
            continue;
        PlistPtr root = parsePlist(bytes);
        if (!root)
            continue;
        plist_t dict = root.get();
        auto *record = new MBFile10;
        record->encrypted = plistFlag(dict, "IsEncrypted");
        record->mdinfoVersion = plistString(dict, "Version");
        record->authVersion = plistString(dict, "AuthVersion");
        record->storageVersion = plistString(dict, "StorageVersion");
        record->fileID = fileID;
        record->stem = stem;
        record->infoName = entry;
        // The content's suffix is taken in the letter case of its ".mdinfo"'s, unless only the
        // other one is there.
        record->dataName = stem + (upperSuffix ? dataSuffix.toUpper() : dataSuffix);
        const QString other = stem + (upperSuffix ? dataSuffix : dataSuffix.toUpper());
        if (!QFileInfo(backupDir.absoluteFilePath(record->dataName)).exists() &&
            QFileInfo(backupDir.absoluteFilePath(other)).exists())
            record->dataName = other;
        files.enter(record);
        // An encrypted record has no path yet, so the list counts as incomplete until learnNames
        // has decrypted the metadata and sets the flag anew.
        if (!record->encrypted)
            parseMetadata(*record, plistData(dict, "Metadata"));
        else
            fileListComplete = false;
    }
    // The result is ignored on purpose of the flow: without a usable manifest value the index
    // stands on the scan alone.
    applyManifestData();
    return true;
}

bool MobileBackup10::parseMetadata(MBFile10 &record, const QByteArray &metaBytes)
{
    if (metaBytes.isEmpty())
        return false;
    PlistPtr root = parsePlist(metaBytes);
    if (!root)
        return false;
    plist_t dict = root.get();
    // A domain already set by the manifest is kept when decrypted metadata arrives later.
    if (record.domain.isEmpty())
        record.domain = plistString(dict, "Domain");
    record.relativePath = plistString(dict, "Path");
    // The fallback is the stored length, which for encrypted content exceeds the plain one: 100
    // plain bytes are stored as 68 + 112 = 180. learnNames therefore puts the earlier size back
    // after its call.
    if (record.size == 0) {
        const QString path = dataPath(record);
        record.size = isRegularFile(path) ? QFileInfo(path).size() : 0;
    }
    return true;
}

bool MobileBackup10::applyManifestData()
{
    if (info.data.isEmpty())
        return false;
    PlistPtr root = parsePlist(info.data);
    if (!root)
        return false;
    plist_t dict = root.get();
    if (info.uniqueIdentifier.isEmpty())
        info.uniqueIdentifier = plistString(dict, "DeviceId");
    forEachDictItem(plistEntry(dict, "Files"), &filesEntryTrampoline, this);
    return true;
}

void MobileBackup10::applyFilesEntry(const QString &entryName, plist_t entry)
{
    MBFile10 *record = files.find(entryName);
    if (!record)
        return;
    // These values replace what the scan took from plain metadata or from the stored file's
    // length.
    record->domain = plistString(entry, "Domain");
    record->lastModified = static_cast<quint32>(plistDate(entry, "ModificationTime"));
    record->size = static_cast<qint64>(plistUInt(entry, "FileLength"));
    record->mode = static_cast<quint16>(plistUInt(entry, "Mode"));
}

QString MobileBackup10::dataPath(const MBFile10 &record) const
{
    return backupDir.absoluteFilePath(record.dataName);
}

QStringList MobileBackup10::pairNames(const QString &name) const
{
    if (const MBFile10 *record = files.find(name))
        return {record->dataName, record->infoName};
    return {name + dataSuffix, name + kInfoSuffix};
}

QString MobileBackup10::storedFilePath(const QString &name) const
{
    if (const MBFile10 *record = files.find(name))
        return dataPath(*record);
    return backupDir.absoluteFilePath(name + dataSuffix);
}
