// The backup variant of this layout.
#ifndef VELDRANE_MOBILEBACKUP10_H
#define VELDRANE_MOBILEBACKUP10_H

#include "backup/layoutbackup.h"
#include "legacy/mbfile10.h"

class MobileBackup10 : public LayoutBackup<MBFile10> {
public:
    MobileBackup10() = default;
    ~MobileBackup10() override = default;

    bool unlock(const QString &password) override;
    bool decryptTo(const QString &folder, DecryptProgress *progress) override;
    QString storedFilePath(const QString &name) const override;
    bool loadFileList() override;
    virtual QString formatName() const;

protected:
    bool decryptFileTo(MBFile10 &record, const QDir &out, QString &outPath) override;
};

#endif
