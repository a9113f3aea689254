// SPDX-License-Identifier: Apache-2.0
// Known-answer tests from the published vectors: RFC 3394 key unwrap, RFC 7748 X25519, PBKDF2
// (RFC 6070 / RFC 7914) and key bags of real backups with their published passwords.
#include "crypto/aes.h"
#include "crypto/kdf.h"
#include "crypto/keybag.h"
#include "crypto/x25519.h"
#include "keys.h"
#include "vectors_support.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Runs key unwrap, X25519, PBKDF2 and whole key bags against the rows that readVectors returns,
// and adds cases of its own: damaged input, bad lengths, points of small order and random
// comparisons with OpenSSL. The tests address columns by position, so a change to a vector file's
// layout has to be followed here. For key bags, keybagFor turns a row into a blob and
// checkPublishedKeybag tries a right and a wrong password on it. The quick and the slow test share
// both and divide the rows through isSlow.
TEST(KeyWrapVectors, UnwrapGivesThePublishedKey)
{
    for (const QStringList &row : readVectors("rfc3394-keywrap.tsv")) {
        const QByteArray kek = hexField(row[0]);
        const QByteArray key = hexField(row[1]);
        const QByteArray wrapped = hexField(row[2]);
        EXPECT_EQ(aesUnwrap(wrapped, kek).toHex(), key.toHex()) << row[2].toStdString();
    }
}

TEST(KeyWrapVectors, AnyChangedByteFailsTheIntegrityCheck)
{
    for (const QStringList &row : readVectors("rfc3394-keywrap.tsv")) {
        const QByteArray kek = hexField(row[0]);
        const QByteArray wrapped = hexField(row[2]);
        // A change in any 8-byte block, the first included, disturbs the check value that the
        // unwrap recovers, so every position has to fail.
        for (int i = 0; i < wrapped.size(); ++i) {
            for (char flip : {char(0x01), char(0x80)}) {
                QByteArray damaged = wrapped;
                damaged[i] = char(damaged[i] ^ flip);
                EXPECT_TRUE(aesUnwrap(damaged, kek).isEmpty()) << "byte " << i;
            }
        }
        QByteArray otherKek = kek;
        // A wrong key-encryption key is caught by the same check, with the wrapped bytes
        // untouched.
        otherKek[0] = char(otherKek[0] ^ 1);
        EXPECT_TRUE(aesUnwrap(wrapped, otherKek).isEmpty());
    }
}

// One unwrapper serves many keys of its key-encryption key, also after one that failed.
TEST(KeyWrapVectors, UnwrapperKeepsServingAfterAFailedUnwrap)
{
    for (const QStringList &row : readVectors("rfc3394-keywrap.tsv")) {
        const QByteArray kek = hexField(row[0]);
        const QByteArray key = hexField(row[1]);
        const QByteArray wrapped = hexField(row[2]);
        AesUnwrapper unwrapper;
        ASSERT_TRUE(unwrapper.init(kek));
        QByteArray damaged = wrapped;
        damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 0x40);
        // From the second round on, the good unwrap follows two failures of different kinds, one
        // in the integrity check and one for its length of 16 bytes. State left behind by either
        // would show there.
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(unwrapper.unwrap(wrapped).toHex(), key.toHex()) << row[2].toStdString();
            EXPECT_TRUE(unwrapper.unwrap(damaged).isEmpty());
            EXPECT_TRUE(unwrapper.unwrap(wrapped.left(16)).isEmpty());
        }
    }
    AesUnwrapper unset;
    // 20 bytes are no AES key size. After the refused init, unwrap has to return nothing instead
    // of working without a key.
    EXPECT_FALSE(unset.init(QByteArray(20, 'k')));
    EXPECT_TRUE(unset.unwrap(QByteArray(40, 'w')).isEmpty());
}

TEST(KeyWrap, RejectsBadLengths)
{
    const QList<QStringList> rows = readVectors("rfc3394-keywrap.tsv");
    const QByteArray kek = hexField(rows[0][0]);
    const QByteArray wrapped = hexField(rows[0][2]);
    // Shows that the untouched pair unwraps, so each refusal below is due to the one length that
    // was changed.
    ASSERT_FALSE(aesUnwrap(wrapped, kek).isEmpty());
    EXPECT_TRUE(aesUnwrap(wrapped.left(16), kek).isEmpty());            // below 24 bytes
    EXPECT_TRUE(aesUnwrap(wrapped + QByteArray(4, 'x'), kek).isEmpty()); // not a multiple of 8
    EXPECT_TRUE(aesUnwrap(QByteArray(), kek).isEmpty());
    EXPECT_TRUE(aesUnwrap(wrapped, kek.left(15)).isEmpty());
    EXPECT_TRUE(aesUnwrap(wrapped, kek + QByteArray(4, '\0')).isEmpty()); // 20-byte kek
    EXPECT_TRUE(aesUnwrap(wrapped, QByteArray()).isEmpty());
}

