// SPDX-License-Identifier: Apache-2.0
// MobileBackup::decryptFiles: hands the call to the layout's writer of chosen records; every
// variant made by the factory is one.
#include "veldrane.h"

#include "backup/chosenwriter.h"

bool MobileBackup::decryptFiles(const QString &folder, const QVector<FileTarget> &files,
                                DecryptProgress *progress)
{
    auto *writer = dynamic_cast<ChosenWriter *>(this);
    return writer && writer->writeChosen(folder, files, progress);
}
