// SPDX-License-Identifier: Apache-2.0
// The file record of the Manifest.db layout: the shared fields, the row's metadata archive and the
// wrapped key of the stored file.
#ifndef VELDRANE_MBFILE30_H
#define VELDRANE_MBFILE30_H

#include "veldrane.h"

#include <QByteArray>

struct MBFile30 : MBFile {
    // The "file" column after Base64 unwrapping; replaced by the plain archive once decrypted.
    QByteArray metadata;
    // Key blob (4-byte little-endian class, then the wrapped key); empty for a plain stored file.
    QByteArray encryptionKey;
    // True while metadata is still encrypted with the password-derived key: the record's archive
    // fields are then unset, so its stored file cannot be decrypted.
    bool metadataEncrypted = false;
};

#endif
