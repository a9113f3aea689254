// SPDX-License-Identifier: Apache-2.0
// The password step of the key bag: PBKDF2 (SHA-256 when the bag asks for it, then SHA-1) gives
// the passcode key, which unwraps the class keys in ascending class order.
#include "keybag.h"

#include "aes.h"
#include "kdf.h"
#include "secure.h"

#include <openssl/evp.h>

#include <cstdio>
#include <utility>

bool Keybag::roundsWithinLimits() const
{
    // The casts turn a negative count into a huge one: a stored 0xFFFFFFFF is held as -1, compares
    // as 4294967295 and is refused, where a signed comparison would let it through.
    return quint32(iterations) <= kMaxKeybagIterations && quint32(dpIterations) <= kMaxKeybagDpIterations;
}

bool Keybag::unlock(const QString &password)
{
    if (type != KEYBAG_BACKUP && type != KEYBAG_OTA) {
        std::printf("Keybag's type is not BACKUP or OTA\n");
        return false;
    }
    if (!roundsWithinLimits())
        return false;
    QByteArray input = password.toUtf8();
    // With a DPIC of 0 the UTF-8 password itself feeds the SHA-1 step; otherwise the 32 derived
    // bytes take its place.
    if (dpIterations != 0) {
        QByteArray derived;
        const bool ok = pbkdf2Sha256(input, dpSalt, dpIterations, 32, derived);
        wipeKey(input);
        if (!ok) {
            std::printf("PBKDF2 fail for dp\n");
            return false;
        }
        input = derived;
        wipeKey(derived);
    }
    // This local hides the member of the same name, which is set by unwrapClassKeys and only once
    // no unwrap has failed.
    QByteArray passcodeKey;
    const bool ok = pbkdf2Sha1(input, salt, iterations, 32, passcodeKey);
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

QByteArray Keybag::saltDigest() const
{
    // The colon keeps the counts apart: 1 and 23 give "1:23", 12 and 3 give "12:3".
    QByteArray input = uuid + salt + dpSalt;
    input += QByteArray::number(iterations) + ':' + QByteArray::number(dpIterations);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.constData(), static_cast<size_t>(input.size()), digest, &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != 32)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), 32);
}

// True means that no passcode unwrap failed, not that a class key was set: entries without a
// wrapped key are passed over.
bool Keybag::unwrapClassKeys(const QByteArray &givenKey)
{
    for (ClassKey *classKey : std::as_const(classKeys)) {
        if (classKey->wrappedKey.isEmpty())
            continue;
        QByteArray k = classKey->wrappedKey;
        // The wrap value is a set of bits: 0 takes the stored bytes as the key, 2 unwraps them,
        // and 3 unwraps them, so a wrong password still shows, but then drops the result.
        if (classKey->wrap & WRAP_PASSCODE) {
            // RFC 3394 carries an integrity check, so an empty result is how a wrong passcode key
            // is noticed.
            k = aesUnwrap(k, givenKey);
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
    wipeKey(passcodeKey);
    // Built from pointer and size to get bytes of its own, because unlock wipes the key it passed
    // in as soon as this returns.
    passcodeKey = QByteArray(givenKey.constData(), givenKey.size());
    return true;
}
