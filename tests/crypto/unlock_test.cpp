// SPDX-License-Identifier: Apache-2.0
// Keybag::unlock and unwrapClassKeys over key bags written with real PBKDF2 and key wrap: the
// two derivations, wrap bits, class order and what a wrong password leaves behind.
#include "crypto/keybag.h"
#include "keys.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdio>
#include <unistd.h>

namespace {

using vtest::ClassKeySpec;
using vtest::KeybagSpec;

// Builds key bags with a known password, parses them and checks which class keys Keybag::unlock
// opens. The password is stretched into a passcode key, and that key unwraps the classes in
// ascending order until one fails. The helpers fill a specification, buildKeybag turns it into a
// blob together with the expected keys, and the tests compare those with the keys in the bag. In a
// wrap value, bit 1 stands for the device key and bit 2 for the passcode, so the default of 2
// needs the password alone. A bag has to be parsed before it can be unlocked.
ClassKeySpec classKey(quint32 clas, quint32 wrap = 2)
{
    ClassKeySpec params;
    params.protectionClass = clas;
    params.wrap = wrap;
    return params;
}

KeybagSpec params(const QString &password, QVector<ClassKeySpec> keys)
{
    KeybagSpec s;
    s.password = password;
    // The count travels in the blob, so a low one unlocks just as well and keeps the derivations
    // short.
    s.iterations = 50;
    s.classKeys = std::move(keys);
    return s;
}

// Runs f with standard output sent to a file and returns what it printed.
template <typename F>
QByteArray captureStdout(F f)
{
    // Text still buffered from earlier would otherwise be written into the capture file and
    // counted as output of f.
    std::fflush(stdout);
    FILE *capture = std::tmpfile();
    EXPECT_NE(capture, nullptr);
    // Keeps a second descriptor for the real standard output, since the dup2 below closes the one
    // that stdout uses.
    const int saved = dup(fileno(stdout));
    dup2(fileno(capture), fileno(stdout));
    f();
    // What f printed must leave the buffer while the descriptor still points at the file; after
    // the switch back it would reach the real output and be missing from the result.
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    // The redirected descriptor shares its file position with capture, so the position stands at
    // the end of what was written.
    std::rewind(capture);
    QByteArray text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0)
        text.append(buffer, static_cast<int>(n));
    std::fclose(capture);
    return text;
}

TEST(KeybagUnlock, RightPasswordOpensEveryClassKey)
{
    const vtest::BuiltKeybag built = vtest::buildKeybag(params("hunter2", {classKey(1), classKey(3), classKey(11)}));
    Keybag bag;
    ASSERT_TRUE(bag.parse(built.blob, QByteArray()));
    EXPECT_TRUE(bag.unlock(QStringLiteral("hunter2")));
    for (quint32 c : {1u, 3u, 11u})
        EXPECT_EQ(bag.classKeys.value(int(c))->key, built.classKey(c).key) << c;
}

TEST(KeybagUnlock, WrongPasswordSetsNoKeyAndPrintsNothing)
{
    const vtest::BuiltKeybag built = vtest::buildKeybag(params("hunter2", {classKey(1), classKey(2)}));
    Keybag bag;
    ASSERT_TRUE(bag.parse(built.blob, QByteArray()));
    // Starts as true, so the check below passes only if unlock ran and returned false.
    bool result = true;
    const QByteArray printed = captureStdout([&] { result = bag.unlock(QStringLiteral("hunter3")); });
    EXPECT_FALSE(result);
    EXPECT_TRUE(printed.isEmpty()) << printed.constData();
    for (const ClassKey *key : bag.classKeys)
        EXPECT_TRUE(key->key.isEmpty());
}

TEST(KeybagUnlock, TypeOtherThanBackupOrOtaIsRefused)
{
    // Type 1 is a backup and 3 is OTA. Other types still parse; it is unlock that turns them away,
    // even with the right password.
    for (quint32 type : {0u, 2u, 4u}) {
        KeybagSpec s = params("pw", {classKey(1)});
        s.type = type;
        Keybag bag;
        ASSERT_TRUE(bag.parse(vtest::buildKeybag(s).blob, QByteArray()));
        bool result = true;
        const QByteArray printed = captureStdout([&] { result = bag.unlock(QStringLiteral("pw")); });
        EXPECT_FALSE(result) << type;
        EXPECT_EQ(printed, QByteArray("Keybag's type is not BACKUP or OTA\n"));
    }
    KeybagSpec ota = params("pw", {classKey(1)});
    // The top bit is no part of the type: it has to be dropped for the value to compare equal to
    // 3.
    ota.type = 3 | (1u << 31);
    Keybag bag;
    ASSERT_TRUE(bag.parse(vtest::buildKeybag(ota).blob, QByteArray()));
    EXPECT_TRUE(bag.unlock(QStringLiteral("pw")));
}

