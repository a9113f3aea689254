// Unwrapping of per-file keys with the unlocked class keys: RFC 3394 for symmetric classes, and
// for Curve25519 classes a key agreed with the file's ephemeral key through X25519 and SHA-256.
#include "keybag.h"

#include "aes.h"
#include "secure.h"
#include "x25519.h"

#include <cstring>

#include <openssl/evp.h>

QByteArray Keybag::unwrapFileKey(int protectionClass, const QByteArray &wrapped) const
{
    const int c = protectionClass & 0xF;
    const ClassKey *classKey = classKeys.value(c, nullptr);
    if (!classKey || classKey->key.isEmpty())
        return QByteArray();
    if (version >= 3 && classKey->keyType == 1 && wrapped.size() == 72)
        return unwrapCurve25519Key(c, wrapped);
    if (wrapped.size() != 40)
        return QByteArray();
    // A backup holds thousands of file keys per class: the key schedule is made once for them.
    if (!classKey->unwrapper || classKey->unwrapperKey != classKey->key) {
        wipeKey(classKey->unwrapperKey);
        classKey->unwrapper.reset(new AesUnwrapper);
        if (!classKey->unwrapper->init(classKey->key)) {
            classKey->unwrapper.reset();
            return QByteArray();
        }
        // Shares key's bytes: no second copy of the key, and wipeKey wipes them once.
        classKey->unwrapperKey = classKey->key;
    }
    return classKey->unwrapper->unwrap(wrapped);
}

QByteArray Keybag::unwrapCurve25519Key(int protectionClass, const QByteArray &wrapped) const
{
    const ClassKey *classKey = classKeys.value(protectionClass & 0xF, nullptr);
    if (!classKey || classKey->key.size() != 32 || wrapped.size() != 72)
        return QByteArray();
    const auto *ephemeral = reinterpret_cast<const unsigned char *>(wrapped.constData());

    // One-step KDF of NIST SP 800-56A: SHA-256(counter 1 || shared secret || other info), the
    // other info being the ephemeral key followed by the class public key.
    // Sized once, so that no reallocation leaves a copy of the shared secret behind.
    QByteArray kdfInput(4 + 32 + 32 + classKey->publicKey.size(), '\0');
    auto *input = reinterpret_cast<unsigned char *>(kdfInput.data());
    input[3] = 1;
    if (!x25519(input + 4, reinterpret_cast<const unsigned char *>(classKey->key.constData()),
                ephemeral)) {
        wipeKey(kdfInput);
        return QByteArray();
    }
    std::memcpy(input + 36, ephemeral, 32);
    if (!classKey->publicKey.isEmpty())
        std::memcpy(input + 68, classKey->publicKey.constData(),
                    static_cast<size_t>(classKey->publicKey.size()));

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
