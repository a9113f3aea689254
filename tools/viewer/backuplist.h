// Where the desktop backup software keeps device backups on each system, for the viewer's start
// page: the folders whose subfolders are backups.
#ifndef VELDRANE_VIEWER_BACKUPLIST_H
#define VELDRANE_VIEWER_BACKUPLIST_H

#include <QStringList>

namespace viewer {

// The usual backup folders of this system that exist; none on Linux.
QStringList defaultBackupLocations();

} // namespace viewer

#endif
