// SPDX-License-Identifier: Apache-2.0
// Unwrapping of per-file keys with the unlocked class keys: RFC 3394 for symmetric classes, and
// for Curve25519 classes a key agreed with the file's ephemeral key through X25519 and SHA-256.
#include "crypto/filekeys.h"

#include "crypto/keybag.h"
#include "crypto/secure.h"

#include <cstring>

#include <openssl/evp.h>

int keyBlobClass(const QByteArray &keyBlob)
{
    const auto *b = reinterpret_cast<const unsigned char *>(keyBlob.constData());
    return static_cast<qint32>(quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16)
                               | (quint32(b[3]) << 24));
}

FileKeys::FileKeys(const Keybag *keybag) : bag(keybag) {}

FileKeys::~FileKeys() = default;

namespace {

// One-step KDF of NIST SP 800-56A: SHA-256(counter 1 || shared secret || other info), the other
// info being the ephemeral key followed by the class public key; the file key is unwrapped under
// the result.
QByteArray curveFileKey(const ClassKey &classKey, const X25519Key &curve, const QByteArray &wrapped)
{
    const auto *ephemeral = reinterpret_cast<const unsigned char *>(wrapped.constData());
    // Sized once, so that no reallocation leaves a copy of the shared secret behind.
    QByteArray kdfInput(4 + 32 + 32 + classKey.publicKey.size(), '\0');
    auto *input = reinterpret_cast<unsigned char *>(kdfInput.data());
    input[3] = 1;
    if (!curve.agree(input + 4, ephemeral)) {
        wipeKey(kdfInput);
        return QByteArray();
    }
    std::memcpy(input + 36, ephemeral, 32);
    if (!classKey.publicKey.isEmpty())
        std::memcpy(input + 68, classKey.publicKey.constData(),
                    static_cast<size_t>(classKey.publicKey.size()));

    QByteArray kek(32, '\0');
    unsigned int kekLength = 0;
    const bool hashed = EVP_Digest(kdfInput.constData(), static_cast<size_t>(kdfInput.size()),
                                   reinterpret_cast<unsigned char *>(kek.data()), &kekLength,
                                   EVP_sha256(), nullptr)
        == 1;
    wipeKey(kdfInput);
    QByteArray fileKey;
    if (hashed && kekLength == 32)
        fileKey = aesUnwrap(wrapped.mid(32, 40), kek);
    wipeKey(kek);
    return fileKey;
}

} // namespace

QByteArray FileKeys::unwrap(int protectionClass, const QByteArray &wrapped)
{
    const int c = protectionClass & 0xF;
    const ClassKey *classKey = bag ? bag->classKeys.value(c, nullptr) : nullptr;
    if (!classKey || classKey->key.isEmpty())
        return QByteArray();
    // A backup holds thousands of file keys per class: each key set-up is made once for them.
    Slot &slot = classSlots[c];
    if (bag->version >= 3 && classKey->keyType == 1 && wrapped.size() == 72) {
        if (!slot.curveTried) {
            slot.curveTried = true;
            std::unique_ptr<X25519Key> curve(new X25519Key);
            if (classKey->key.size() == 32
                && curve->init(reinterpret_cast<const unsigned char *>(classKey->key.constData())))
                slot.curve = std::move(curve);
        }
        return slot.curve ? curveFileKey(*classKey, *slot.curve, wrapped) : QByteArray();
    }
    if (wrapped.size() != 40)
        return QByteArray();
    if (!slot.unwrapperTried) {
        slot.unwrapperTried = true;
        std::unique_ptr<AesUnwrapper> unwrapper(new AesUnwrapper);
        if (unwrapper->init(classKey->key))
            slot.unwrapper = std::move(unwrapper);
    }
    return slot.unwrapper ? slot.unwrapper->unwrap(wrapped) : QByteArray();
}

QByteArray Keybag::unwrapFileKey(int protectionClass, const QByteArray &wrapped) const
{
    FileKeys keys(this);
    return keys.unwrap(protectionClass, wrapped);
}

QByteArray Keybag::unwrapCurve25519Key(int protectionClass, const QByteArray &wrapped) const
{
    const ClassKey *classKey = classKeys.value(protectionClass & 0xF, nullptr);
    if (!classKey || classKey->key.size() != 32 || wrapped.size() != 72)
        return QByteArray();
    X25519Key curve;
    if (!curve.init(reinterpret_cast<const unsigned char *>(classKey->key.constData())))
        return QByteArray();
    return curveFileKey(*classKey, curve, wrapped);
}
