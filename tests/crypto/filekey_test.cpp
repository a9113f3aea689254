// SPDX-License-Identifier: Apache-2.0
// Keybag::unwrapFileKey over unlocked key bags: symmetric 40-byte keys, the 72-byte Curve25519
// form and the inputs that must give no key.
#include "crypto/keybag.h"
#include "keys.h"

#include <gtest/gtest.h>

namespace {

using vtest::ClassKeySpec;

// Builds key bags whose class keys are known, opens them through Keybag::parse and Keybag::unlock,
// and checks that unwrapFileKey gives back the wrapped key or an empty array. The built half holds
// the expected class keys and the bag half is the object under test: a test wraps a random key
// with the first and unwraps it with the second. makeUnlocked has to fill both before a test uses
// them. Two tests then change a class key inside the bag, while the built copy keeps its value.
struct Unlocked {
    vtest::BuiltKeybag built;
    Keybag bag;
};

// A key bag of the given version with a symmetric class 3, an asymmetric class 4 and a class 2
// that needs the device key, unlocked.
void makeUnlocked(Unlocked &u, quint32 version = 4)
{
    vtest::KeybagSpec params;
    params.version = version;
    params.password = QStringLiteral("pw");
    ClassKeySpec symmetric;
    symmetric.protectionClass = 3;
    ClassKeySpec curve;
    curve.protectionClass = 4;
    curve.keyType = 1;
    ClassKeySpec device;
    device.protectionClass = 2;
    // Wrap 3 joins the device bit 1 and the passcode bit 2. parse gets an empty device key below,
    // so this class stays locked although unlock succeeds.
    device.wrap = 3;
    params.classKeys = {symmetric, curve, device};
    u.built = vtest::buildKeybag(params);
    ASSERT_TRUE(u.bag.parse(u.built.blob, QByteArray()));
    ASSERT_TRUE(u.bag.unlock(params.password));
}

TEST(FileKey, SymmetricClass)
{
    Unlocked u;
    makeUnlocked(u);
    const QByteArray fileKey = vtest::randomBytes(32);
    const QByteArray wrapped = vtest::wrapFileKey(fileKey, u.built.classKey(3));
    ASSERT_EQ(wrapped.size(), 40);
    EXPECT_EQ(u.bag.unwrapFileKey(3, wrapped), fileKey);
    EXPECT_EQ(u.bag.unwrapFileKey(0x13, wrapped), fileKey);
    // The cast gives a negative int whose remainder by 16 would be -13; taking the low bits
    // instead gives 3, as for 0x13 above.
    EXPECT_EQ(u.bag.unwrapFileKey(int(0xABCDEF03), wrapped), fileKey);
}

TEST(FileKey, Curve25519Class)
{
    Unlocked u;
    makeUnlocked(u);
    const QByteArray fileKey = vtest::randomBytes(32);
    const QByteArray wrapped = vtest::wrapFileKey(fileKey, u.built.classKey(4));
    // 32 bytes of ephemeral public key, then the 40-byte wrapped key.
    ASSERT_EQ(wrapped.size(), 72);
    EXPECT_EQ(u.bag.unwrapFileKey(4, wrapped), fileKey);
    EXPECT_EQ(u.bag.unwrapCurve25519Key(4, wrapped), fileKey);
    EXPECT_EQ(u.bag.unwrapFileKey(0x14, wrapped), fileKey);

    QByteArray otherEphemeral = wrapped;
    // Byte 5 lies in the ephemeral public key. One changed bit leads to another shared secret and
    // key-encryption key, so the integrity check of the key wrap fails.
    otherEphemeral[5] = char(otherEphemeral[5] ^ 1);
    EXPECT_TRUE(u.bag.unwrapFileKey(4, otherEphemeral).isEmpty());
}

TEST(FileKey, FortyBytesForAnAsymmetricClassUnwrapSymmetrically)
{
    Unlocked u;
    makeUnlocked(u);
    const QByteArray fileKey = vtest::randomBytes(32);
    // The length picks the path: 40 bytes are unwrapped with the class key itself, although this
    // class has key type 1.
    const QByteArray wrapped = vtest::aesWrap(fileKey, u.built.classKey(4).key);
    EXPECT_EQ(u.bag.unwrapFileKey(4, wrapped), fileKey);
}

TEST(FileKey, SeventyTwoBytesNeedVersion3AndKeyType1)
{
    Unlocked v2;
    makeUnlocked(v2, 2);
    const QByteArray fileKey = vtest::randomBytes(32);
    const QByteArray curveWrapped = vtest::wrapFileKey(fileKey, v2.built.classKey(4));
    EXPECT_TRUE(v2.bag.unwrapFileKey(4, curveWrapped).isEmpty());

    Unlocked v3;
    makeUnlocked(v3, 3);
    EXPECT_EQ(v3.bag.unwrapFileKey(4, vtest::wrapFileKey(fileKey, v3.built.classKey(4))), fileKey);
    // Class 3 is symmetric: a 72-byte value never falls back to the 40-byte path.
    const QByteArray symmetric = vtest::wrapFileKey(fileKey, v3.built.classKey(3));
    // The 32 zero bytes go once behind and once before the 40 valid ones, so neither end of a
    // 72-byte value may be tried alone.
    EXPECT_TRUE(v3.bag.unwrapFileKey(3, symmetric + QByteArray(32, '\0')).isEmpty());
    EXPECT_TRUE(v3.bag.unwrapFileKey(3, QByteArray(32, '\0') + symmetric).isEmpty());
}

TEST(FileKey, NoKey)
{
    Unlocked u;
    makeUnlocked(u);
    const QByteArray fileKey = vtest::randomBytes(32);
    const QByteArray wrapped = vtest::wrapFileKey(fileKey, u.built.classKey(3));
    EXPECT_TRUE(u.bag.unwrapFileKey(7, wrapped).isEmpty());          // class absent
    EXPECT_TRUE(u.bag.unwrapFileKey(2, wrapped).isEmpty());          // class locked (device)
    EXPECT_TRUE(u.bag.unwrapFileKey(3, wrapped.left(32)).isEmpty()); // wrong length
    EXPECT_TRUE(u.bag.unwrapFileKey(3, wrapped + QByteArray(8, '\0')).isEmpty());
    EXPECT_TRUE(u.bag.unwrapFileKey(3, QByteArray()).isEmpty());
    QByteArray damaged = wrapped;
    damaged[39] = char(damaged[39] ^ 0x40);
    EXPECT_TRUE(u.bag.unwrapFileKey(3, damaged).isEmpty());

    // Parsed but not unlocked, so class 3 is present with its wrapped key alone.
    Keybag locked;
    ASSERT_TRUE(locked.parse(u.built.blob, QByteArray()));
    EXPECT_TRUE(locked.unwrapFileKey(3, wrapped).isEmpty());
}

TEST(FileKey, EmptyPublicKeyStillDerivesButFailsTheUnwrap)
{
    Unlocked u;
    makeUnlocked(u);
    const QByteArray fileKey = vtest::randomBytes(32);
    const QByteArray wrapped = vtest::wrapFileKey(fileKey, u.built.classKey(4));
    u.bag.classKeys.value(4)->publicKey.clear();
    EXPECT_TRUE(u.bag.unwrapFileKey(4, wrapped).isEmpty());
    // The derivation then covers counter, secret and ephemeral key alone.
    const QByteArray ephemeralPrivate = vtest::randomBytes(32);
    const QByteArray ephemeral = vtest::x25519PublicKey(ephemeralPrivate);
    // The ephemeral private key with the class public key gives the same secret as the class
    // private key with the ephemeral public key. The public key comes from built because the bag's
    // copy was cleared.
    const QByteArray shared = vtest::x25519Shared(ephemeralPrivate, u.built.classKey(4).publicKey);
    const QByteArray kek = vtest::sha256(QByteArray::fromHex("00000001") + shared + ephemeral);
    EXPECT_EQ(u.bag.unwrapFileKey(4, ephemeral + vtest::aesWrap(fileKey, kek)), fileKey);
}

TEST(FileKey, Curve25519KeyOfWrongLengthGivesNoKey)
{
    Unlocked u;
    makeUnlocked(u);
    const QByteArray wrapped = vtest::wrapFileKey(vtest::randomBytes(32), u.built.classKey(4));
    // An X25519 private key has 32 bytes; this leaves 31.
    u.bag.classKeys.value(4)->key.chop(1);
    EXPECT_TRUE(u.bag.unwrapFileKey(4, wrapped).isEmpty());
}

} // namespace
