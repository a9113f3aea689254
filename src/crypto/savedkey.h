// SPDX-License-Identifier: Apache-2.0
// The bytes of MobileBackup::derivedKey(): the keys that the password derives, with a digest that
// ties them to the key bag (or "AuthData") they were derived for.
#ifndef VELDRANE_SAVEDKEY_H
#define VELDRANE_SAVEDKEY_H

#include <QByteArray>

// Layout of the bytes (all lengths fixed by the kind):
//   "VDK" and the version byte 1
//   kind: 1 = a key bag's passcode key, 2 = the oldest layout's "AuthData" key
//   32 bytes: the tie (SHA-256 of the key bag's UUID, salts and rounds, or of "AuthData"'s salt
//             and IV)
//   32 bytes: the key (output of PBKDF2)
//   1 byte: length of the Manifest.db metadata key (0 or 16), then that key
struct SavedKey {
    enum Kind : quint8 { KeybagKey = 1, AuthDataKey = 2 };

    SavedKey() = default;
    SavedKey(const SavedKey &) = delete;
    SavedKey &operator=(const SavedKey &) = delete;
    ~SavedKey();

    quint8 kind = 0;
    QByteArray tie;
    QByteArray key;
    QByteArray metaKey;
};

// Empty when a part has the wrong length.
QByteArray encodeSavedKey(const SavedKey &saved);
// False for bytes of another format, version or length.
bool decodeSavedKey(const QByteArray &bytes, SavedKey &saved);

#endif
