// SPDX-License-Identifier: Apache-2.0
// Clearing the wrapped per-file keys of a decrypted copy's "Manifest.mbdb", so that readers take
// its stored files, which are plain by now, as they are.
#ifndef VELDRANE_PLAINMBDB_H
#define VELDRANE_PLAINMBDB_H

#include "backup/plainoutput.h"

// Rewrites path with every record's encryption key empty and every other byte as it was. The file
// is replaced whole or not at all.
FileListRewrite clearMbdbKeys(const QString &path);

#endif
