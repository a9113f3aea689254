// SPDX-License-Identifier: Apache-2.0
// Key material for test backups: key bag blobs with class keys wrapped under a real PBKDF2
// passcode key, file key blobs (RFC 3394 and Curve25519), AES-256-CBC encrypted contents and the
// oldest layout's "AuthData" and encrypted content format. OpenSSL only, none of the library.
#ifndef VELDRANE_TESTING_KEYS_H
#define VELDRANE_TESTING_KEYS_H

#include <QByteArray>
#include <QString>
#include <QVector>

// randomBytes and writeBytes, used with these helpers throughout.
#include "backupwriter.h"

namespace vtest {

// Primitives. Each aborts the program when OpenSSL fails, since a fixture that could not be made
// must not let a test pass.
QByteArray pbkdf2Sha1(const QByteArray &password, const QByteArray &salt, int iterations, int length = 32);
QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations, int length = 32);
QByteArray sha1(const QByteArray &data);
QByteArray sha256(const QByteArray &data);
// RFC 3394 wrap with the default IV; the AES size follows kek.
QByteArray aesWrap(const QByteArray &key, const QByteArray &kek);
QByteArray x25519PublicKey(const QByteArray &privateKey);
QByteArray x25519Shared(const QByteArray &privateKey, const QByteArray &peerPublicKey);

// One key bag entry: 4-byte tag, 32-bit big-endian length, value.
QByteArray tagEntry(const char *tag, const QByteArray &value);
QByteArray tagInt(const char *tag, quint32 value);

struct ClassKeySpec {
    quint32 protectionClass = 0; // the CLAS value as written
    quint32 wrap = 2;            // 2: wrapped with the passcode key, 0: stored plain
    quint32 keyType = 0;         // 1: Curve25519 key pair
    QByteArray key;              // the class key (private key for KTYP 1); random 32 bytes if empty
    QByteArray publicKey;        // PBKY; for KTYP 1 computed from key when empty
    QByteArray uuid;             // random 16 bytes if empty
    QByteArray wrappedKey;       // WPKY; computed from key and wrap when empty
};

struct KeybagSpec {
    quint32 version = 4;
    quint32 type = 1;
    quint32 wrap = 1;
    QByteArray salt;             // random 20 bytes if empty
    quint32 iterations = 10;
    quint32 dpIterations = 0;    // 0: no DPWT/DPIC/DPSL entries
    QByteArray dpSalt;           // random 20 bytes if empty and dpIterations set
    QString password;
    QVector<ClassKeySpec> classKeys;
    bool descending = false;     // write the class-key entries in descending class order
};

struct BuiltKeybag {
    QByteArray blob;
    QByteArray passcodeKey;
    QVector<ClassKeySpec> classKeys; // with every generated field filled in
    // The entry whose CLAS value is protectionClass; aborts when there is none.
    const ClassKeySpec &classKey(quint32 protectionClass) const;
};

// The blob in the stored order: VERS, TYPE, UUID, HMCK, WRAP, SALT, ITER, [DPWT, DPIC, DPSL], then
// per class key UUID, CLAS, WRAP, WPKY, KTYP, [PBKY].
BuiltKeybag buildKeybag(const KeybagSpec &params);

// File keys. wrapFileKey gives the 40-byte RFC 3394 form for a symmetric class and the 72-byte
// form (ephemeral public key, then the key wrapped under SHA-256(00000001 || X25519 shared ||
// ephemeral public || class public)) for a KTYP 1 class.
QByteArray wrapFileKey(const QByteArray &fileKey, const ClassKeySpec &classKey);
QByteArray wrapFileKeyCurve25519(const QByteArray &fileKey, const QByteArray &classPublicKey,
                                 const QByteArray &ephemeralPrivateKey = QByteArray());
// 4-byte little-endian class followed by the wrapped key.
QByteArray fileKeyBlob(quint32 protectionClass, const QByteArray &wrappedKey);

// AES-CBC with the AES size following key; iv empty means 16 zero bytes. pad adds PKCS#7 padding;
// without it plain must be a multiple of 16 bytes.
QByteArray aesCbcEncrypt(const QByteArray &plain, const QByteArray &key,
                         const QByteArray &iv = QByteArray(), bool pad = true);
// Streams source into target (AES-256-CBC, PKCS#7, zero IV) in constant memory; aborts on failure.
void encryptFile(const QString &source, const QString &target, const QByteArray &key);

// "AuthData": 8-byte salt, 16-byte IV, then AES-256-CBC under PBKDF2-HMAC-SHA1(password, salt,
// 2000, 32) of backupKey || SHA-1(backupKey) || 12 filler bytes (88 bytes in all). Salt and IV
// random when empty.
QByteArray legacyAuthData(const QString &password, const QByteArray &backupKey,
                          const QByteArray &salt = QByteArray(), const QByteArray &iv = QByteArray());
// The oldest layout's encrypted content: 00 42 01 00, IV, the 48-byte block of fileKey and 16
// filler bytes encrypted under backupKey from IV, then the content under fileKey from the same IV
// with PKCS#7 padding. IV random when empty.
QByteArray legacyEncrypt(const QByteArray &plain, const QByteArray &backupKey, const QByteArray &fileKey,
                         const QByteArray &iv = QByteArray());
void legacyEncryptFile(const QString &source, const QString &target, const QByteArray &backupKey,
                       const QByteArray &fileKey, const QByteArray &iv = QByteArray());

} // namespace vtest

#endif
