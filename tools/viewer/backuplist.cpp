// The usual places: "MobileSync/Backup" below the user's application data on macOS, and on
// Windows below the roaming application data or, for the store version, the user's profile.
#include "backuplist.h"

#include <QDir>
#include <QFileInfo>

namespace viewer {

QStringList defaultBackupLocations()
{
    QStringList candidates;
#if defined(Q_OS_MACOS)
    candidates << QDir::homePath() + QStringLiteral("/Library/Application Support/MobileSync/Backup");
#elif defined(Q_OS_WIN)
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString profile = qEnvironmentVariable("USERPROFILE");
    if (!appData.isEmpty())
        candidates << appData + QStringLiteral("/Apple Computer/MobileSync/Backup");
    if (!profile.isEmpty())
        candidates << profile + QStringLiteral("/Apple/MobileSync/Backup");
#endif
    QStringList existing;
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isDir())
            existing << QDir::cleanPath(candidate);
    }
    return existing;
}

} // namespace viewer
