// SPDX-License-Identifier: Apache-2.0
// Keybag::parse over hand-built blobs: header fields, class-key entries, and blobs that end,
// overrun or repeat where a stored key bag would not.
#include "crypto/keybag.h"
#include "keys.h"

#include <gtest/gtest.h>

namespace {

using vtest::tagEntry;
using vtest::tagInt;

// Joins tag, length and value entries into key bag blobs and checks which fields Keybag::parse
// fills, which class keys it keeps and when it returns false. The header pieces come first because
// the first non-empty UUID belongs to the bag and a later one opens a class entry, so the order of
// the pieces decides where a CLAS or WRAP lands. A blob that opens no class entry makes the parse
// fail, while one that breaks off after a class entry still succeeds with what was read.
QByteArray header()
{
    return tagInt("VERS", 3) + tagInt("TYPE", 1) + tagEntry("UUID", QByteArray(16, 'k'))
        + tagEntry("HMCK", QByteArray(40, 'h')) + tagInt("WRAP", 1) + tagEntry("SALT", QByteArray(20, 's'))
        + tagInt("ITER", 10000);
}

QByteArray classEntry(quint32 clas, quint32 wrap, const QByteArray &wpky)
{
    // The UUID's fill byte follows the class number, 'b' for class 1 and 'c' for class 2, so a
    // test can tell whose UUID was stored.
    return tagEntry("UUID", QByteArray(16, char('a' + (clas & 0xF)))) + tagInt("CLAS", clas)
        + tagInt("WRAP", wrap) + tagEntry("WPKY", wpky) + tagInt("KTYP", 0);
}

TEST(KeybagParse, StoredKeybagFillsEveryField)
{
    // Class 2 is spelled out because classEntry writes KTYP 0 and no PBKY.
    const QByteArray blob = header() + tagInt("DPWT", 1) + tagInt("DPIC", 10000000)
        + tagEntry("DPSL", QByteArray(20, 'd')) + classEntry(1, 3, QByteArray(40, '1'))
        + tagEntry("UUID", QByteArray(16, 'z')) + tagInt("CLAS", 2) + tagInt("WRAP", 2)
        + tagEntry("WPKY", QByteArray(40, '2')) + tagInt("KTYP", 1) + tagEntry("PBKY", QByteArray(32, 'p'));
    Keybag bag;
    ASSERT_TRUE(bag.parse(blob, QByteArray("dk")));
    EXPECT_EQ(bag.version, 3);
    EXPECT_EQ(bag.type, 1);
    EXPECT_EQ(bag.hmck, QByteArray(40, 'h'));
    EXPECT_EQ(bag.wrap, 1);
    EXPECT_EQ(bag.salt, QByteArray(20, 's'));
    EXPECT_EQ(bag.iterations, 10000);
    EXPECT_EQ(bag.dpwt, 1);
    EXPECT_EQ(bag.dpIterations, 10000000);
    EXPECT_EQ(bag.dpSalt, QByteArray(20, 'd'));
    EXPECT_EQ(bag.deviceKey, QByteArray("dk"));
    ASSERT_EQ(bag.classKeys.keys(), QList<int>({1, 2}));
    const ClassKey *one = bag.classKeys.value(1);
    EXPECT_EQ(one->uuid, QByteArray(16, 'b'));
    EXPECT_EQ(one->wrap, 3);
    EXPECT_EQ(one->keyType, 0);
    EXPECT_EQ(one->wrappedKey, QByteArray(40, '1'));
    EXPECT_TRUE(one->publicKey.isEmpty());
    // parse stores the wrapped form; the key itself stays empty until an unlock.
    EXPECT_TRUE(one->key.isEmpty());
    const ClassKey *two = bag.classKeys.value(2);
    EXPECT_EQ(two->uuid, QByteArray(16, 'z'));
    EXPECT_EQ(two->keyType, 1);
    EXPECT_EQ(two->publicKey, QByteArray(32, 'p'));
}

// One row of the edge-case table. classes lists the class numbers expected in the bag afterwards,
// and is compared for failing parses too.
struct ParseCase {
    const char *name;
    QByteArray blob;
    bool result;
    QList<int> classes;
};

TEST(KeybagParse, EdgeCases)
{
    const QByteArray full = header() + classEntry(1, 2, QByteArray(40, 'x')) + classEntry(2, 2, QByteArray(40, 'y'));
    QByteArray hugeLength = header() + classEntry(1, 2, QByteArray(40, 'x'));
    // The length is 0xFFFFFFFC. Added to the 8 bytes of tag and length in 32 bits it wraps to 4,
    // which would resume at the length field, read the four zero bytes as an empty entry's length
    // and land exactly on class 2. Expecting class 1 alone shows that the bounds check does not
    // wrap.
    hugeLength += QByteArray("CLAS\xff\xff\xff\xfc", 8) + QByteArray(4, '\0') + classEntry(2, 2, QByteArray(40, 'y'));
    QByteArray maxLength = header() + classEntry(4, 2, QByteArray(40, 'x'));
    // This length is -1 when read as a signed int. It has to count as far past the end, so class 5
    // is not reached while class 4, already read, is kept.
    maxLength += QByteArray("WPKY\xff\xff\xff\xff", 8) + classEntry(5, 2, QByteArray(40, 'y'));

    // The row one past the end declares 9 value bytes where 8 follow. Its class 6 is kept because
    // the entry that was open when the parse stopped is still filed.
    const ParseCase cases[] = {
        {"empty blob", QByteArray(), false, {}},
        {"header only", header(), false, {}},
        {"seven bytes", QByteArray("VERS\0\0\0", 7), false, {}},
        {"two class keys", full, true, {1, 2}},
        {"trailing bytes below 8 ignored", full + QByteArray("UUID\0", 5), true, {1, 2}},
        {"CLAS 0x13 files under 3", header() + classEntry(0x13, 2, QByteArray(40, 'x')), true, {3}},
        {"no CLAS files under 0", header() + tagEntry("UUID", "c") + tagInt("WRAP", 2) + tagEntry("WPKY", "w"),
         true, {0}},
        {"CLAS before a class UUID ignored", header() + tagInt("CLAS", 5) + classEntry(2, 2, "w"), true, {2}},
        {"class tag with no entry at all", header() + tagInt("CLAS", 5), false, {}},
        {"length near 2^32 ends the parse", hugeLength, true, {1}},
        {"length 2^32-1 ends the parse", maxLength, true, {4}},
        {"length one past the end", header() + classEntry(6, 2, "w") + QByteArray("WPKY\0\0\0\x09", 8)
                                        + QByteArray(8, 'x'),
         true, {6}},
        {"unknown tags skipped", header() + tagEntry("ABCD", "zz") + classEntry(7, 2, "w") + tagEntry("QQQQ", "q"),
         true, {7}},
        {"lower-case tag is not a tag", header() + tagEntry("uuid", "x") + classEntry(8, 2, "w"), true, {8}},
    };
    for (const ParseCase &c : cases) {
        Keybag bag;
        EXPECT_EQ(bag.parse(c.blob, QByteArray()), c.result) << c.name;
        EXPECT_EQ(bag.classKeys.keys(), c.classes) << c.name;
    }
}

TEST(KeybagParse, LaterEntryOfTheSameClassWins)
{
    // The two entries differ in wrap and in key bytes, so both checks below show which one was
    // kept. The second replaces the whole entry instead of merging into it.
    const QByteArray blob = header() + classEntry(4, 2, QByteArray(40, 'a')) + classEntry(4, 0, QByteArray(32, 'b'));
    Keybag bag;
    ASSERT_TRUE(bag.parse(blob, QByteArray()));
    ASSERT_EQ(bag.classKeys.size(), 1);
    EXPECT_EQ(bag.classKeys.value(4)->wrap, 0);
    EXPECT_EQ(bag.classKeys.value(4)->wrappedKey, QByteArray(32, 'b'));
}

TEST(KeybagParse, IntegerReadings)
{
    // An integer value that is not four bytes long reads as 0: the two-byte VERS, the five-byte
    // ITER and the one-byte KTYP all do, whatever they hold. TYPE loses its bit 30 and reads as 1.
    const QByteArray blob = tagEntry("VERS", QByteArray("\0\x05", 2)) + tagInt("TYPE", 1u | (1u << 30))
        + tagEntry("UUID", "k") + tagInt("WRAP", 1) + tagEntry("ITER", QByteArray("\0\0\0\0\x01", 5))
        + tagEntry("UUID", "c") + tagInt("CLAS", 1) + tagEntry("KTYP", QByteArray("\x01", 1));
    Keybag bag;
    ASSERT_TRUE(bag.parse(blob, QByteArray()));
    EXPECT_EQ(bag.version, 0);
    EXPECT_EQ(bag.type, 1);
    EXPECT_EQ(bag.iterations, 0);
    EXPECT_EQ(bag.classKeys.value(1)->keyType, 0);
}

TEST(KeybagParse, CutInsideTheLastEntryKeepsItsFields)
{
    const QByteArray entry = classEntry(9, 2, QByteArray(40, 'w'));
    const QByteArray blob = header() + classEntry(1, 2, QByteArray(40, 'x')) + entry;
    // Cut inside the KTYP value: UUID, CLAS, WRAP and WPKY were read.
    Keybag bag;
    // Two of the four value bytes remain, so the declared length overruns the blob and KTYP is
    // dropped. Class 9 is filed all the same.
    ASSERT_TRUE(bag.parse(blob.left(blob.size() - 2), QByteArray()));
    ASSERT_EQ(bag.classKeys.keys(), QList<int>({1, 9}));
    EXPECT_EQ(bag.classKeys.value(9)->wrappedKey, QByteArray(40, 'w'));
    EXPECT_EQ(bag.classKeys.value(9)->wrap, 2);
}

TEST(KeybagParse, WithoutOwnWrapTheFirstClassWrapIsTheKeybags)
{
    // The bag's part has no WRAP here. The one inside class 1 is the first in the blob and sets
    // bag.wrap to 2, class 1 keeps 0, and class 2 gets its own 2.
    const QByteArray blob = tagInt("VERS", 3) + tagInt("TYPE", 1) + tagEntry("UUID", "k")
        + tagEntry("SALT", "s") + tagInt("ITER", 1) + classEntry(1, 2, QByteArray(40, 'x'))
        + classEntry(2, 2, QByteArray(40, 'y'));
    Keybag bag;
    ASSERT_TRUE(bag.parse(blob, QByteArray()));
    EXPECT_EQ(bag.wrap, 2);
    EXPECT_EQ(bag.classKeys.value(1)->wrap, 0);
    EXPECT_EQ(bag.classKeys.value(2)->wrap, 2);
}

TEST(KeybagParse, EmptyUuidDoesNotCountAsTheKeybags)
{
    // If the empty value counted as the bag's UUID, "k" would open a class entry without a CLAS,
    // filed under 0 beside class 3.
    const QByteArray blob = tagInt("TYPE", 1) + tagEntry("UUID", QByteArray()) + tagEntry("UUID", "k")
        + tagInt("WRAP", 1) + classEntry(3, 2, "w");
    Keybag bag;
    ASSERT_TRUE(bag.parse(blob, QByteArray()));
    EXPECT_EQ(bag.classKeys.keys(), QList<int>({3}));
}

TEST(KeybagParse, ReparseDropsOldClassKeys)
{
    Keybag bag;
    ASSERT_TRUE(bag.parse(header() + classEntry(1, 2, "w"), QByteArray()));
    EXPECT_FALSE(bag.parse(header(), QByteArray()));
    EXPECT_TRUE(bag.classKeys.isEmpty());
    // A false result does not mean an untouched bag: the class keys are gone, but the header
    // fields are set.
    EXPECT_EQ(bag.iterations, 10000);
}

} // namespace
