// Decryption of an encrypted "Manifest.db": the database is copied into a private temporary
// folder (owner access only) and decrypted there with the key wrapped in "ManifestKey", so that
// neither plain data nor any new file ever lands in the backup folder.
#include "manifestdb/mobilebackup30.h"

#include "backup/fileutil.h"
#include "backup/manifestplist.h"
#include "backup/plist.h"
#include "crypto/decryptcopy.h"
#include "crypto/keybag.h"

#include <QFile>

QTemporaryDir *MobileBackup30::privateDir()
{
    if (tempDir)
        return tempDir.get();
    std::unique_ptr<QTemporaryDir> dir(new QTemporaryDir);
    if (!dir->isValid())
        return nullptr;
    // mkdtemp already gives owner-only access; it is set again in case the platform differs.
    if (!QFile::setPermissions(dir->path(),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return nullptr;
    tempDir = std::move(dir);
    return tempDir.get();
}

void MobileBackup30::dropPrivateDir()
{
    // QTemporaryDir removes the folder with everything in it, SQLite's side files included.
    tempDir.reset();
}

bool MobileBackup30::readManifestKey(QByteArray &key)
{
    PlistPtr root = readManifestPlist(backupDir, logger);
    if (!root)
        return false;
    key = plistData(root.get(), "ManifestKey");
    return true;
}

bool MobileBackup30::decryptManifestDb()
{
    QByteArray key;
    if (!readManifestKey(key)) {
        logger->log("no key for encrypted Manifest.db");
        return false;
    }
    QTemporaryDir *dir = privateDir();
    const QString copy = dir ? dir->filePath(QStringLiteral("Manifest.db")) : QString();
    // The copy is decrypted on its way into the private folder, in one pass over the bytes.
    const CopyDecrypt decrypted = dir ? copyAndDecrypt(ownManifestDbPath(), copy, keybag.get(), key, logger, nullptr)
                                      : CopyDecrypt::CopyFailed;
    if (decrypted == CopyDecrypt::CopyFailed ||
        !QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        logger->log("create tmp Manifest fail");
        dropPrivateDir();
        return false;
    }
    if (decrypted == CopyDecrypt::DecryptFailed) {
        logger->log("decrypt Manifest fail");
        // A partly decrypted database is of no use and must not linger.
        dropPrivateDir();
        return false;
    }
    manifestDbPath = copy;
    if (readManifestDb(copy))
        return true;
    manifestDbPath = ownManifestDbPath();
    dropPrivateDir();
    return false;
}
