// SPDX-License-Identifier: Apache-2.0
// Recognising which of the three layouts a backup folder holds.
#ifndef VELDRANE_DETECT_H
#define VELDRANE_DETECT_H

#include <QString>

class Logger;
class MobileBackup;

// "Status.plist" "Version" times ten (2.4 gives 24, 3.0 gives 30); -1 when the file is missing,
// empty or not a property list; 0 when "Version" is missing or not a number (iOS 3 writes none);
// kVersionOutOfRange for a number beyond the range of an int ("1e10", "inf", "nan"), which names
// no layout: the manifest files decide.
constexpr int kVersionOutOfRange = -2;
int readStatusVersion(const QString &folder);
// A new, empty variant for the layout of folder, or null. Logs "db file: %s" for each file of the
// folder with a suffix and "recognized as: %s" when logger is given and a layout was recognised.
MobileBackup *detectLayout(const QString &folder, Logger *logger);

#endif
