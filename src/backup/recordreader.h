// SPDX-License-Identifier: Apache-2.0
// The in-memory read of one record's content that every layout provides behind
// MobileBackup::readFileData, outside the public class so that its virtual table stays as it is.
#ifndef VELDRANE_RECORDREADER_H
#define VELDRANE_RECORDREADER_H

#include <QByteArray>
#include <QString>

class RecordReader {
public:
    // The contract of MobileBackup::readFileData.
    virtual bool readRecordData(const QString &fileID, qint64 maxSize, QByteArray &out) = 0;

protected:
    ~RecordReader() = default;
};

#endif
