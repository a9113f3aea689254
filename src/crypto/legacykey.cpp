// SPDX-License-Identifier: Apache-2.0
// The oldest layout's password check: PBKDF2-HMAC-SHA1 of the password opens the backup key in
// "AuthData", and the SHA-1 digest stored beside it tells whether the password was right.
#include "legacykey.h"

#include "aes.h"
#include "kdf.h"
#include "secure.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

constexpr int kSaltSize = 8;
constexpr int kIvSize = 16;
constexpr int kHeaderSize = kSaltSize + kIvSize;
// The key and its digest end at byte 52 of the encrypted block, inside its fourth whole block.
constexpr int kMinimumSize = kHeaderSize + 64;
constexpr int kIterations = kLegacyAuthIterations;

} // namespace

QByteArray legacyDerivedKey(const QByteArray &authData, const QString &password)
{
    if (authData.size() < kMinimumSize)
        return QByteArray();
    const QByteArray salt = authData.left(kSaltSize);
    QByteArray pass = password.toUtf8();
    QByteArray derived;
    const bool derivedOk = pbkdf2Sha1(pass, salt, kIterations, 32, derived);
    wipeKey(pass);
    if (!derivedOk)
        wipeKey(derived);
    return derived;
}

QByteArray legacyBackupKeyFromDerived(const QByteArray &authData, const QByteArray &derived)
{
    if (authData.size() < kMinimumSize || derived.size() != 32)
        return QByteArray();
    unsigned char iv[kIvSize];
    std::memcpy(iv, authData.constData() + kSaltSize, kIvSize);
    QByteArray block = authData.mid(kHeaderSize);
    const bool decrypted = aesCbcDecrypt(block, derived, iv);
    QByteArray key;
    if (decrypted) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (EVP_Digest(block.constData(), 32, digest, &digestLength, EVP_sha1(), nullptr) == 1
            && digestLength == 20 && CRYPTO_memcmp(digest, block.constData() + 32, 20) == 0)
            key = block.left(32);
        OPENSSL_cleanse(digest, sizeof digest);
    }
    wipeKey(block);
    return key;
}

QByteArray legacyBackupKey(const QByteArray &authData, const QString &password)
{
    QByteArray derived = legacyDerivedKey(authData, password);
    if (derived.isEmpty())
        return QByteArray();
    const QByteArray key = legacyBackupKeyFromDerived(authData, derived);
    wipeKey(derived);
    return key;
}

QByteArray legacyAuthDigest(const QByteArray &authData)
{
    if (authData.size() < kMinimumSize)
        return QByteArray();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(authData.constData(), kHeaderSize, digest, &length, EVP_sha256(), nullptr) != 1 ||
        length != 32)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), 32);
}
