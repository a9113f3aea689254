// The oldest layout's password check: "AuthData" holds a salt, an IV and the backup key with its
// SHA-1 digest, encrypted under a key derived from the password.
#ifndef VELDRANE_LEGACYKEY_H
#define VELDRANE_LEGACYKEY_H

#include <QByteArray>
#include <QString>

// The 32-byte backup key when the password is right, otherwise empty (also for authData shorter
// than 88 bytes).
QByteArray legacyBackupKey(const QByteArray &authData, const QString &password);

#endif