TEST(KeybagUnlock, DpIterationsChainSha256IntoSha1)
{
    KeybagSpec s = params(QStringLiteral("p\u00e4ss"), {classKey(1)});
    // A count above 0 adds a first stage: 100 rounds of PBKDF2 with SHA-256, whose result is the
    // password for the 50 SHA-1 rounds.
    s.dpIterations = 100;
    const vtest::BuiltKeybag built = vtest::buildKeybag(s);
    Keybag bag;
    ASSERT_TRUE(bag.parse(built.blob, QByteArray()));
    ASSERT_EQ(bag.dpIterations, 100);
    EXPECT_TRUE(bag.unlock(s.password));
    EXPECT_EQ(bag.classKeys.value(1)->key, built.classKey(1).key);

    // The same bag read without its DPIC is a different derivation and refuses the password.
    Keybag noDp;
    ASSERT_TRUE(noDp.parse(built.blob, QByteArray()));
    // Zero makes unlock skip the SHA-256 stage. The passcode key then differs and the integrity
    // check of class 1 refuses it.
    noDp.dpIterations = 0;
    EXPECT_FALSE(noDp.unlock(s.password));
}

// Counts far beyond what devices write (ITER 10,000, DPIC 10,000,000) are refused before any
// derivation, with the right password too; counts are read as unsigned, so a count of 2^32-1 is
// not taken for a count below 1. At the limits the unlock is done as asked.
TEST(KeybagUnlock, RoundsBeyondTheLimitsAreRefusedBeforeAnyDerivation)
{
    // written goes into the blob and wraps the key, while read replaces the parsed count
    // afterwards. This lets a row claim a huge count without the builder having to derive it.
    struct Case {
        const char *name;
        quint32 written;   // ITER as written with the right key wrapping (with DPIC 10 when dp)
        quint32 read;      // the count the bag then says it has
        bool dp;
        bool unlocks;
    };
    // In the 2^32-1 row the int becomes -1, and pbkdf2Sha1 derives counts below one as one round.
    // The key was wrapped with ITER 1, so without the unsigned check the right password would open
    // it; the refusal therefore proves the check. The same holds for 2^31, which also turns
    // negative.
    const Case cases[] = {
        {"ITER at the limit", kMaxKeybagIterations, kMaxKeybagIterations, false, true},
        {"ITER one above the limit", kMaxKeybagIterations + 1, kMaxKeybagIterations + 1, false, false},
        {"ITER 2^32-1", 1, 0xFFFFFFFFu, false, false},
        {"ITER 2^31", 1, 0x80000000u, false, false},
        {"DPIC one above the limit", 10, kMaxKeybagDpIterations + 1, true, false},
        {"DPIC 2^31-1", 10, 0x7FFFFFFFu, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KeybagSpec s = params(QStringLiteral("pw"), {classKey(3)});
        // In the DPIC rows ITER stays at 10, so DPIC alone can exceed its limit.
        s.iterations = c.dp ? 10 : c.written;
        s.dpIterations = c.dp ? c.written : 0;
        const vtest::BuiltKeybag built = vtest::buildKeybag(s);
        Keybag bag;
        ASSERT_TRUE(bag.parse(built.blob, QByteArray()));
        if (c.dp)
            bag.dpIterations = int(c.read);
        else
            bag.iterations = int(c.read);
        EXPECT_EQ(bag.roundsWithinLimits(), c.unlocks);
        EXPECT_EQ(bag.unlock(s.password), c.unlocks);
        EXPECT_EQ(bag.classKeys.value(3)->key.isEmpty(), !c.unlocks);
    }
}

TEST(KeybagUnlock, DpIterationsZeroIgnoresDpSalt)
{
    const vtest::BuiltKeybag built = vtest::buildKeybag(params("pw", {classKey(2)}));
    Keybag bag;
    // DPSL is a field of the bag even when it follows a class entry, which the next line confirms.
    ASSERT_TRUE(bag.parse(built.blob + vtest::tagEntry("DPSL", QByteArray(20, 'd')), QByteArray()));
    ASSERT_FALSE(bag.dpSalt.isEmpty());
    EXPECT_TRUE(bag.unlock(QStringLiteral("pw")));
}

TEST(KeybagUnlock, EmptyPasswordDerivesLikeAnyOther)
{
    const vtest::BuiltKeybag built = vtest::buildKeybag(params(QString(), {classKey(1)}));
    Keybag wrong;
    ASSERT_TRUE(wrong.parse(built.blob, QByteArray()));
    // The refusal shows that the class key really is wrapped under the empty password's key, so
    // the success below is not a matter of any password being accepted.
    EXPECT_FALSE(wrong.unlock(QStringLiteral(" ")));
    Keybag bag;
    ASSERT_TRUE(bag.parse(built.blob, QByteArray()));
    EXPECT_TRUE(bag.unlock(QString()));
    EXPECT_EQ(bag.classKeys.value(1)->key, built.classKey(1).key);
}

// Class 2 carries a key wrapped under another passcode key: class 1 opens, 2 fails, 3 is never
// visited, in whatever order the blob lists them.
TEST(KeybagUnlock, AscendingOrderStopsAtTheFirstFailure)
{
    for (bool descending : {false, true}) {
        ClassKeySpec bad = classKey(2);
        // A well-formed 40-byte wrap under a foreign key, so class 2 fails in the integrity check
        // and not for its length.
        bad.wrappedKey = vtest::aesWrap(vtest::randomBytes(32), vtest::randomBytes(32));
        KeybagSpec s = params("pw", {classKey(1), bad, classKey(3)});
        s.descending = descending;
        const vtest::BuiltKeybag built = vtest::buildKeybag(s);
        Keybag bag;
        ASSERT_TRUE(bag.parse(built.blob, QByteArray()));
        EXPECT_FALSE(bag.unlock(QStringLiteral("pw")));
        // A failed unlock does not take back what it had opened: class 1 keeps its key although
        // the result was false.
        EXPECT_EQ(bag.classKeys.value(1)->key, built.classKey(1).key) << descending;
        EXPECT_TRUE(bag.classKeys.value(2)->key.isEmpty());
        EXPECT_TRUE(bag.classKeys.value(3)->key.isEmpty());
    }
}

TEST(KeybagUnlock, WrapBits)
{
    ClassKeySpec plain = classKey(1, 0);
    ClassKeySpec device = classKey(2, 1);
    ClassKeySpec both = classKey(3, 3);
    ClassKeySpec passcode = classKey(4, 2);
    const vtest::BuiltKeybag built = vtest::buildKeybag(params("pw", {plain, device, both, passcode}));
    Keybag bag;
    // A class whose WPKY is empty is skipped rather than failing the unwrap.
    ASSERT_TRUE(bag.parse(built.blob + vtest::tagEntry("UUID", "e") + vtest::tagInt("CLAS", 5)
                              + vtest::tagInt("WRAP", 2),
                          QByteArray()));
    // No device key was given to parse, so classes 2 and 3 stay locked, but that does not fail the
    // unlock.
    EXPECT_TRUE(bag.unlock(QStringLiteral("pw")));
    // With wrap 0 the stored bytes are the key as they stand, hence the comparison with
    // wrappedKey.
    EXPECT_EQ(bag.classKeys.value(1)->key, built.classKey(1).wrappedKey);
    EXPECT_TRUE(bag.classKeys.value(2)->key.isEmpty());
    EXPECT_TRUE(bag.classKeys.value(3)->key.isEmpty());
    EXPECT_EQ(bag.classKeys.value(4)->key, built.classKey(4).key);
    EXPECT_TRUE(bag.classKeys.value(5)->key.isEmpty());
}

TEST(KeybagUnlock, Wrap3StillNeedsThePasscode)
{
    const vtest::BuiltKeybag built = vtest::buildKeybag(params("pw", {classKey(3, 3)}));
    Keybag bag;
    ASSERT_TRUE(bag.parse(built.blob, QByteArray()));
    // The device layer cannot be opened here, yet the passcode layer is still checked, so a wrong
    // password is noticed even when no key could come out.
    EXPECT_FALSE(bag.unlock(QStringLiteral("other")));
}

TEST(KeybagUnlock, NoPasscodeWrappedClassUnlocksWithAnyPassword)
{
    const vtest::BuiltKeybag built = vtest::buildKeybag(params("pw", {classKey(1, 0), classKey(2, 1)}));
    Keybag bag;
    ASSERT_TRUE(bag.parse(built.blob, QByteArray()));
    // Neither class has the passcode bit, so nothing tests the password. True means that no class
    // failed, not that the password was right.
    EXPECT_TRUE(bag.unlock(QStringLiteral("anything")));
}

TEST(KeybagUnlock, WrongLengthPasscodeWrappedKeyFailsLikeAWrongPassword)
{
    ClassKeySpec shortKey = classKey(1);
    // 20 bytes are neither a multiple of 8 nor the 24 that a key wrap needs at least. Unlike an
    // empty WPKY, which is skipped, this fails the unlock.
    shortKey.wrappedKey = QByteArray(20, 'x');
    const vtest::BuiltKeybag built = vtest::buildKeybag(params("pw", {shortKey}));
    Keybag bag;
    ASSERT_TRUE(bag.parse(built.blob, QByteArray()));
    EXPECT_FALSE(bag.unlock(QStringLiteral("pw")));
}

TEST(KeybagUnlock, UnwrapClassKeysWithTheDerivedPasscodeKey)
{
    const vtest::BuiltKeybag built = vtest::buildKeybag(params("pw", {classKey(6)}));
    Keybag bag;
    ASSERT_TRUE(bag.parse(built.blob, QByteArray()));
    // The failed attempt must leave the wrapped key intact, because the next line unwraps the same
    // bag with the right passcode key.
    EXPECT_FALSE(bag.unwrapClassKeys(vtest::randomBytes(32)));
    EXPECT_TRUE(bag.unwrapClassKeys(built.passcodeKey));
    EXPECT_EQ(bag.classKeys.value(6)->key, built.classKey(6).key);
}

} // namespace
