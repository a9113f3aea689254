// SPDX-License-Identifier: Apache-2.0
// Finding backups below a folder through MobileBackup::loadFromPath, without a password: what
// is shown comes from the property lists.
#include "backupsfinder.h"

#include <veldrane.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <memory>

namespace cli {

namespace {

// Adds up file lengths, not the disk blocks they occupy. A folder without files gives 0.
qint64 sizeBelow(const QString &folder)
{
    qint64 total = 0;
    // Hidden and system files must be asked for or they would be missing from the total. Links are
    // neither counted nor followed, so nothing outside the folder is added.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

} // namespace

// Tests the direct sub-folders only: neither the folder itself nor anything deeper is tried. A
// folder that does not exist has no children and gives an empty list.
QVector<FoundBackup> findBackups(const QString &folder, bool withSize)
{
    QVector<FoundBackup> found;
    const QDir dir(folder);
    const QFileInfoList children =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &child : children) {
        // The loaded backup is deleted at the end of each round, so the row takes its own copies
        // of what it shows. A sub-folder that does not load is passed over silently.
        std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(child.absoluteFilePath(), nullptr));
        if (!backup)
            continue;
        const MBInfo &info = backup->backupInfo();
        FoundBackup row;
        row.folder = child.absoluteFilePath();
        // The folder's name stands in when the property lists give no identifier, so the column is
        // not left blank.
        row.identifier = info.uniqueIdentifier.isEmpty() ? child.fileName() : info.uniqueIdentifier;
        row.deviceName = info.deviceName;
        row.systemVersion = info.productVersion;
        row.lastBackup = backup->lastBackupTime();
        row.encrypted = info.isEncrypted;
        row.layout = backup->formatName();
        // Without withSize the field stays 0, which then means not measured rather than empty.
        if (withSize)
            row.sizeOnDisk = sizeBelow(row.folder);
        found.append(row);
    }
    return found;
}

// The paths are not checked for existence; runBackups does that itself.
QStringList defaultBackupLocations()
{
    QStringList locations;
#if defined(Q_OS_MACOS)
    locations.append(QDir::homePath() + QStringLiteral("/Library/Application Support/MobileSync/Backup"));
#elif defined(Q_OS_WIN)
    // Windows has two possible places, and both may be returned. An unset variable is skipped,
    // since the path would otherwise start at the root of the drive.
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        locations.append(appData + QStringLiteral("/Apple Computer/MobileSync/Backup"));
    const QString profile = qEnvironmentVariable("USERPROFILE");
    if (!profile.isEmpty())
        locations.append(profile + QStringLiteral("/Apple/MobileSync/Backup"));
#endif
    return locations;
}

} // namespace cli