TEST(KeyWrap, UnwrapsWhatOpenSslWraps)
{
    for (int kekLength : {16, 24, 32}) {
        const QByteArray kek = vtest::randomBytes(kekLength);
        const QByteArray key = vtest::randomBytes(32);
        const QByteArray wrapped = vtest::aesWrap(key, kek);
        // Key wrap adds one 8-byte block to the 32-byte key, whatever the size of the
        // key-encryption key.
        ASSERT_EQ(wrapped.size(), 40);
        EXPECT_EQ(aesUnwrap(wrapped, kek), key);
    }
}

// x25519 takes bare pointers without a length, so the array behind each must hold 32 bytes. The
// pointer belongs to data and is valid while that array lives unchanged.
const unsigned char *u8(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

TEST(X25519Vectors, PublishedResults)
{
    for (const QStringList &row : readVectors("rfc7748-x25519.tsv")) {
        const QByteArray scalar = hexField(row[0]);
        const QByteArray u = hexField(row[1]);
        unsigned char out[32];
        ASSERT_TRUE(x25519(out, u8(scalar), u8(u)));
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 32).toHex(), row[2].toLatin1());
    }
}

TEST(X25519, ClampsTheScalarAndIgnoresTheTopBitOfU)
{
    const QStringList row = readVectors("rfc7748-x25519.tsv").first();
    QByteArray scalar = hexField(row[0]);
    QByteArray u = hexField(row[1]);
    scalar[0] = char(scalar[0] ^ 0x07);  // the three low bits are cleared by clamping
    scalar[31] = char(scalar[31] ^ 0x80); // the top bit too
    // X25519 masks the top bit of the last byte of u before use.
    u[31] = char(u[31] ^ 0x80);
    unsigned char out[32];
    ASSERT_TRUE(x25519(out, u8(scalar), u8(u)));
    // The expected value is the row's own, since none of the three changes may reach the result.
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 32).toHex(), row[2].toLatin1());
}

// Points of small order give an all-zero secret, which is returned rather than refused.
TEST(X25519, LowOrderPointsGiveZeros)
{
    const char *points[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    // A random scalar will do: clamping makes it a multiple of 8, which takes every point of small
    // order to the neutral element.
    const QByteArray scalar = vtest::randomBytes(32);
    for (const char *point : points) {
        const QByteArray u = QByteArray::fromHex(point);
        unsigned char out[32];
        // A non-zero fill, so the zeros expected below must have been written by the call.
        std::memset(out, 0xAA, sizeof out);
        ASSERT_TRUE(x25519(out, u8(scalar), u8(u))) << point;
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 32), QByteArray(32, '\0')) << point;
    }
}

TEST(Pbkdf2Vectors, PublishedResults)
{
    for (const QStringList &row : readVectors("pbkdf2.tsv")) {
        const QByteArray password = hexField(row[1]);
        const QByteArray salt = hexField(row[2]);
        const int iterations = row[3].toInt();
        const int length = row[4].toInt();
        QByteArray out;
        // The first column names the hash, and any name other than sha1 is run as SHA-256.
        const bool ok = row[0] == QLatin1String("sha1")
            ? pbkdf2Sha1(password, salt, iterations, length, out)
            : pbkdf2Sha256(password, salt, iterations, length, out);
        ASSERT_TRUE(ok) << row[0].toStdString();
        EXPECT_EQ(out.toHex(), row[5].toLatin1());
    }
}

TEST(Pbkdf2, CountsBelowOneDeriveAsOne)
{
    const QByteArray salt("salt");
    QByteArray once, zero, negative;
    ASSERT_TRUE(pbkdf2Sha1("password", salt, 1, 32, once));
    ASSERT_TRUE(pbkdf2Sha1("password", salt, 0, 32, zero));
    // A count below one is not an error to these functions: 0 and -5 give the same 32 bytes as 1.
    // A caller that must refuse such a count has to do so beforehand.
    ASSERT_TRUE(pbkdf2Sha1("password", salt, -5, 32, negative));
    EXPECT_EQ(zero, once);
    EXPECT_EQ(negative, once);
    QByteArray empty;
    // An empty password is valid too, as HMAC accepts a key of no length.
    ASSERT_TRUE(pbkdf2Sha256(QByteArray(), salt, 1, 32, empty));
    EXPECT_EQ(empty, vtest::pbkdf2Sha256(QByteArray(), salt, 1));
}

