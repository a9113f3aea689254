// The password step of the key bag: PBKDF2 (SHA-256 when the bag asks for it, then SHA-1) gives
// the passcode key, which unwraps the class keys in ascending class order.
#include "keybag.h"

#include "aes.h"
#include "secure.h"

#include <cstdio>

#include <openssl/evp.h>

namespace {

// A count of 0 or below derives as with 1: one HMAC per output block.
bool pbkdf2(const QByteArray &input, const QByteArray &salt, int iterations, const EVP_MD *md,
            QByteArray &out)
{
    out = QByteArray(32, '\0');
    if (PKCS5_PBKDF2_HMAC(input.constData(), input.size(),
                          reinterpret_cast<const unsigned char *>(salt.constData()), salt.size(),
                          iterations < 1 ? 1 : iterations, md, out.size(),
                          reinterpret_cast<unsigned char *>(out.data()))
        != 1) {
        wipeKey(out);
        return false;
    }
    return true;
}

} // namespace

bool Keybag::unlock(const QString &password)
{
    if (type != KEYBAG_BACKUP && type != KEYBAG_OTA) {
        std::printf("Keybag's type is not BACKUP or OTA\n");
        return false;
    }
    QByteArray input = password.toUtf8();
    if (dpIterations != 0) {
        QByteArray derived;
        const bool ok = pbkdf2(input, dpSalt, dpIterations, EVP_sha256(), derived);
        wipeKey(input);
        if (!ok) {
            std::printf("PBKDF2 fail for dp\n");
            return false;
        }
        input = derived;
        wipeKey(derived);
    }
    QByteArray passcodeKey;
    const bool ok = pbkdf2(input, salt, iterations, EVP_sha1(), passcodeKey);
    wipeKey(input);
    if (!ok) {
        std::printf("PBKDF2 fail for salt %s iterations %d\n", salt.toHex().constData(),
                    iterations);
        return false;
    }
    const bool unlocked = unwrapClassKeys(passcodeKey);
    wipeKey(passcodeKey);
    return unlocked;
}

bool Keybag::unwrapClassKeys(const QByteArray &passcodeKey)
{
    for (ClassKey *classKey : qAsConst(classKeys)) {
        if (classKey->wrappedKey.isEmpty())
            continue;
        QByteArray k = classKey->wrappedKey;
        if (classKey->wrap & WRAP_PASSCODE) {
            k = aesUnwrap(k, passcodeKey);
            if (k.isEmpty())
                return false;
        }
        // Keys that also need the device key stay locked: this library never has one.
        if (classKey->wrap & WRAP_DEVICE) {
            wipeKey(k);
            continue;
        }
        wipeKey(classKey->key);
        classKey->key = k;
        wipeKey(k);
    }
    return true;
}
