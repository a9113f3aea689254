// SPDX-License-Identifier: Apache-2.0
// Layout detection: the "Status.plist" version decides, and the manifest files decide when the
// version names no known layout.
#include "backup/detect.h"

#include "backup/fileutil.h"
#include "backup/plist.h"
#include "legacy/mobilebackup10.h"
#include "manifestdb/mobilebackup30.h"
#include "mbdb/mobilebackup24.h"

#include <QDir>
#include <QFileInfo>

int readStatusVersion(const QString &folder)
{
    const QByteArray bytes = readFile(QDir(folder).absoluteFilePath(QStringLiteral("Status.plist")));
    if (bytes.isEmpty())
        return -1;
    PlistPtr root = parsePlist(bytes);
    if (!root)
        return -1;
    const QString text = plistString(root.get(), "Version");
    bool ok = false;
    const float value = text.toFloat(&ok);
    const float scaled = (ok ? value : 0.0f) * 10.0f;
    // The product is rounded to single precision before truncation: 2.4 gives 24, not 23.
    volatile float rounded = scaled;
    if (!(rounded > -2147483648.0f && rounded < 2147483648.0f))
        return kVersionOutOfRange;
    return static_cast<int>(rounded);
}

MobileBackup *detectLayout(const QString &folder, Logger *logger)
{
    const QDir dir(folder);
    MobileBackup *backup = nullptr;
    const char *label = nullptr;
    const int version = readStatusVersion(folder);
    switch (version) {
    case 0:
        backup = new MobileBackup10;
        label = "v10";
        break;
    case 24:
        backup = new MobileBackup24;
        label = "v24";
        break;
    case 30:
        backup = new MobileBackup30;
        label = "v30";
        break;
    default:
        // A newer version with its database present: an old "Manifest.mbdb" may be left beside it.
        if (version >= 30 && dir.exists(QStringLiteral("Manifest.db"))) {
            backup = new MobileBackup30;
            label = "v30";
        } else if (dir.exists(QStringLiteral("Manifest.mbdb"))) {
            backup = new MobileBackup24;
            label = "v24";
        } else if (dir.exists(QStringLiteral("Manifest.db"))) {
            backup = new MobileBackup30;
            label = "v30";
        }
        break;
    }
    if (logger && label) {
        // Only names with a dot can have a suffix: the name filter keeps the tens of thousands of
        // stored files of a Manifest.mbdb backup out of the sort, which leaves the order as it is.
        const QFileInfoList entries = dir.entryInfoList(QStringList(QStringLiteral("*.*")), QDir::Files,
                                                        QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &entry : entries) {
            if (!entry.suffix().isEmpty())
                logger->log("db file: %s", entry.fileName().toUtf8().constData());
        }
        logger->log("recognized as: %s", label);
    }
    return backup;
}
