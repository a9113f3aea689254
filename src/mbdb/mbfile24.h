// SPDX-License-Identifier: Apache-2.0
// The file record of the Manifest.mbdb layout: the shared fields plus the stored digest, the
// wrapped content key and the record's named properties.
#ifndef VELDRANE_MBFILE24_H
#define VELDRANE_MBFILE24_H

#include "veldrane.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// One named property of a record; values are binary (a 16-byte UUID, for instance), not text.
struct MBProperty {
    QString name;
    QByteArray value;
};

struct MBFile24 : MBFile {
    QByteArray digest;
    // A key blob (4-byte little-endian class, then the wrapped key); empty for plain content.
    QByteArray encryptionKey;
    QVector<MBProperty> properties;
};

#endif
