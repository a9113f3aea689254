// PBKDF2-HMAC with SHA-1 and SHA-256 over OpenSSL's PKCS5_PBKDF2_HMAC, the derived bytes wiped
// again when the derivation fails.
#include "kdf.h"

#include "secure.h"

#include <openssl/evp.h>

namespace {

bool pbkdf2(const QByteArray &input, const QByteArray &salt, int iterations, int length,
            const EVP_MD *md, QByteArray &out)
{
    wipeKey(out);
    if (length <= 0)
        return false;
    out = QByteArray(length, '\0');
    // OpenSSL refuses a count below 1; iteration counts come from the backup as they are.
    if (PKCS5_PBKDF2_HMAC(input.constData(), input.size(),
                          reinterpret_cast<const unsigned char *>(salt.constData()), salt.size(),
                          iterations < 1 ? 1 : iterations, md, length,
                          reinterpret_cast<unsigned char *>(out.data()))
        != 1) {
        wipeKey(out);
        return false;
    }
    return true;
}

} // namespace

bool pbkdf2Sha1(const QByteArray &input, const QByteArray &salt, int iterations, int length, QByteArray &out)
{
    return pbkdf2(input, salt, iterations, length, EVP_sha1(), out);
}

bool pbkdf2Sha256(const QByteArray &input, const QByteArray &salt, int iterations, int length, QByteArray &out)
{
    return pbkdf2(input, salt, iterations, length, EVP_sha256(), out);
}
