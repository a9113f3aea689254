// SPDX-License-Identifier: Apache-2.0
// Tests of the property-list bounds check: hostile binary lists assembled byte by byte (shapes
// libplist never writes and could not survive), hostile XML, and ordinary lists libplist writes.
#include "backup/plistcompat.h"
#include "backup/plistguard.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <QByteArray>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Refs = std::vector<quint64>;

// Builds binary property lists from single bytes and XML ones from repeated tags, and compares the
// verdict of plistWithinBounds with the expected one. For binary input, container() encodes an
// object, assemble() puts the objects behind a header and adds the offset table and trailer, and a
// table of named cases runs through one parameterised test. XML cases work the same way. Further
// tests take trees built with libplist through both serialisers, to show that ordinary lists pass,
// and read an accepted deep list with libplist itself. References are object indexes, with 0 as
// the usual top.
void appendBigEndian(QByteArray &out, quint64 value, int width)
{
    // Highest byte first, as the format stores numbers: 0x1234 with width 2 becomes 12 34. Bits
    // above the given width are dropped without notice, so the width must fit the value.
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// An array (0xA), set (0xC) or dictionary (0xD; refs are its keys, then its values), with the
// extended count form for 15 entries or more.
QByteArray container(int type, const Refs &refs, int refSize)
{
    // A dictionary counts pairs, not references: {1, 1, 2, 2} has two entries, with the first half
    // as keys and the second as values, and begins with D2.
    const quint64 count = type == 0xD ? refs.size() / 2 : refs.size();
    QByteArray out;
    if (count < 15) {
        out.append(char((type << 4) | int(count)));
    } else {
        // A low half of 15 announces that an integer object with the real count follows. 0x13
        // marks an integer of 2^3 = 8 bytes, so 20 references start with AF 13 and eight bytes
        // ending in 14.
        out.append(char((type << 4) | 0x0F));
        out.append(char(0x13));
        appendBigEndian(out, count, 8);
    }
    for (quint64 ref : refs)
        appendBigEndian(out, ref, refSize);
    return out;
}

// The reference width is recorded only in the trailer, not in the object, so a reader decodes
// these references with the refSize given to assemble().
QByteArray array(const Refs &refs, int refSize = 4)
{
    return container(0xA, refs, refSize);
}

const QByteArray kTrue("\x09", 1);

QByteArray data(quint32 size)
{
    // 4F announces a separate length and 12 an integer of 2^2 = 4 bytes, so the object takes 6
    // bytes more than its content.
    QByteArray out("\x4F\x12", 2);
    appendBigEndian(out, size, 4);
    return out + QByteArray(int(size), 'd');
}
const QByteArray kKey("\x51k", 2);

// The fields of a binary list's last 32 bytes: after six bytes that are written as zero here come
// two one-byte widths, then three 8-byte numbers for the object count, the index of the top object
// and the position of the offset table.
struct Trailer {
    int offsetSize;
    int refSize;
    quint64 count;
    quint64 top;
    quint64 tableOffset;
};

// Header, objects, offset table and trailer, the way writers lay them out; offsets as wide as the
// last one needs, which is 3 bytes from 64 KiB on.
QByteArray assemble(const std::vector<QByteArray> &objects, int refSize, quint64 top = 0)
{
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const QByteArray &object : objects) {
        offsets.push_back(quint64(out.size()));
        out.append(object);
    }
    const quint64 tableOffset = quint64(out.size());
    // Every object starts before the table, so a width that holds the table's position holds all
    // offsets. Three bytes reach to 16 MiB; the 200000 nested arrays take about 5 bytes each,
    // roughly 1 MB.
    const int offsetSize = tableOffset < 0x100 ? 1 : tableOffset < 0x10000 ? 2 : 3;
    for (quint64 offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    out.append(QByteArray(6, '\0'));
    out.append(char(offsetSize));
    out.append(char(refSize));
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

Trailer trailerOf(const QByteArray &bytes)
{
    const auto *t = reinterpret_cast<const unsigned char *>(bytes.constData() + bytes.size() - 32);
    auto read = [t](int at) {
        quint64 v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | t[at + i];
        return v;
    };
    return {t[6], t[7], read(8), read(16), read(24)};
}

QByteArray withTrailer(QByteArray bytes, const Trailer &trailer)
{
    QByteArray tail(6, '\0');
    tail.append(char(trailer.offsetSize));
    tail.append(char(trailer.refSize));
    appendBigEndian(tail, trailer.count, 8);
    appendBigEndian(tail, trailer.top, 8);
    appendBigEndian(tail, trailer.tableOffset, 8);
    // Replaces 32 bytes by 32, so objects and offset table keep their places; bytes is a copy, and
    // the caller's list is untouched.
    bytes.replace(bytes.size() - 32, 32, tail);
    return bytes;
}

// Each array holds only the next one; the innermost is empty.
QByteArray nestedArrays(int levels)
{
    std::vector<QByteArray> objects;
    // Object i refers to i + 1 and the last one is empty, so levels is both the number of objects
    // and the depth: 3 gives references 1 and 2 and then an empty array.
    for (int i = 0; i + 1 < levels; ++i)
        objects.push_back(array({quint64(i + 1)}));
    objects.push_back(array({}));
    return assemble(objects, 4);
}

// Each array refers twice to the next one: a file of a few bytes per level whose expanded tree
// has 2^(levels+1) - 1 nodes.
QByteArray sharedBomb(int levels)
{
    std::vector<QByteArray> objects;
    // With 20 levels the expanded tree has 2^21 - 1 = 2097151 nodes, with 21 levels 4194303; the
    // cases below accept the first and reject the second, though the files hold only 21 and 22
    // objects.
    for (int i = 0; i < levels; ++i)
        objects.push_back(array({quint64(i + 1), quint64(i + 1)}));
    objects.push_back(array({}));
    return assemble(objects, 4);
}

// One array that refers `width` times to the same leaf: width + 1 nodes.
QByteArray wideArray(quint64 width)
{
    // The leaf's index 1 fits in one byte whatever the width, so the file grows by one byte for
    // each further reference.
    return assemble({array(Refs(width, 1), 1), kTrue}, 1);
}

QByteArray objectAreaOverrun()
{
    // Claims three one-byte references but only one follows before the offset table.
    return assemble({QByteArray("\xA3\x00", 2)}, 1);
}

QByteArray modifiedTrailer(const std::function<void(Trailer &, quint64 size)> &change)
{
    const QByteArray bytes = assemble({array({1}), kTrue}, 1);
    Trailer trailer = trailerOf(bytes);
    change(trailer, quint64(bytes.size()));
    return withTrailer(bytes, trailer);
}

QByteArray offsetOutsideObjectArea(quint64 offset)
{
    QByteArray bytes = assemble({array({1}), kTrue}, 1);
    const Trailer trailer = trailerOf(bytes);
    bytes[int(trailer.tableOffset) + 1] = char(offset);
    return bytes;
}

// make is called when the test runs, so setting up the table does not yet build the lists, some of
// them a megabyte long. name becomes part of the test's name and therefore has to be unique and
// free of spaces.
struct BinaryCase {
    const char *name;
    std::function<QByteArray()> make;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const BinaryCase &c, std::ostream *out)
{
    *out << c.name;
}

class BinaryBounds : public testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryBounds, ChecksTrailerReferencesAndExpandedTree)
{
    const QByteArray bytes = GetParam().make();
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    EXPECT_EQ(plistWithinBounds(bytes), GetParam().accepted);
}

// Pairs around a limit fix it from both sides: 512 nested arrays pass and 513 do not, and a wide
// array whose expanded tree has exactly kPlistMaxNodes nodes passes while one node more fails.
const BinaryCase kBinaryCases[] = {
    {"LeafAtTop", [] { return assemble({kTrue}, 1); }, true},
    {"Nested200000", [] { return nestedArrays(200000); }, false},
    {"Nested600", [] { return nestedArrays(600); }, false},
    {"Nested513", [] { return nestedArrays(513); }, false},
    {"Nested512", [] { return nestedArrays(512); }, true},
    {"Nested500", [] { return nestedArrays(500); }, true},
    {"LeafBelow512Arrays",
     [] {
         // The leaf counts as a level of its own, so 512 arrays above it make a depth of 513.
         std::vector<QByteArray> objects;
         for (int i = 0; i < 512; ++i)
             objects.push_back(array({quint64(i + 1)}));
         objects.push_back(kTrue);
         return assemble(objects, 4);
     },
     false},
    // A shared subtree first met near the top must still count at its deeper occurrence.
    // A shared subtree first met near the top must still count at its deeper occurrence: object
    // 1 heads a chain of 300 arrays, met again below a second chain of 250.
    {"SharedSubtreeReachedDeeper",
     [] {
         std::vector<QByteArray> objects{array({1, 301})};
         for (int i = 1; i < 300; ++i)
             objects.push_back(array({quint64(i + 1)}));
         objects.push_back(array({}));
         // Objects 301 to 550 form the second chain, the last of them pointing back to object 1.
         // The deepest path is the top, then 250 and 300 arrays, 551 in all and above 512.
         for (int i = 301; i < 550; ++i)
             objects.push_back(array({quint64(i + 1)}));
         objects.push_back(array({1}));
         return assemble(objects, 4);
     },
     false},
    {"SharedSubtreeReachedShallower",
     [] {
         std::vector<QByteArray> objects{array({1, 301})};
         for (int i = 1; i < 300; ++i)
             objects.push_back(array({quint64(i + 1)}));
         objects.push_back(array({}));
         // Here the second chain has 50 arrays, so the deepest path is 1 + 50 + 300 = 351 and
         // stays within the limit.
         for (int i = 301; i < 350; ++i)
             objects.push_back(array({quint64(i + 1)}));
         objects.push_back(array({1}));
         return assemble(objects, 4);
     },
     true},
    {"SharedBomb60", [] { return sharedBomb(60); }, false},
    {"SharedBomb21", [] { return sharedBomb(21); }, false},
    {"SharedBomb20", [] { return sharedBomb(20); }, true},
    {"WideAtNodeBound", [] { return wideArray(kPlistMaxNodes - 1); }, true},
    {"WideAboveNodeBound", [] { return wideArray(kPlistMaxNodes); }, false},
    {"SharedAcyclic",
     [] {
         // Two paths lead to object 3 but none leads back, so a check that rejects every object
         // met twice would fail here. The expanded tree has five nodes.
         return assemble({array({1, 2}, 1), array({3}, 1), array({3}, 1), kTrue}, 1);
     },
     true},
    {"SelfReference", [] { return assemble({array({0}, 1)}, 1); }, false},
    {"TwoStepCycle",
     [] {
         return assemble({array({1}, 1), array({0}, 1)}, 1);
     },
     false},
    {"DictionaryValueCycle",
     [] {
         return assemble({container(0xD, {1, 0}, 1), kKey}, 1);
     },
     false},
    {"SetCycle", [] { return assemble({container(0xC, {0}, 1)}, 1); }, false},
    {"DictionaryOfLeaves",
     [] {
         return assemble({container(0xD, {1, 1, 2, 2}, 1), kKey, kTrue}, 1);
     },
     true},
    {"RefOutOfRange", [] { return assemble({array({5}, 1)}, 1); }, false},
    {"DictionaryValueOutOfRange",
     [] {
         return assemble({container(0xD, {1, 7}, 1), kKey}, 1);
     },
     false},
    {"RefListPastObjectArea", objectAreaOverrun, false},
    {"ExtendedCount",
     [] {
         return assemble({array(Refs(20, 1), 1), kTrue}, 1);
     },
     true},
    {"ExtendedCountNotAnInteger", [] { return assemble({QByteArray("\xAF\x21\x00\x00", 4)}, 1); }, false},
    {"ExtendedCountOf16Bytes", [] { return assemble({QByteArray("\xAF\x14", 2) + QByteArray(16, '\0')}, 1); },
     false},
    {"ExtendedCountTruncated", [] { return assemble({QByteArray("\xAF\x13\x00", 3)}, 1); }, false},
    {"ExtendedCountHuge", [] { return assemble({QByteArray("\xAF\x13", 2) + QByteArray(8, '\xFF')}, 1); },
     false},
    {"DictionaryCountDoublingOverflows",
     [] { return assemble({QByteArray("\xDF\x13\x80", 3) + QByteArray(7, '\0')}, 1); }, false},
    {"HeaderOnly", [] { return QByteArray("bplist00"); }, false},
    {"TrailerWithoutObjects", [] { return QByteArray("bplist00") + QByteArray(32, '\0'); }, false},
    {"OffsetTableOutsideBuffer",
     [] { return modifiedTrailer([](Trailer &t, quint64 size) { t.tableOffset = size; }); }, false},
    {"OffsetTableOverlapsTrailer",
     [] { return modifiedTrailer([](Trailer &t, quint64 size) { t.tableOffset = size - 33; }); }, false},
    {"OffsetTableInHeader", [] { return modifiedTrailer([](Trailer &t, quint64) { t.tableOffset = 4; }); },
     false},
    {"OffsetSize0", [] { return modifiedTrailer([](Trailer &t, quint64) { t.offsetSize = 0; }); }, false},
    {"OffsetSize9", [] { return modifiedTrailer([](Trailer &t, quint64) { t.offsetSize = 9; }); }, false},
    {"RefSize0", [] { return modifiedTrailer([](Trailer &t, quint64) { t.refSize = 0; }); }, false},
    {"RefSize9", [] { return modifiedTrailer([](Trailer &t, quint64) { t.refSize = 9; }); }, false},
    {"ThreeByteOffsetsAndRefs",
     [] {
         // The data object alone fills 70006 bytes, which puts the offset table at 70022, beyond
         // 65535, and makes assemble() use three-byte offsets next to the three-byte references.
         return assemble({array({1, 2}, 3), kTrue, data(70000)}, 3);
     },
     true},
    {"TopOutOfRange", [] { return modifiedTrailer([](Trailer &t, quint64) { t.top = t.count; }); }, false},
    {"NoObjects", [] { return modifiedTrailer([](Trailer &t, quint64) { t.count = 0; }); }, false},
    {"MoreObjectsThanTable", [] { return modifiedTrailer([](Trailer &t, quint64) { t.count = 3; }); }, false},
    {"ObjectCountOverflowsTable",
     [] { return modifiedTrailer([](Trailer &t, quint64) { t.count = quint64(1) << 63; }); }, false},
    {"ObjectCountAllOnes", [] { return modifiedTrailer([](Trailer &t, quint64) { t.count = ~quint64(0); }); },
     false},
    {"OffsetIntoHeader", [] { return offsetOutsideObjectArea(3); }, false},
    {"OffsetIntoOffsetTable", [] { return offsetOutsideObjectArea(11); }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, BinaryBounds, testing::ValuesIn(kBinaryCases),
                         [](const testing::TestParamInfo<BinaryCase> &info) {
                             return std::string(info.param.name);
                         });

// plist_free releases a node with all its children, so a Tree must hold a root and never a node
// that is still part of another tree.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Tree = std::unique_ptr<void, PlistFree>;

Tree fromBinary(const QByteArray &bytes)
{
    plist_t root = nullptr;
    // When the bytes cannot be read, root stays null and the caller gets an empty Tree.
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    return Tree(root);
}

Tree fromXml(const QByteArray &bytes)
{
    plist_t root = nullptr;
    plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &root);
    return Tree(root);
}

QByteArray toBinary(plist_t node)
{
    char *data = nullptr;
    uint32_t size = 0;
    plist_to_bin(node, &data, &size);
    // The buffer was allocated by libplist; it is copied into the QByteArray first and then
    // released through plistMemFree.
    QByteArray out(data, int(size));
    plistMemFree(data);
    return out;
}

QByteArray toXml(plist_t node)
{
    char *data = nullptr;
    uint32_t size = 0;
    plist_to_xml(node, &data, &size);
    QByteArray out(data, int(size));
    plistMemFree(data);
    return out;
}

TEST(PlistBounds, AcceptedNestingIsReadableByLibplist)
{
    // The builder writes real lists: libplist reads the deepest accepted one.
    Tree tree = fromBinary(nestedArrays(500));
    ASSERT_TRUE(tree);
    plist_t node = tree.get();
    int depth = 0;
    while (plist_get_node_type(node) == PLIST_ARRAY && plist_array_get_size(node) == 1) {
        // The item still belongs to tree, so it is only borrowed and must not be freed.
        node = plist_array_get_item(node, 0);
        ++depth;
    }
    // Of the 500 arrays, 499 hold one item and the innermost none, which ends the loop.
    EXPECT_EQ(depth, 499);
}

void set(plist_t dict, const char *key, plist_t value)
{
    // The dictionary takes over value, which the caller must neither free nor add elsewhere.
    plist_dict_set_item(dict, key, value);
}

plist_t deviceDescription(int serial)
{
    // The serial varies the values so that entries differ. The returned tree has no owner yet: the
    // caller adds it to a container or wraps it in a Tree.
    plist_t dict = plist_new_dict();
    set(dict, "Device Name", plist_new_string("iPhone"));
    set(dict, "Serial Number", plist_new_string(("F2LXK" + std::to_string(serial)).c_str()));
    set(dict, "Last Backup Date", plist_new_date(700000000 + serial, 0));
    set(dict, "IsEncrypted", plist_new_bool(serial % 2));
    set(dict, "Size", plist_new_uint(quint64(serial) * 4096));
    set(dict, "Ratio", plist_new_real(serial / 7.0));
    const std::string blob(64 + serial % 200, char('a' + serial % 26));
    set(dict, "Data", plist_new_data(blob.data(), blob.size()));
    plist_t apps = plist_new_array();
    for (int i = 0; i < 5; ++i) {
        plist_t app = plist_new_array();
        plist_array_append_item(app, plist_new_string("com.example.app"));
        plist_array_append_item(app, plist_new_uint(i));
        plist_array_append_item(apps, app);
    }
    set(dict, "Installed Applications", apps);
    return dict;
}

// An NSKeyedArchiver-like archive: objects referred to by UID, class descriptions and strings
// shared between entries.
plist_t keyedArchive(int files)
{
    plist_t root = plist_new_dict();
    set(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    set(root, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    set(top, "root", plist_new_uid(1));
    set(root, "$top", top);
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    // A UID is a value of its own type and not an object reference of the file format, so these
    // links make no tree deeper and form no cycle.
    for (int i = 0; i < files; ++i) {
        plist_t file = plist_new_dict();
        set(file, "$class", plist_new_uid(2));
        set(file, "RelativePath", plist_new_uid(3));
        set(file, "LastModified", plist_new_uint(1600000000));
        set(file, "Mode", plist_new_uint(33188));
        set(file, "ProtectionClass", plist_new_uint(3));
        plist_array_append_item(objects, file);
    }
    plist_t cls = plist_new_dict();
    set(cls, "$classname", plist_new_string("MBFile"));
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string("MBFile"));
    plist_array_append_item(classes, plist_new_string("NSObject"));
    set(cls, "$classes", classes);
    plist_array_append_item(objects, cls);
    plist_array_append_item(objects, plist_new_string("Library/Preferences/com.apple.x.plist"));
    set(root, "$objects", objects);
    return root;
}

plist_t manifest(int devices)
{
    plist_t root = plist_new_dict();
    plist_t list = plist_new_array();
    for (int i = 0; i < devices; ++i)
        plist_array_append_item(list, deviceDescription(i));
    set(root, "Devices", list);
    set(root, "Lockdown", deviceDescription(devices));
    set(root, "Archive", keyedArchive(devices));
    return root;
}

TEST(PlistBounds, AcceptsListsWrittenByLibplist)
{
    const std::vector<std::pair<const char *, plist_t>> trees{
        {"device description", deviceDescription(1)},
        {"keyed archive", keyedArchive(40)},
        {"manifest", manifest(300)},
        {"large manifest", manifest(2000)},
    };
    for (const auto &[name, node] : trees) {
        SCOPED_TRACE(name);
        Tree owner(node);
        const QByteArray binary = toBinary(node);
        const QByteArray xml = toXml(node);
        ASSERT_TRUE(binary.startsWith("bplist00"));
        ASSERT_TRUE(xml.startsWith("<?xml"));
        EXPECT_TRUE(plistWithinBounds(binary));
        EXPECT_TRUE(plistWithinBounds(xml));
        EXPECT_TRUE(fromBinary(binary));
        EXPECT_TRUE(fromXml(xml));
    }
}

TEST(PlistBounds, LibplistWritesThreeByteOffsets)
{
    Tree tree(manifest(2000));
    const QByteArray binary = toBinary(tree.get());
    // An offset above 65535 needs a file larger than that, so a smaller one could not show
    // three-byte offsets at all.
    ASSERT_GT(binary.size(), 0x10000);
    EXPECT_EQ(trailerOf(binary).offsetSize, 3);
    EXPECT_TRUE(plistWithinBounds(binary));
}

// Ends with the opening plist element, which counts as one level of nesting.
const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                        "<plist version=\"1.0\">\n";

QByteArray repeated(const char *text, int times)
{
    return QByteArray(text).repeated(times);
}

// levels arrays in the plist element, around inner.
QByteArray xmlNested(int levels, const QByteArray &inner = QByteArray())
{
    return kXmlHead + repeated("<array>", levels) + inner + repeated("</array>", levels) + "\n</plist>\n";
}

struct XmlCase {
    const char *name;
    QByteArray text;
    bool accepted;
};

void PrintTo(const XmlCase &c, std::ostream *out)
{
    *out << c.name;
}

class XmlBounds : public testing::TestWithParam<XmlCase> {};

TEST_P(XmlBounds, ChecksElementNesting)
{
    EXPECT_EQ(plistWithinBounds(GetParam().text), GetParam().accepted);
}

// The limit of 512 includes the plist element, so 511 arrays pass and 512 do not. Tags inside a
// comment or CDATA do not count, and self-closing tags leave nothing open. In StrayCloseFirst the
// 200 closing tags would lower a plain counter far enough for the 600 arrays to seem only about
// 400 deep. Text that is no markup passes, so acceptance does not mean that the text can be
// parsed.
const XmlCase kXmlCases[] = {
    {"Nested600", xmlNested(600), false},
    {"Nested512WithPlist", xmlNested(512), false},
    {"Nested511WithPlist", xmlNested(511), true},
    {"Nested500", xmlNested(500), true},
    {"Nested500AroundString", xmlNested(500, "<string>a &lt; b</string>"), true},
    {"Nested200000", xmlNested(200000), false},
    {"DeepArraysInComment", xmlNested(2, "<!--" + repeated("<array>", 600) + "-->"), true},
    {"DeepArraysInCdata", xmlNested(2, "<string><![CDATA[" + repeated("<array>", 600) + "]]></string>"),
     true},
    {"SelfClosingDoNotNest", xmlNested(1, repeated("<array/><true/><dict />", 1000)), true},
    {"Siblings", xmlNested(1, repeated("<array><string>x</string></array>", 1000)), true},
    {"MismatchedClose", kXmlHead + repeated("<array></dict>", 600), false},
    {"StrayCloseFirst", kXmlHead + repeated("</array>", 200) + repeated("<array>", 600), false},
    {"QuotedCloseMark", xmlNested(1, repeated("<array a=\"/>\">", 600)), false},
    {"QuotedTag", xmlNested(1, "<array a=\"<array>\"></array>"), false},
    {"Apostrophe", xmlNested(1, "<array a='x'></array>"), false},
    {"UnterminatedComment", xmlNested(1, "<!-- " + repeated("<array>", 600)), false},
    {"UnterminatedTag", kXmlHead + QByteArray("<array"), false},
    {"InternalSubset", QByteArray("<!DOCTYPE plist [<!ENTITY a \"b\">]>") + xmlNested(1), false},
    {"UnknownDeclaration", xmlNested(1, "<!ELEMENT x ANY>"), false},
    {"NotMarkup", QByteArray("not a property list"), true},
};

INSTANTIATE_TEST_SUITE_P(Cases, XmlBounds, testing::ValuesIn(kXmlCases),
                         [](const testing::TestParamInfo<XmlCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
