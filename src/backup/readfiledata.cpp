// SPDX-License-Identifier: Apache-2.0
// MobileBackup::readFileData: hands the call to the layout's record reader; every variant made
// by the factory is one.
#include "veldrane.h"

#include "backup/recordreader.h"

bool MobileBackup::readFileData(const QString &fileID, qint64 maxSize, QByteArray &out)
{
    out.clear();
    auto *reader = dynamic_cast<RecordReader *>(this);
    return reader && reader->readRecordData(fileID, maxSize, out);
}
