// SPDX-License-Identifier: Apache-2.0
// Looking records up by domain and relative path, the way people name files: insensitive to the
// Unicode normalisation form the device stored, and to a leading "/".
#include "veldrane.h"

namespace {

QString canonicalName(const QString &name)
{
    return name.normalized(QString::NormalizationForm_C);
}

} // namespace

QList<MBFile *> MobileBackup::findFiles(const QString &domain, const QString &relativePath) const
{
    const QString wantedDomain = canonicalName(domain);
    QString wantedPath = canonicalName(relativePath);
    while (wantedPath.startsWith(QLatin1Char('/')))
        wantedPath.remove(0, 1);
    const QString below = wantedPath.isEmpty() ? QString() : wantedPath + QLatin1Char('/');

    QList<MBFile *> found;
    // Only a record without a known name is matched by its stored name; computed on first need.
    QString storedName;
    const int count = fileCount();
    for (int i = 0; i < count; ++i) {
        MBFile *record = fileAt(i);
        if (!record)
            continue;
        if (record->domain != wantedDomain && canonicalName(record->domain) != wantedDomain)
            continue;
        if (wantedPath.isEmpty()) {
            found.append(record);
            continue;
        }
        if (record->relativePath.isEmpty()) {
            if (storedName.isEmpty())
                storedName = calcBackupFilename(wantedDomain, wantedPath);
            if (record->fileID.compare(storedName, Qt::CaseInsensitive) == 0)
                found.append(record);
            continue;
        }
        const QString &path = record->relativePath;
        const bool plainMatch = path == wantedPath || path.startsWith(below);
        if (plainMatch) {
            found.append(record);
            continue;
        }
        const QString canonical = canonicalName(path);
        if (canonical == wantedPath || canonical.startsWith(below))
            found.append(record);
    }
    return found;
}
