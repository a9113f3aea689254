// The key-bag unlock of the Manifest.mbdb and Manifest.db layouts.
#include "crypto/backupkeybag.h"

#include "crypto/keybag.h"
#include "veldrane.h"

bool unlockBackupKeybag(std::unique_ptr<Keybag> &keybag, const MBInfo &info, const QString &password,
                        Logger *logger)
{
    if (!info.isEncrypted)
        return false;
    if (info.backupKeyBag.isEmpty()) {
        logger->log("Backup Keybag missing");
        return false;
    }
    keybag.reset(new Keybag);
    if (!keybag->parse(info.backupKeyBag, QByteArray())) {
        logger->log("Backup Keybag invalid");
        return false;
    }
    if (!keybag->roundsWithinLimits()) {
        logger->log("Backup Keybag asks for too many rounds: ITER %u, DPIC %u (at most %u and %u)",
                    quint32(keybag->iterations), quint32(keybag->dpIterations), kMaxKeybagIterations,
                    kMaxKeybagDpIterations);
        return false;
    }
    return keybag->unlock(password);
}
