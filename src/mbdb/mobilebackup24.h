// SPDX-License-Identifier: Apache-2.0
// The backup variant whose file list is "Manifest.mbdb" and whose stored files lie flat in the
// backup folder under their fileID; unlocked with the key bag of "Manifest.plist".
#ifndef VELDRANE_MOBILEBACKUP24_H
#define VELDRANE_MOBILEBACKUP24_H

#include "backup/layoutbackup.h"
#include "mbdb/mbfile24.h"

#include <memory>

class Keybag;

class MobileBackup24 : public LayoutBackup<MBFile24> {
public:
    MobileBackup24();
    ~MobileBackup24() override;

    bool unlock(const QString &password) override;
    bool decryptTo(const QString &folder, DecryptProgress *progress) override;
    QString storedFilePath(const QString &name) const override;
    bool loadFileList() override;
    QString formatName() const override;
    QByteArray derivedKey() const override;
    bool unlockWithKey(const QByteArray &key) override;

protected:
    RecordResult decryptFileTo(MBFile24 &record, const QDir &out, QString &outPath, RecordContext &context) override;
    RecordResult writeContent(MBFile24 &record, const TargetFile &target, RecordContext &context) override;
    RecordContext *makeRecordContext() const override;
    bool readStoredData(MBFile24 &record, qint64 maxSize, QByteArray &out) override;

private:
    // Made by the last unlock that got as far as parsing; none before the first.
    std::unique_ptr<Keybag> keybag;
};

#endif
