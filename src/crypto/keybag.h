// SPDX-License-Identifier: Apache-2.0
// The backup key bag: its tagged blob, the password unlock of its class keys and the unwrapping
// of per-file keys (symmetric and Curve25519 classes).
#ifndef VELDRANE_KEYBAG_H
#define VELDRANE_KEYBAG_H

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>

enum : int { WRAP_DEVICE = 1, WRAP_PASSCODE = 2 };
enum : int { KEYBAG_BACKUP = 1, KEYBAG_OTA = 3 };

// The most PBKDF2 rounds an unlock derives with. Devices write ITER 10,000 and DPIC 10,000,000;
// the limits leave a margin of 100x and 10x, and a key bag asking for more is refused before any
// derivation, so that a hostile key bag cannot hold an unlock for many minutes.
constexpr quint32 kMaxKeybagIterations = 1000000;
constexpr quint32 kMaxKeybagDpIterations = 100000000;

struct ClassKey {
    ClassKey();
    ClassKey(const ClassKey &) = delete;
    ClassKey &operator=(const ClassKey &) = delete;
    ~ClassKey();
    QByteArray uuid;
    int protectionClass = 0;
    int wrap = 0;
    int keyType = 0;
    QByteArray wrappedKey;
    QByteArray publicKey;
    QByteArray key; // unwrapped by Keybag::unlock
};

class Keybag {
public:
    Keybag() = default;
    Keybag(const Keybag &) = delete;
    Keybag &operator=(const Keybag &) = delete;
    ~Keybag();

    // Reads blob (entries of tag, big-endian length, value); true when at least one class key was
    // found. Entries past a length that overruns the blob are not read.
    bool parse(const QByteArray &blob, const QByteArray &deviceKey);
    void clearClassKeys();
    // Derives the passcode key (PBKDF2-HMAC-SHA256 when DPIC is set, then PBKDF2-HMAC-SHA1) and
    // unwraps the class keys. False for a wrong password (silently) or a key bag of another type.
    // Also false, without deriving anything, when roundsWithinLimits() is false.
    bool unlock(const QString &password);
    // Whether ITER and DPIC, read as unsigned 32-bit counts, are within kMaxKeybagIterations and
    // kMaxKeybagDpIterations.
    bool roundsWithinLimits() const;
    // Unwraps the class keys with a passcode key; on success the key is kept (passcodeKey below),
    // so that a host can save it and unlock later without the password.
    bool unwrapClassKeys(const QByteArray &passcodeKey);
    // SHA-256 over the key bag's UUID, salts and round counts: the same for every unlock of this
    // key bag, different once the password was changed (the device writes a new key bag then).
    QByteArray saltDigest() const;
    // The 32-byte file key wrapped in wrapped (a key blob without its 4-byte class); empty when
    // the class has no key or the unwrap fails. Sets up the class key's cipher for this one call:
    // a run over many files unwraps through a FileKeys of its own instead. The key bag is only
    // read, so threads may call these at once.
    QByteArray unwrapFileKey(int protectionClass, const QByteArray &wrapped) const;
    QByteArray unwrapCurve25519Key(int protectionClass, const QByteArray &wrapped) const;

    QMap<int, ClassKey *> classKeys;
    QByteArray deviceKey;
    int version = 0;
    int type = 0;
    QByteArray hmck;
    int wrap = 0;
    QByteArray salt;
    int iterations = 0;
    int dpwt = 0;
    int dpIterations = 0;
    QByteArray dpSalt;
    QByteArray uuid;
    // The output of the two PBKDF2 steps of the last successful unlock; wiped with the key bag.
    QByteArray passcodeKey;
};

#endif
