// SPDX-License-Identifier: Apache-2.0
// The unlock shared by the two layouts with a key bag: a fresh key bag from the backup's
// "BackupKeyBag", parsed and unlocked with the password.
#ifndef VELDRANE_BACKUPKEYBAG_H
#define VELDRANE_BACKUPKEYBAG_H

#include <QString>
#include <memory>

class Keybag;
class Logger;
struct MBInfo;

// False without a message for an unencrypted backup; an encrypted one without key bag bytes logs
// "Backup Keybag missing" (keybag is left as it was in both cases). Otherwise keybag is replaced
// by a new key bag, which stays in place whatever follows; a blob without class keys logs "Backup
// Keybag invalid", one that asks for more PBKDF2 rounds than the limits of keybag.h logs "Backup
// Keybag asks for too many rounds: ...". True when the password unwrapped the class keys.
bool unlockBackupKeybag(std::unique_ptr<Keybag> &keybag, const MBInfo &info, const QString &password,
                        Logger *logger);

struct SavedKey;

// unlockBackupKeybag with a saved passcode key instead of the password: false, without a message,
// for a key of another kind or of another key bag (the tie differs) and for a key that does not
// unwrap the class keys.
bool unlockBackupKeybagWithKey(std::unique_ptr<Keybag> &keybag, const MBInfo &info, const SavedKey &saved,
                               Logger *logger);
// The encoded saved key of an unlocked key bag, with metaKey (empty or 16 bytes); empty when the
// key bag was not unlocked.
QByteArray savedKeybagKey(const Keybag *keybag, const QByteArray &metaKey);

#endif
