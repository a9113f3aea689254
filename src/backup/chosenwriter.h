// SPDX-License-Identifier: Apache-2.0
// The writing of chosen records under host-given names that every layout provides behind
// MobileBackup::decryptFiles, outside the public class so that its virtual table stays as it is.
#ifndef VELDRANE_CHOSENWRITER_H
#define VELDRANE_CHOSENWRITER_H

#include "veldrane.h"

class ChosenWriter {
public:
    // The contract of MobileBackup::decryptFiles.
    virtual bool writeChosen(const QString &folder, const QVector<FileTarget> &files,
                             DecryptProgress *progress) = 0;

protected:
    ~ChosenWriter() = default;
};

#endif
