// SPDX-License-Identifier: Apache-2.0
// The check of fileIDs read from a backup.
#include "backup/fileid.h"

bool isSafeFileID(const QString &fileID)
{
    if (fileID.isEmpty())
        return false;
    for (const QChar c : fileID) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}
