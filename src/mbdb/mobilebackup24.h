// The backup variant of this layout.
#ifndef VELDRANE_MOBILEBACKUP24_H
#define VELDRANE_MOBILEBACKUP24_H

#include "backup/layoutbackup.h"
#include "mbdb/mbfile24.h"

class MobileBackup24 : public LayoutBackup<MBFile24> {
public:
    MobileBackup24() = default;
    ~MobileBackup24() override = default;

    bool unlock(const QString &password) override;
    bool decryptTo(const QString &folder, DecryptProgress *progress) override;
    QString storedFilePath(const QString &name) const override;
    bool loadFileList() override;
    virtual QString formatName() const;

protected:
    bool decryptFileTo(MBFile24 &record, const QDir &out, QString &outPath) override;
};

#endif
