// SPDX-License-Identifier: Apache-2.0
// The state and options that every layout of MobileBackup shares, kept out of the public header:
// the backup folder's identity taken at load, and the settings a host makes before a run.
#ifndef VELDRANE_MOBILEBACKUPPRIVATE_H
#define VELDRANE_MOBILEBACKUPPRIVATE_H

#include "veldrane.h"

#include "backup/folderidentity.h"

#include <QList>

struct MobileBackup::Private {
    // The backup folder as the file system knows it, taken by loadFromPath.
    FolderIdentity identity;
    // setPlainOutput: decryptTo rewrites its output into a backup that opens without a password.
    bool plainOutput = false;
    // setThreads: worker threads of decryptTo; 1 starts none.
    int threads = 1;
    // setRecordCallback.
    RecordCallback recordCallback = nullptr;
    void *recordUserData = nullptr;
    // setOverwrite.
    bool overwrite = true;

    void report(const MBFile *record, RecordResult result, const QString &outPath) const
    {
        if (recordCallback)
            recordCallback(record, result, outPath, recordUserData);
    }
    // The items that are not records of the layout (the folders and links of Manifest.db), in
    // the order of the file list; entryAt gives them after the records.
    QList<MBFile> otherEntries;
};

#endif
