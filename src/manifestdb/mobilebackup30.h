// The backup variant of this layout.
#ifndef VELDRANE_MOBILEBACKUP30_H
#define VELDRANE_MOBILEBACKUP30_H

#include "backup/layoutbackup.h"
#include "manifestdb/mbfile30.h"

class MobileBackup30 : public LayoutBackup<MBFile30> {
public:
    MobileBackup30() = default;
    ~MobileBackup30() override = default;

    bool unlock(const QString &password) override;
    bool decryptTo(const QString &folder, DecryptProgress *progress) override;
    QString storedFilePath(const QString &name) const override;
    bool loadFileList() override;
    virtual QString formatName() const;

protected:
    bool decryptFileTo(MBFile30 &record, const QDir &out, QString &outPath) override;
};

#endif
