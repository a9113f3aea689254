// SPDX-License-Identifier: Apache-2.0
// Property-list parsing and the getters' empty values for missing entries and wrong types.
#include "backup/plist.h"
#include "backupwriter.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using vtest::Plist;

// Builds one dictionary with values of several kinds and puts it through the property-list
// helpers. The vtest builder supplies the bytes or the node, parsePlist and the getters read them
// back, and setPlistData with serializePlist covers the way out. sample() makes a new tree on each
// call, so a test may change its copy without affecting others. Its entry names and their number
// are relied on by the tests.
Plist sample()
{
    Plist dict = Plist::dict();
    dict.set("text", "Zo\u00eb");
    dict.setUInt("two", 2);
    dict.setUInt("zero", 0);
    dict.setBool("yes", true);
    dict.setBool("no", false);
    dict.set("trueText", "true");
    dict.set("real", Plist::real(1.5));
    dict.setDate("date", 630720000);
    // The length is passed because the data starts with a zero byte, at which a plain C string
    // would end.
    dict.setData("data", QByteArray("\x00\x01\xff", 3));
    dict.setUid("uid", 7);
    Plist nested = Plist::dict();
    nested.set("inner", "x");
    dict.set("nested", std::move(nested));
    return dict;
}

TEST(Plist, BinaryAndXmlParseToTheSameValues)
{
    const Plist dict = sample();
    for (const QByteArray &bytes : {dict.toBinary(), dict.toXml()}) {
        PlistPtr root = parsePlist(bytes);
        ASSERT_TRUE(root);
        EXPECT_EQ(plistString(root.get(), "text"), QStringLiteral("Zo\u00eb"));
        EXPECT_EQ(plistUInt(root.get(), "two"), 2u);
        EXPECT_EQ(plistDate(root.get(), "date"), 630720000);
        EXPECT_EQ(plistData(root.get(), "data"), QByteArray("\x00\x01\xff", 3));
        EXPECT_EQ(plistUid(root.get(), "uid"), 7u);
        EXPECT_EQ(plistString(plistEntry(root.get(), "nested"), "inner"), QStringLiteral("x"));
    }
}

TEST(Plist, GettersGiveEmptyValuesForOtherTypes)
{
    const Plist dict = sample();
    plist_t d = dict.get();
    // A boolean does not count as an integer, and zero also stands for a missing entry, so callers
    // cannot tell these cases from a stored 0 by the result.
    EXPECT_EQ(plistUInt(d, "yes"), 0u);
    EXPECT_EQ(plistUInt(d, "missing"), 0u);
    EXPECT_TRUE(plistString(d, "two").isEmpty());
    EXPECT_TRUE(plistData(d, "text").isEmpty());
    EXPECT_EQ(plistDate(d, "two"), 0);
    EXPECT_EQ(plistUid(d, "two"), 0u);
    EXPECT_TRUE(nodeString(nullptr).isEmpty());
    // A node that is not a dictionary has no entries.
    const Plist text = Plist::string(QStringLiteral("x"));
    EXPECT_TRUE(plistString(text.get(), "text").isEmpty());
    EXPECT_EQ(plistEntry(text.get(), "text"), nullptr);
}

TEST(Plist, FlagIsTrueOnlyForTrueAndNonZeroIntegers)
{
    // The text "true" and the real 1.5 do not count as set; the boolean and the integer 2 do.
    const Plist dict = sample();
    const struct {
        const char *key;
        bool expected;
    } cases[] = {{"yes", true}, {"two", true}, {"no", false},      {"zero", false},
                 {"trueText", false}, {"real", false}, {"missing", false}};
    for (const auto &c : cases)
        EXPECT_EQ(plistFlag(dict.get(), c.key), c.expected) << c.key;
}

TEST(Plist, IsPlistDataNeedsTheExactPrefixButParseDoesNot)
{
    const QByteArray xml = sample().toXml();
    EXPECT_TRUE(isPlistData(xml));
    EXPECT_TRUE(isPlistData(sample().toBinary()));
    const QByteArray padded = " " + xml;
    EXPECT_FALSE(isPlistData(padded));
    // One character short of the eight-character header.
    EXPECT_FALSE(isPlistData("bplist0"));
    EXPECT_FALSE(isPlistData("<?XML"));
    PlistPtr root = parsePlist(padded);
    ASSERT_TRUE(root);
    EXPECT_EQ(plistUInt(root.get(), "two"), 2u);
}

TEST(Plist, UnreadableBytesGiveNone)
{
    // The last one has 12 bytes, fewer than the 8 of the header and 32 of the trailer that a
    // binary list needs.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("bplist00"), QByteArray("not a plist"),
                                    QByteArray("bplist00\xff\xff\xff\xff", 12)})
        EXPECT_FALSE(parsePlist(bytes)) << bytes.toHex().constData();
}

void collect(const QString &key, plist_t, void *userData)
{
    // The cast is only valid because the calls below pass the address of a QStringList.
    static_cast<QStringList *>(userData)->append(key);
}

TEST(Plist, ForEachDictItemVisitsEveryEntryOnce)
{
    QStringList keys;
    const Plist empty = Plist::dict();
    forEachDictItem(empty.get(), &collect, &keys);
    EXPECT_TRUE(keys.isEmpty());
    const Plist dict = sample();
    forEachDictItem(dict.get(), &collect, &keys);
    keys.sort();
    // sample() sets eleven entries. A repeated visit would raise the count, and so would
    // descending into the nested dictionary, whose "inner" is not an entry of this one.
    EXPECT_EQ(keys.size(), 11);
    EXPECT_TRUE(keys.contains(QStringLiteral("nested")));
}

TEST(Plist, SetPlistDataReplacesAndSerializesBack)
{
    Plist dict = sample();
    setPlistData(dict.get(), "data", QByteArray("new"));
    setPlistData(dict.get(), "added", QByteArray());
    const QByteArray binary = serializePlist(dict.get(), false);
    ASSERT_TRUE(binary.startsWith("bplist00"));
    PlistPtr root = parsePlist(binary);
    ASSERT_TRUE(root);
    EXPECT_EQ(plistData(root.get(), "data"), QByteArray("new"));
    // plistData gives an empty array for a missing entry too, so only the node shows that the
    // empty value was stored.
    EXPECT_NE(plistEntry(root.get(), "added"), nullptr);
    EXPECT_TRUE(serializePlist(dict.get(), true).startsWith("<?xml"));
    EXPECT_TRUE(serializePlist(nullptr, false).isEmpty());
}

} // namespace
