// SPDX-License-Identifier: Apache-2.0
// The names under which a decryption writes a record, for hosts that check what a run wrote: the
// stored names, in the letter case the folder scan found them.
#include "veldrane.h"

#include "legacy/mobilebackup10.h"

QStringList MobileBackup::outputNames(const MBFile &record) const
{
    if (const auto *legacy = dynamic_cast<const MobileBackup10 *>(this))
        return legacy->pairNames(record.fileID);
    return {backupDir.relativeFilePath(storedFilePath(record.fileID))};
}
