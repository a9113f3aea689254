// The key-bag unlock of the Manifest.mbdb and Manifest.db layouts.
#include "crypto/backupkeybag.h"

#include "crypto/keybag.h"
#include "veldrane.h"

bool unlockBackupKeybag(std::unique_ptr<Keybag> &keybag, const MBInfo &info, const QString &password,
                        Logger *logger)
{
    if (!info.isEncrypted || info.backupKeyBag.isEmpty())
        return false;
    keybag.reset(new Keybag);
    if (!keybag->parse(info.backupKeyBag, QByteArray())) {
        logger->log("Backup Keybag invalid");
        return false;
    }
    return keybag->unlock(password);
}
