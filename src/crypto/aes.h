// SPDX-License-Identifier: Apache-2.0
// AES primitives on OpenSSL's EVP interface: RFC 3394 key unwrap and CBC decryption in place.
#ifndef VELDRANE_AES_H
#define VELDRANE_AES_H

#include <QByteArray>
#include <QtGlobal>

#include <memory>

#include <openssl/evp.h>

// RFC 3394 unwrap with the default IV A6A6A6A6A6A6A6A6; the AES size follows kek (16, 24 or 32
// bytes). Empty on any failure: input below 24 bytes or not a multiple of 8, a failed integrity
// check, or a kek of another length.
QByteArray aesUnwrap(const QByteArray &wrapped, const QByteArray &kek);

// Decrypts the first floor(length/16)*16 bytes of buffer in place with AES-CBC; the AES size
// follows key (16, 24 or 32 bytes). iv is 16 bytes that are updated to the last ciphertext block
// processed (so calls chain), or null for 16 zero bytes. Trailing bytes stay as they are. False,
// with buffer and iv unchanged, for a key of any other length; false also on an OpenSSL failure.
bool aesCbcDecrypt(unsigned char *buffer, qint64 length, const QByteArray &key, unsigned char *iv);
// The same over the whole blocks of data.
bool aesCbcDecrypt(QByteArray &data, const QByteArray &key, unsigned char *iv);

// RFC 3394 unwraps under one key-encryption key: the AES context and its key schedule are set up
// once and serve every unwrap. Used for the file keys of a class, one per file.
class AesUnwrapper {
public:
    // False for a kek that is not 16, 24 or 32 bytes long, or when OpenSSL fails.
    bool init(const QByteArray &kek);
    // The same result as aesUnwrap(wrapped, kek); empty also when init was not successful.
    QByteArray unwrap(const QByteArray &wrapped);

private:
    struct CtxFree {
        void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx;
};

// One CBC chain over many buffers: the cipher context is set up once and each update continues
// from the last ciphertext block of the previous one. Used for streams, where re-initialising
// per chunk would cost a key schedule each time.
class AesCbcDecryptor {
public:
    // False for a key that is not 16, 24 or 32 bytes long, or when OpenSSL fails. iv: 16 bytes,
    // or null for zeros. May be called again for a new chain (the next file): the context is
    // then restarted, not made anew.
    bool init(const QByteArray &key, const unsigned char *iv);
    // Decrypts the whole blocks of buffer in place; trailing bytes stay as they are.
    bool update(unsigned char *buffer, qint64 length);

private:
    struct CtxFree {
        void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx;
    const EVP_CIPHER *ctxCipher = nullptr;
};

#endif
