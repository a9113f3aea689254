// SPDX-License-Identifier: Apache-2.0
// The file record of the per-file metadata layout: the shared record plus what its ".mdinfo" says,
// and the stem under which the folder scan found the record's pair.
#ifndef VELDRANE_MBFILE10_H
#define VELDRANE_MBFILE10_H

#include "veldrane.h"

struct MBFile10 : MBFile {
    bool encrypted = false;
    QString authVersion;
    QString storageVersion;
    QString mdinfoVersion;
    // The ".mdinfo" entry's name without its suffix, in the letter case it is stored in. Both
    // files of the pair are opened, and written out, under this stem: fileID is lower case and
    // would miss an upper-case stored name on a case-sensitive file system.
    QString stem;
    // The pair's file names as stored: the ".mdinfo" entry as the scan found it (its suffix in
    // its own letter case, ".MDINFO" too) and the ".mddata" beside it.
    QString infoName;
    QString dataName;
};

#endif
