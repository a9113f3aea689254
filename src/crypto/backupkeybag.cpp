// SPDX-License-Identifier: Apache-2.0
// The key-bag unlock of the Manifest.mbdb and Manifest.db layouts.
#include "crypto/backupkeybag.h"

#include "crypto/keybag.h"
#include "crypto/savedkey.h"
#include "veldrane.h"

namespace {

// A fresh key bag from the backup's "BackupKeyBag"; false with its message when there is none
// or it holds no class key.
bool parseBackupKeybag(std::unique_ptr<Keybag> &keybag, const MBInfo &info, Logger *logger)
{
    if (!info.isEncrypted)
        return false;
    if (info.backupKeyBag.isEmpty()) {
        logger->log("Backup Keybag missing");
        return false;
    }
    // Destroys the bag the caller held before the new blob has proved readable, so no pointer into
    // the old one may be kept across an unlock attempt.
    keybag.reset(new Keybag);
    if (!keybag->parse(info.backupKeyBag, QByteArray())) {
        logger->log("Backup Keybag invalid");
        return false;
    }
    return true;
}

} // namespace

bool unlockBackupKeybagWithKey(std::unique_ptr<Keybag> &keybag, const MBInfo &info, const SavedKey &saved,
                               Logger *logger)
{
    // The kind is tested first, so a saved key of another kind leaves keybag untouched and logs
    // nothing.
    if (saved.kind != SavedKey::KeybagKey || !parseBackupKeybag(keybag, info, logger))
        return false;
    // The digest comes from the parsed bag, so this test has to follow the parse; on a mismatch
    // the new bag stays in place, still locked.
    if (saved.tie != keybag->saltDigest())
        return false;
    // No password is stretched on this path, so the round limits are not consulted.
    return keybag->unwrapClassKeys(saved.key);
}

QByteArray savedKeybagKey(const Keybag *keybag, const QByteArray &metaKey)
{
    if (!keybag || keybag->passcodeKey.isEmpty())
        return QByteArray();
    SavedKey saved;
    saved.kind = SavedKey::KeybagKey;
    saved.tie = keybag->saltDigest();
    // Pointer and length force a deep copy; plain assignment would share the bag's buffer.
    saved.key = QByteArray(keybag->passcodeKey.constData(), keybag->passcodeKey.size());
    if (!metaKey.isEmpty())
        saved.metaKey = QByteArray(metaKey.constData(), metaKey.size());
    return encodeSavedKey(saved);
}

bool unlockBackupKeybag(std::unique_ptr<Keybag> &keybag, const MBInfo &info, const QString &password,
                        Logger *logger)
{
    if (!parseBackupKeybag(keybag, info, logger))
        return false;
    // Must precede unlock: the counts come from the backup itself and set how long the derivation
    // runs.
    if (!keybag->roundsWithinLimits()) {
        logger->log("Backup Keybag asks for too many rounds: ITER %u, DPIC %u (at most %u and %u)",
                    quint32(keybag->iterations), quint32(keybag->dpIterations), kMaxKeybagIterations,
                    kMaxKeybagDpIterations);
        return false;
    }
    return keybag->unlock(password);
}
