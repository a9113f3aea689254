// SPDX-License-Identifier: Apache-2.0
// The backups that lie directly in a folder, as the library recognises them: for `veldrane
// backups` and for the hint given when a backup's parent folder is passed instead of a backup.
#ifndef VELDRANE_TOOL_BACKUPSFINDER_H
#define VELDRANE_TOOL_BACKUPSFINDER_H

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

namespace cli {

struct FoundBackup {
    QString folder; // absolute
    QString identifier;
    QString deviceName;
    QString systemVersion;
    QDateTime lastBackup;
    bool encrypted = false;
    QString layout;
    qint64 sizeOnDisk = 0;
};

// Each sub-folder of folder (not followed through links) that loads as a backup, by name.
// withSize also adds up the sizes of the files below each one.
QVector<FoundBackup> findBackups(const QString &folder, bool withSize);
// The folders where the desktop software keeps backups on this system; empty on systems that
// have none (Linux).
QStringList defaultBackupLocations();

} // namespace cli

#endif
