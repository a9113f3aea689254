// SPDX-License-Identifier: Apache-2.0
// Clearing the wrapped per-file keys from the metadata archives of a decrypted copy's
// "Manifest.db", so that readers take its stored files, which are plain by now, as they are.
#ifndef VELDRANE_PLAINMANIFESTDB_H
#define VELDRANE_PLAINMANIFESTDB_H

#include "backup/plainoutput.h"

// Removes "EncryptionKey" from the root object of every Files row's archive, in one transaction,
// and closes the database so that no "-wal" or "-shm" is left beside it.
FileListRewrite clearManifestDbKeys(const QString &path);

#endif
