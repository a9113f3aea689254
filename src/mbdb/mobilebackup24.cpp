// The backup variant of this layout (operations being built).
#include "mbdb/mobilebackup24.h"

bool MobileBackup24::unlock(const QString &)
{
    return false;
}

bool MobileBackup24::decryptTo(const QString &folder, DecryptProgress *progress)
{
    QDir out;
    if (!checkOutputFolder(folder, out))
        return false;
    return decryptRecords(out, progress, true) > 0;
}

QString MobileBackup24::storedFilePath(const QString &name) const
{
    return backupDir.absoluteFilePath(name);
}

bool MobileBackup24::loadFileList()
{
    return true;
}

QString MobileBackup24::formatName() const
{
    return QStringLiteral("MobileBackup 24");
}

bool MobileBackup24::decryptFileTo(MBFile24 &, const QDir &, QString &)
{
    return false;
}
