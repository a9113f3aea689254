// SPDX-License-Identifier: Apache-2.0
// The NSKeyedArchiver metadata of a Manifest.db row: fields and their widths, binary and XML forms,
// UIDs that cannot be followed, and each way an archive is refused.
#include "manifestdb/filemeta.h"

#include "logcapture.h"
#include "manifestdbwriter.h"

#include <gtest/gtest.h>

#include <memory>

using vtest::FileArchive;
using vtest::Plist;

namespace {

// std::unique_ptr would call delete by default; this deleter hands the logger to
// Veldrane::releaseLogger instead.
struct LoggerFree {
    void operator()(Logger *logger) const { Veldrane::releaseLogger(logger); }
};

// GoogleTest builds a new fixture for each test, so the captured lines and the logger start fresh
// every time.
class FileMetaTest : public ::testing::Test {
protected:
    // Declared before logger on purpose: members are initialized in this order and destroyed in
    // reverse, so the logger is made from a finished capture and released while the capture still
    // exists.
    LogCapture capture;
    std::unique_ptr<Logger, LoggerFree> logger{capture.makeLogger()};

    bool parse(MBFile30 &record, const QByteArray &blob) { return parseFileMeta(record, blob, logger.get()); }
};

// Several values are wider than the record fields that receive them, so a test can tell cutting
// from clamping or refusal. Each call builds a new object, and a test may change its copy freely.
FileArchive sampleMeta()
{
    FileArchive meta;
    meta.relativePath = QStringLiteral("Library/SMS/sms.db");
    meta.target = QStringLiteral("../elsewhere");
    meta.encryptionKey = QByteArray(44, '\x5a');
    meta.size = 0x123456789ull; // above 2^32
    meta.mode = 0x1a1ed;        // low 16 bits: 0xa1ed
    // 0x103 is 259; its low 8 bits are 3, the value expected in the record.
    meta.protectionClass = 0x103;
    meta.birth = 0x100000001ull; // low 32 bits: 1
    meta.lastModified = 600000123;
    meta.lastStatusChange = 600000456;
    return meta;
}

// The MBFile dictionary, object 1 of an archive tree.
plist_t fileObject(const Plist &archive)
{
    // Both getters return nodes that still belong to the tree: the result is valid while archive
    // lives and must not be freed by the caller.
    return plist_array_get_item(plist_dict_get_item(archive.get(), "$objects"), 1);
}

TEST_F(FileMetaTest, ReadsEveryFieldCutToItsWidth)
{
    MBFile30 record;
    // A value set beforehand shows that the archive's path replaces the one taken from the row.
    record.relativePath = QStringLiteral("from the row");
    ASSERT_TRUE(parse(record, vtest::fileArchiveBinary(sampleMeta())));
    EXPECT_EQ(record.relativePath, QStringLiteral("Library/SMS/sms.db"));
    EXPECT_EQ(record.target, QStringLiteral("../elsewhere"));
    EXPECT_EQ(record.encryptionKey, QByteArray(44, '\x5a'));
    EXPECT_EQ(record.size, qint64(0x123456789ll));
    EXPECT_EQ(record.mode, 0xa1ed);
    EXPECT_EQ(record.protectionClass, 3);
    EXPECT_EQ(record.birth, 1u);
    EXPECT_EQ(record.lastModified, 600000123u);
    EXPECT_EQ(record.lastStatusChange, 600000456u);
    EXPECT_TRUE(capture.lines.isEmpty()) << capture.joined().toStdString();
}

TEST_F(FileMetaTest, XmlAndBinaryArchivesGiveTheSameRecord)
{
    MBFile30 binary, xml;
    const QByteArray xmlBlob = vtest::fileArchiveXml(sampleMeta());
    // Makes sure the second blob really is XML; otherwise the test would compare two binary
    // archives and prove nothing.
    ASSERT_TRUE(xmlBlob.startsWith("<?xml"));
    ASSERT_TRUE(parse(binary, vtest::fileArchiveBinary(sampleMeta())));
    ASSERT_TRUE(parse(xml, xmlBlob));
    EXPECT_EQ(xml.relativePath, binary.relativePath);
    EXPECT_EQ(xml.target, binary.target);
    EXPECT_EQ(xml.encryptionKey, binary.encryptionKey);
    EXPECT_EQ(xml.size, binary.size);
    EXPECT_EQ(xml.mode, binary.mode);
    EXPECT_EQ(xml.protectionClass, binary.protectionClass);
    EXPECT_EQ(xml.birth, binary.birth);
    EXPECT_EQ(xml.lastModified, binary.lastModified);
    EXPECT_EQ(xml.lastStatusChange, binary.lastStatusChange);
}

TEST_F(FileMetaTest, KeyHeldAsPlainDataItemIsTaken)
{
    Plist archive = vtest::fileArchive(sampleMeta());
    plist_t objects = plist_dict_get_item(archive.get(), "$objects");
    // Read before the append: a table of n items uses indexes 0 to n-1, so the new item lands at
    // n, which is the UID stored below.
    const quint32 uid = plist_array_get_size(objects);
    // The length is given because the data contains zero bytes, where a C string would end: 4
    // bytes plus the 7 of "wrapped" make 11. The array takes ownership of the new node.
    plist_array_append_item(objects, plist_new_data("\x04\x00\x00\x00wrapped", 11));
    plist_dict_set_item(fileObject(archive), "EncryptionKey", plist_new_uid(uid));
    MBFile30 record;
    ASSERT_TRUE(parse(record, archive.toBinary()));
    EXPECT_EQ(record.encryptionKey, QByteArray("\x04\x00\x00\x00wrapped", 11));
}

TEST_F(FileMetaTest, ReferencesThatCannotBeFollowedGiveEmptyFields)
{
    Plist archive = vtest::fileArchive(sampleMeta());
    plist_t file = fileObject(archive);
    // A string stored inline instead of by UID, a UID past the table, and a UID of a string where
    // a data dictionary belongs.
    plist_dict_set_item(file, "RelativePath", plist_new_string("inline"));
    plist_dict_set_item(file, "Target", plist_new_uid(999));
    plist_dict_set_item(file, "EncryptionKey", plist_new_uid(2));
    // A real number where an integer belongs: the size is expected to be 0, not 12.
    plist_dict_set_item(file, "Size", plist_new_real(12.0));
    plist_dict_remove_item(file, "Mode");
    MBFile30 record;
    record.relativePath = QStringLiteral("from the row");
    // Bad fields do not refuse the archive; parsing succeeds and each of them ends up empty or
    // zero.
    ASSERT_TRUE(parse(record, archive.toBinary()));
    // The path from the row is cleared rather than kept as a fallback.
    EXPECT_TRUE(record.relativePath.isEmpty());
    EXPECT_TRUE(record.target.isEmpty());
    EXPECT_TRUE(record.encryptionKey.isEmpty());
    EXPECT_EQ(record.size, 0);
    EXPECT_EQ(record.mode, 0);
}

TEST_F(FileMetaTest, RootUidZeroIsAcceptedWhenItemZeroIsADictionary)
{
    Plist archive = vtest::fileArchive(sampleMeta());
    plist_t objects = plist_dict_get_item(archive.get(), "$objects");
    // The copy is needed because the original node still belongs to slot 1, and a node can have
    // just one parent.
    plist_array_set_item(objects, plist_copy(fileObject(archive)), 0);
    // A missing root reads as UID 0, as the "root UID missing" refusal shows. Here item 0 is a
    // dictionary, so the same UID is accepted.
    plist_dict_remove_item(plist_dict_get_item(archive.get(), "$top"), "root");
    MBFile30 record;
    ASSERT_TRUE(parse(record, archive.toBinary()));
    EXPECT_EQ(record.relativePath, QStringLiteral("Library/SMS/sms.db"));
}

struct Refusal {
    const char *name;
    // A plain function pointer, so the blob is built when its case runs and not while the static
    // table is initialized. Only lambdas without captures convert to it.
    QByteArray (*blob)();
    // Null when the text depends on the object count; the test then uses the message it computes
    // itself.
    const char *message;
};

QByteArray withArchive(void (*change)(Plist &))
{
    Plist archive = vtest::fileArchive(sampleMeta());
    change(archive);
    return archive.toBinary();
}

// The parse failure message ends with the hex of the first 16 bytes: 6e6f74...2061 is "not a plist
// at a". Empty input leaves nothing after the space.
const Refusal kRefusals[] = {
    {"not a property list", [] { return QByteArray("not a plist at all, just text"); },
     "Fail to parse file meta: 6e6f74206120706c6973742061742061"},
    {"empty", [] { return QByteArray(); }, "Fail to parse file meta: "},
    {"archiver in other letter case",
     [] { return withArchive([](Plist &a) { a.set("$archiver", "nskeyedarchiver"); }); },
     "Meta format invalid: nskeyedarchiver 100000"},
    {"top level not a dictionary",
     [] {
         // An array has no keys to look up, so the expected message shows an empty archiver name,
         // hence the two spaces, and version 0.
         Plist a = Plist::array();
         a.append(Plist::string(QStringLiteral("x")));
         return a.toBinary();
     },
     "Meta format invalid:  0"},
    {"no $top", [] { return withArchive([](Plist &a) { a.remove("$top"); }); }, "no top obj"},
    {"no $objects", [] { return withArchive([](Plist &a) { a.remove("$objects"); }); }, "no obj table"},
    {"root UID missing",
     [] {
         return withArchive(
             [](Plist &a) { plist_dict_remove_item(plist_dict_get_item(a.get(), "$top"), "root"); });
     },
     "invalid root obj: 0"},
    {"root UID equal to the object count",
     [] {
         return withArchive([](Plist &a) {
             // The last valid index is n-1, so UID n is the first one out of range and catches an
             // off-by-one in the bounds check.
             const quint32 n = plist_array_get_size(plist_dict_get_item(a.get(), "$objects"));
             plist_dict_set_item(plist_dict_get_item(a.get(), "$top"), "root", plist_new_uid(n));
         });
     },
     nullptr},
    {"root object a string",
     [] {
         return withArchive([](Plist &a) {
             // UID 2 is within the table but names a string, so the type of the item is what
             // refuses it.
             plist_dict_set_item(plist_dict_get_item(a.get(), "$top"), "root", plist_new_uid(2));
         });
     },
     "invalid root obj: 2"},
};

TEST_F(FileMetaTest, EachRefusalLogsItsMessageOnceAndLeavesTheRecord)
{
    // The archive of sampleMeta() holds 6 objects: $null, MBFile, path, target, data, 2 classes.
    const QString countMessage = QStringLiteral("invalid root obj: %1")
                                     .arg(plist_array_get_size(plist_dict_get_item(
                                         vtest::fileArchive(sampleMeta()).get(), "$objects")));
    for (const Refusal &refusal : kRefusals) {
        SCOPED_TRACE(refusal.name);
        capture.lines.clear();
        MBFile30 record;
        // Values that differ from the defaults, so a refused parse that wrote to the record would
        // show up below.
        record.relativePath = QStringLiteral("kept");
        record.size = 7;
        EXPECT_FALSE(parse(record, refusal.blob()));
        const QString expected = refusal.message ? QString::fromUtf8(refusal.message) : countMessage;
        // Comparing the whole list also fails on a repeated or an additional line.
        EXPECT_EQ(capture.lines, QStringList{expected});
        EXPECT_EQ(record.relativePath, QStringLiteral("kept"));
        EXPECT_EQ(record.size, 7);
        EXPECT_TRUE(record.encryptionKey.isEmpty());
    }
}

} // namespace