// The derivation against OpenSSL's PKCS5_PBKDF2_HMAC on random passwords (also longer than the
// hash block, which HMAC hashes first), salts, counts and lengths of several hash blocks. The
// seed is fixed so that a failing case can be repeated.
TEST(Pbkdf2, MatchesOpenSslOnRandomInputs)
{
    std::mt19937 random(20261223);
    // All inputs come from one generator in sequence, so adding or moving a draw changes every
    // later case.
    auto bytes = [&](int n) {
        QByteArray b(n, '\0');
        for (char &c : b)
            c = char(random() & 0xff);
        return b;
    };
    for (int i = 0; i < 200; ++i) {
        const bool sha256 = i % 2 == 1;
        // Up to 149 bytes, well past the 64-byte block of both hashes.
        const QByteArray password = bytes(int(random() % 150));
        const QByteArray salt = bytes(int(random() % 80));
        const int iterations = 1 + int(random() % 2000);
        // Up to 100 bytes, which takes five SHA-1 outputs of 20 bytes or four SHA-256 outputs of
        // 32, the last one cut short.
        const int length = 1 + int(random() % 100);
        QByteArray ours;
        ASSERT_TRUE(sha256 ? pbkdf2Sha256(password, salt, iterations, length, ours)
                           : pbkdf2Sha1(password, salt, iterations, length, ours));
        QByteArray theirs(length, '\0');
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                                    reinterpret_cast<const unsigned char *>(salt.constData()), salt.size(),
                                    iterations, sha256 ? EVP_sha256() : EVP_sha1(), length,
                                    reinterpret_cast<unsigned char *>(theirs.data())),
                  1);
        EXPECT_EQ(ours.toHex(), theirs.toHex())
            << (sha256 ? "sha256" : "sha1") << " case " << i << " password " << password.size()
            << " salt " << salt.size() << " iterations " << iterations << " length " << length;
    }
}

TEST(Pbkdf2, LengthOfZeroOrBelowIsRefusedWithNothingLeft)
{
    // Filled beforehand, so an empty array afterwards shows that the refusal cleared it.
    QByteArray out("left over");
    EXPECT_FALSE(pbkdf2Sha1("password", "salt", 1, 0, out));
    EXPECT_TRUE(out.isEmpty());
    out = "left over";
    EXPECT_FALSE(pbkdf2Sha256("password", "salt", 1, -1, out));
    EXPECT_TRUE(out.isEmpty());
}

// A key bag with the row's parameters and one class key wrapped with the passcode key.
QByteArray keybagFor(const QStringList &row)
{
    using vtest::tagEntry;
    using vtest::tagInt;
    // UUID and HMCK are filler: the unlock succeeds without HMCK matching anything. The salt and
    // the count must be the row's own, as the passcode key depends on them.
    QByteArray blob = tagInt("VERS", 3) + tagInt("TYPE", 1) + tagEntry("UUID", QByteArray(16, 'u'))
        + tagEntry("HMCK", QByteArray(40, 'h')) + tagInt("WRAP", 1) + tagEntry("SALT", hexField(row[3]))
        + tagInt("ITER", row[2].toUInt());
    // An empty column stands for a bag with the SHA-1 stage alone; leaving DPIC out keeps
    // dpIterations at 0. The entries go before the class UUID, among the bag's own fields.
    if (!row[4].isEmpty())
        blob += tagInt("DPWT", 1) + tagInt("DPIC", row[4].toUInt()) + tagEntry("DPSL", hexField(row[5]));
    blob += tagEntry("UUID", QByteArray(16, 'c')) + tagInt("CLAS", 3) + tagInt("WRAP", 2)
        + tagEntry("WPKY", hexField(row[1])) + tagInt("KTYP", 0);
    return blob;
}

void checkPublishedKeybag(const QStringList &row)
{
    const QString password = row[6];
    Keybag right;
    ASSERT_TRUE(right.parse(keybagFor(row), QByteArray()));
    EXPECT_TRUE(right.unlock(password)) << row[7].toStdString();
    // The key wrap's integrity check has already vouched for the content, so the size is enough
    // here: 40 wrapped bytes less the 8-byte check block.
    EXPECT_EQ(right.classKeys.value(3)->key.size(), 32);

    // A fresh bag, because keys opened by the first unlock would still be set and hide a wrong
    // result.
    Keybag wrong;
    ASSERT_TRUE(wrong.parse(keybagFor(row), QByteArray()));
    EXPECT_FALSE(wrong.unlock(password + QLatin1Char('0')));
    EXPECT_TRUE(wrong.classKeys.value(3)->key.isEmpty());
}

// An empty count column converts to 0, so rows without the SHA-256 stage are quick ones.
bool isSlow(const QStringList &row)
{
    return row[4].toLongLong() >= 1000000;
}

TEST(KeybagKdfVectors, PublishedPasswordsUnlock)
{
    int checked = 0;
    for (const QStringList &row : readVectors("keybag-kdf.tsv")) {
        if (isSlow(row))
            continue;
        checkPublishedKeybag(row);
        ++checked;
    }
    // Fails the test if every row was skipped as slow, which would otherwise pass without checking
    // anything.
    EXPECT_GT(checked, 0);
}

// Ten million PBKDF2-HMAC-SHA256 rounds take seconds: run with VELDRANE_SLOW_TESTS=1.
TEST(KeybagKdfVectors, SlowTenMillionDpIterations)
{
    const char *slow = std::getenv("VELDRANE_SLOW_TESTS");
    // Any value other than exactly "1" skips the test, as does an unset variable.
    if (!slow || std::strcmp(slow, "1") != 0)
        GTEST_SKIP() << "set VELDRANE_SLOW_TESTS=1 to run";
    int checked = 0;
    for (const QStringList &row : readVectors("keybag-kdf.tsv")) {
        // The opposite choice to the quick test, so between them the two cover each row once.
        if (!isSlow(row))
            continue;
        checkPublishedKeybag(row);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

} // namespace
