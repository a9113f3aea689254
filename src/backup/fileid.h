// SPDX-License-Identifier: Apache-2.0
// The one rule for fileIDs that come from a backup's own files: they become names inside the
// backup folder and the output folder, so they may hold nothing that could reach another folder.
#ifndef VELDRANE_FILEID_H
#define VELDRANE_FILEID_H

#include <QString>

// True for a non-empty name of ASCII letters, digits, '-' and '_' only.
bool isSafeFileID(const QString &fileID);

#endif
