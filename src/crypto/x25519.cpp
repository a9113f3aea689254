// SPDX-License-Identifier: Apache-2.0
// X25519 on OpenSSL's EVP_PKEY_X25519. OpenSSL refuses to hand out an all-zero shared secret (a
// low-order peer point); the backup format uses whatever the function yields, so that case is
// recognised and returned as zeros.
#include "x25519.h"

#include <cstring>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/proverr.h>

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// The provider's derive reports exactly this reason when the computed secret is all zeros.
bool lastErrorIsZeroSecret()
{
    const unsigned long error = ERR_peek_last_error();
    return ERR_GET_LIB(error) == ERR_LIB_PROV
        && ERR_GET_REASON(error) == PROV_R_FAILED_DURING_DERIVATION;
}

} // namespace

namespace {

// The agreement of priv with the peer point u, with the zero-secret case recognised.
bool derive(EVP_PKEY *priv, unsigned char out[32], const unsigned char u[32])
{
    std::unique_ptr<EVP_PKEY, PkeyFree> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u, 32));
    if (!peer)
        return false;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(priv, nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1
        || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        return false;
    size_t length = 32;
    if (EVP_PKEY_derive(ctx.get(), out, &length) == 1) {
        ERR_clear_error();
        return length == 32;
    }
    const bool zeroSecret = lastErrorIsZeroSecret();
    ERR_clear_error();
    if (!zeroSecret)
        return false;
    std::memset(out, 0, 32);
    return true;
}

} // namespace

bool x25519(unsigned char out[32], const unsigned char scalar[32], const unsigned char u[32])
{
    ERR_clear_error();
    std::unique_ptr<EVP_PKEY, PkeyFree> priv(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar, 32));
    return priv && derive(priv.get(), out, u);
}

bool X25519Key::init(const unsigned char scalar[32])
{
    ERR_clear_error();
    key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar, 32));
    return key != nullptr;
}

bool X25519Key::agree(unsigned char out[32], const unsigned char u[32]) const
{
    ERR_clear_error();
    return key && derive(key.get(), out, u);
}
