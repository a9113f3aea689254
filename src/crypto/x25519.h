// SPDX-License-Identifier: Apache-2.0
// X25519 (RFC 7748) through OpenSSL's EVP_PKEY_X25519.
#ifndef VELDRANE_X25519_H
#define VELDRANE_X25519_H

#include <memory>

#include <openssl/evp.h>

// out = X25519(scalar, u), all 32 bytes; the scalar is clamped and the top bit of u ignored. An
// all-zero result is returned as it is. False only when OpenSSL fails.
bool x25519(unsigned char out[32], const unsigned char scalar[32], const unsigned char u[32]);

// One private scalar for many agreements: the key (whose set-up computes the public point, about
// half the cost of an agreement) is built once. Serves one thread.
class X25519Key {
public:
    // False when OpenSSL refuses the scalar.
    bool init(const unsigned char scalar[32]);
    // The same result as x25519(out, scalar, u); false also when init was not successful.
    bool agree(unsigned char out[32], const unsigned char u[32]) const;

private:
    struct PkeyFree {
        void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    };
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

#endif
