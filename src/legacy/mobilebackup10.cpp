// The backup variant of this layout (operations being built).
#include "legacy/mobilebackup10.h"

bool MobileBackup10::unlock(const QString &)
{
    return false;
}

bool MobileBackup10::decryptTo(const QString &folder, DecryptProgress *progress)
{
    QDir out;
    if (!checkOutputFolder(folder, out))
        return false;
    return decryptRecords(out, progress, true) > 0;
}

QString MobileBackup10::storedFilePath(const QString &name) const
{
    return backupDir.absoluteFilePath(name);
}

bool MobileBackup10::loadFileList()
{
    return true;
}

QString MobileBackup10::formatName() const
{
    return QStringLiteral("MobileBackup 10");
}

bool MobileBackup10::decryptFileTo(MBFile10 &, const QDir &, QString &)
{
    return false;
}
