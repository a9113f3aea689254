// SPDX-License-Identifier: Apache-2.0
// The per-file key unwraps of one thread over an unlocked key bag that it only reads: the RFC 3394
// context of each symmetric class key and the X25519 key of each Curve25519 class key are set up
// at the class's first file and serve all its other files.
#ifndef VELDRANE_FILEKEYS_H
#define VELDRANE_FILEKEYS_H

#include "crypto/aes.h"
#include "crypto/x25519.h"

#include <QByteArray>

#include <memory>

class Keybag;

class FileKeys {
public:
    // bag may be null (no key for any file); it must outlive this object and stay unchanged.
    explicit FileKeys(const Keybag *bag);
    FileKeys(const FileKeys &) = delete;
    FileKeys &operator=(const FileKeys &) = delete;
    ~FileKeys();

    // The 32-byte file key wrapped in wrapped (a key blob without its 4-byte class) under the
    // class key of protectionClass (its low four bits); empty when the class has no key or the
    // unwrap fails. The same result as Keybag::unwrapFileKey.
    QByteArray unwrap(int protectionClass, const QByteArray &wrapped);

private:
    struct Slot {
        std::unique_ptr<AesUnwrapper> unwrapper;
        std::unique_ptr<X25519Key> curve;
        bool unwrapperTried = false;
        bool curveTried = false;
    };

    const Keybag *bag;
    Slot classSlots[16];
};

// The key blob's class: its first four bytes, little-endian. The blob must hold at least four.
int keyBlobClass(const QByteArray &keyBlob);

#endif
