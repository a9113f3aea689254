// SPDX-License-Identifier: Apache-2.0
// The oldest layout's password check: "AuthData" holds a salt, an IV and the backup key with its
// SHA-1 digest, encrypted under a key derived from the password.
#ifndef VELDRANE_LEGACYKEY_H
#define VELDRANE_LEGACYKEY_H

#include <QByteArray>
#include <QString>

// The 32-byte backup key when the password is right, otherwise empty (also for authData shorter
// than 88 bytes).
// The PBKDF2-HMAC-SHA1 rounds of the password check.
constexpr int kLegacyAuthIterations = 2000;

QByteArray legacyBackupKey(const QByteArray &authData, const QString &password);
// The two steps of legacyBackupKey: the 32-byte PBKDF2 output of the password (empty for short
// authData), and the backup key it opens (empty when the stored digest does not match).
QByteArray legacyDerivedKey(const QByteArray &authData, const QString &password);
QByteArray legacyBackupKeyFromDerived(const QByteArray &authData, const QByteArray &derived);
// SHA-256 of "AuthData"'s salt and IV, which a new password replaces.
QByteArray legacyAuthDigest(const QByteArray &authData);

#endif
