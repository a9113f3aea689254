// X25519 (RFC 7748) through OpenSSL's EVP_PKEY_X25519.
#ifndef VELDRANE_X25519_H
#define VELDRANE_X25519_H

// out = X25519(scalar, u), all 32 bytes; the scalar is clamped and the top bit of u ignored. An
// all-zero result is returned as it is. False only when OpenSSL fails.
bool x25519(unsigned char out[32], const unsigned char scalar[32], const unsigned char u[32]);

#endif
