// SPDX-License-Identifier: Apache-2.0
// AES key unwrap (RFC 3394, OpenSSL's over its EVP AES) and CBC decryption in place through
// OpenSSL's EVP ciphers with padding off, so that the callers see the raw blocks and judge the pad
// themselves.
#include "aes.h"

#include "secure.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/modes.h>

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const EVP_CIPHER *cbcCipher(int keyLength)
{
    switch (keyLength) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
    }
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

} // namespace

namespace {

const EVP_CIPHER *ecbCipher(int keyLength)
{
    switch (keyLength) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

bool wrappedSizeValid(const QByteArray &wrapped)
{
    return wrapped.size() >= 24 && wrapped.size() % 8 == 0;
}

// One AES block decrypted by the context that key points at (an ECB context with padding off),
// for OpenSSL's RFC 3394 unwrap. A failure leaves the block wrong, which the unwrap's integrity
// check then refuses.
void decryptBlock(const unsigned char in[16], unsigned char out[16], const void *key)
{
    int produced = 0;
    if (EVP_DecryptUpdate(static_cast<EVP_CIPHER_CTX *>(const_cast<void *>(key)), out, &produced, in, 16) != 1
        || produced != 16)
        OPENSSL_cleanse(out, 16);
}

} // namespace

QByteArray aesUnwrap(const QByteArray &wrapped, const QByteArray &kek)
{
    AesUnwrapper unwrapper;
    return unwrapper.init(kek) ? unwrapper.unwrap(wrapped) : QByteArray();
}

// OpenSSL's RFC 3394 unwrap (CRYPTO_128_unwrap) over the blocks of an AES-ECB context: OpenSSL's
// wrap cipher (EVP_aes_256_wrap) runs the unwrap on its table-based AES, the ECB context on the
// processor's AES instructions, about seven times faster for a file key (0.5 against 3.8 us).
bool AesUnwrapper::init(const QByteArray &kek)
{
    ctx.reset();
    const EVP_CIPHER *cipher = ecbCipher(kek.size());
    if (!cipher)
        return false;
    ctx.reset(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, bytes(kek), nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        ctx.reset();
        return false;
    }
    return true;
}

QByteArray AesUnwrapper::unwrap(const QByteArray &wrapped)
{
    if (!ctx || !wrappedSizeValid(wrapped))
        return QByteArray();
    // The unwrap writes up to the input's length before it knows the integrity check's verdict.
    QByteArray out(wrapped.size(), '\0');
    auto *outBytes = reinterpret_cast<unsigned char *>(out.data());
    // A null IV selects the default initial value A6A6A6A6A6A6A6A6; 0 means the check failed
    // (the output is then wiped by OpenSSL).
    const size_t plain = CRYPTO_128_unwrap(ctx.get(), nullptr, outBytes, bytes(wrapped),
                                           static_cast<size_t>(wrapped.size()), decryptBlock);
    if (plain != static_cast<size_t>(wrapped.size()) - 8) {
        wipeKey(out);
        return QByteArray();
    }
    OPENSSL_cleanse(outBytes + wrapped.size() - 8, 8);
    out.truncate(wrapped.size() - 8);
    return out;
}

bool AesCbcDecryptor::init(const QByteArray &key, const unsigned char *iv)
{
    const EVP_CIPHER *cipher = cbcCipher(key.size());
    if (!cipher) {
        ctx.reset();
        return false;
    }
    // A context of an earlier file is restarted with the new key: no allocation, and the same
    // cipher is not looked up again.
    const bool reuse = ctx && cipher == ctxCipher;
    if (!reuse)
        ctx.reset(EVP_CIPHER_CTX_new());
    static const unsigned char zeros[16] = {};
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), reuse ? nullptr : cipher, nullptr, bytes(key), iv ? iv : zeros) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        ctx.reset();
        ctxCipher = nullptr;
        return false;
    }
    ctxCipher = cipher;
    return true;
}

bool AesCbcDecryptor::update(unsigned char *buffer, qint64 length)
{
    if (!ctx || length < 0)
        return false;
    // EVP counts in int; large buffers go through in block-aligned pieces of one chain.
    constexpr qint64 piece = qint64(1) << 30;
    qint64 remaining = length / 16 * 16;
    while (remaining > 0) {
        const int n = static_cast<int>(qMin(remaining, piece));
        int written = 0;
        // With padding off, CBC decryption holds nothing back, so in and out may be one buffer.
        if (EVP_DecryptUpdate(ctx.get(), buffer, &written, buffer, n) != 1 || written != n)
            return false;
        buffer += n;
        remaining -= n;
    }
    return true;
}

bool aesCbcDecrypt(unsigned char *buffer, qint64 length, const QByteArray &key, unsigned char *iv)
{
    AesCbcDecryptor decryptor;
    if (!decryptor.init(key, iv))
        return false;
    const qint64 whole = length / 16 * 16;
    unsigned char lastBlock[16];
    if (whole > 0)
        std::memcpy(lastBlock, buffer + whole - 16, 16);
    if (!decryptor.update(buffer, length))
        return false;
    if (iv && whole > 0)
        std::memcpy(iv, lastBlock, 16);
    return true;
}

bool aesCbcDecrypt(QByteArray &data, const QByteArray &key, unsigned char *iv)
{
    return aesCbcDecrypt(reinterpret_cast<unsigned char *>(data.data()), data.size(), key, iv);
}
