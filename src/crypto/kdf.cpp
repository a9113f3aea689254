// SPDX-License-Identifier: Apache-2.0
// PBKDF2-HMAC with SHA-1 and SHA-256 over Nettle's pbkdf2 and HMAC, which keep the inner and
// outer states, so that each round costs two compressions. The HMAC states, which stand for the
// password, are wiped after the derivation, as the derived bytes are by their users.
#include "kdf.h"

#include "secure.h"

#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>

#include <openssl/crypto.h>

namespace {

enum class Hash { Sha1, Sha256 };

bool pbkdf2(const QByteArray &input, const QByteArray &salt, int iterations, int length, Hash hash,
            QByteArray &out)
{
    wipeKey(out);
    if (length <= 0)
        return false;
    out = QByteArray(length, '\0');
    // Nettle asserts a count of at least 1; iteration counts come from the backup as they are.
    const unsigned count = iterations < 1 ? 1u : unsigned(iterations);
    const auto *key = reinterpret_cast<const uint8_t *>(input.constData());
    const auto *saltBytes = reinterpret_cast<const uint8_t *>(salt.constData());
    auto *dst = reinterpret_cast<uint8_t *>(out.data());
    // The same steps as Nettle's pbkdf2_hmac_sha1 / pbkdf2_hmac_sha256, with the context ours to wipe.
    if (hash == Hash::Sha1) {
        struct hmac_sha1_ctx ctx;
        hmac_sha1_set_key(&ctx, size_t(input.size()), key);
        PBKDF2(&ctx, hmac_sha1_update, hmac_sha1_digest, SHA1_DIGEST_SIZE, count, size_t(salt.size()),
               saltBytes, size_t(length), dst);
        OPENSSL_cleanse(&ctx, sizeof ctx);
    } else {
        struct hmac_sha256_ctx ctx;
        hmac_sha256_set_key(&ctx, size_t(input.size()), key);
        PBKDF2(&ctx, hmac_sha256_update, hmac_sha256_digest, SHA256_DIGEST_SIZE, count, size_t(salt.size()),
               saltBytes, size_t(length), dst);
        OPENSSL_cleanse(&ctx, sizeof ctx);
    }
    return true;
}

} // namespace

bool pbkdf2Sha1(const QByteArray &input, const QByteArray &salt, int iterations, int length, QByteArray &out)
{
    return pbkdf2(input, salt, iterations, length, Hash::Sha1, out);
}

bool pbkdf2Sha256(const QByteArray &input, const QByteArray &salt, int iterations, int length, QByteArray &out)
{
    return pbkdf2(input, salt, iterations, length, Hash::Sha256, out);
}
