// SPDX-License-Identifier: Apache-2.0
// Reading "Manifest.plist", which the load and the Manifest.db unlock both need.
#ifndef VELDRANE_MANIFESTPLIST_H
#define VELDRANE_MANIFESTPLIST_H

#include "backup/plist.h"

#include <QDir>

class Logger;

// The parsed "Manifest.plist" of dir, or null after logging "Manifest.plist not exists",
// "Manifest.plist read fail" (unreadable or empty) or "Manifest.plist parse fail".
PlistPtr readManifestPlist(const QDir &dir, Logger *logger);

#endif
