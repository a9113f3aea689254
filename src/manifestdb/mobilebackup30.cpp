// The backup variant of this layout (operations being built).
#include "manifestdb/mobilebackup30.h"

bool MobileBackup30::unlock(const QString &)
{
    return false;
}

bool MobileBackup30::decryptTo(const QString &folder, DecryptProgress *progress)
{
    QDir out;
    if (!checkOutputFolder(folder, out))
        return false;
    return decryptRecords(out, progress, true) > 0;
}

QString MobileBackup30::storedFilePath(const QString &name) const
{
    return backupDir.absoluteFilePath(name);
}

bool MobileBackup30::loadFileList()
{
    return true;
}

QString MobileBackup30::formatName() const
{
    return QStringLiteral("MobileBackup 30");
}

bool MobileBackup30::decryptFileTo(MBFile30 &, const QDir &, QString &)
{
    return false;
}
