// SPDX-License-Identifier: Apache-2.0
// Damaged and hostile input in backups of the oldest layout: each case gives its documented
// result and message, leaves no output file behind and never changes the backup folder.
#include "legacyfixture.h"

#include <functional>

namespace {

// Needs at least two bytes. It works on its own copy, so the stored bytes held by the fixture stay
// intact; 00 42 at the front becomes 42 00.
QByteArray swapFirstTwo(QByteArray bytes)
{
    const char first = bytes.at(0);
    bytes[0] = bytes.at(1);
    bytes[1] = first;
    return bytes;
}

// Sixteen plain bytes whose last byte, the pad value, is last.
QByteArray blockEndingIn(char last)
{
    QByteArray block(16, 'p');
    block[15] = last;
    return block;
}

// Pairs the backup folder with what the writer put there, the record under test being the first
// one. The methods build damaged files from the real keys and bytes, so a case can break one thing
// and leave the rest valid.
struct Fixture {
    QString folder;
    vtest::LegacyWritten written;
    QString stem() const { return written.files[0].stem; }
    QString stored(const QString &suffix) const { return QDir(folder).absoluteFilePath(stem() + suffix); }
    // The stored ".mdinfo" of the victim, encrypted, with the given "Metadata" (none when absent).
    void writeMdinfo(const QByteArray &metadata, bool absent = false) const
    {
        vtest::Plist mdinfo = vtest::Plist::dict();
        if (!absent)
            mdinfo.setData("Metadata", metadata);
        mdinfo.set("Version", "3.0").setBool("IsEncrypted", true);
        vtest::writeBytes(stored(".mdinfo"), mdinfo.toBinary());
    }
    // No padding is added, so the caller supplies whole 16-byte blocks and picks the last plain
    // byte, which the decryption reads as the pad value. Encrypting with the backup's own key
    // keeps the header valid. Given no blocks, the result is the 68-byte header alone, which the
    // short-header case cuts to 67.
    QByteArray encryptUnpadded(const QByteArray &blocks) const
    {
        return vtest::legacyEncryptUnpadded(blocks, written.backupKey, vtest::randomBytes(32));
    }
};

// Stands for one message per value; the test maps it to the exact text. NotIndexed means that
// loading passed the record over, so a lookup by ID finds nothing; the others are failures of a
// record that was found.
enum class Expect { NotIndexed, MetadataFail, ContentFail, ParseFail, ReadFail, CopyFail };

// The mutation receives a const fixture because it changes files on disk, not the fixture. The
// name is printed as the parameter and, after conversion, becomes the test name, so names must
// still differ once punctuation is replaced.
struct BadCase {
    const char *name;
    bool afterLoad; // the fault appears between load and decryption
    std::function<void(const Fixture &)> mutate;
    Expect expect;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const BadCase &c, std::ostream *os)
{
    *os << c.name;
}

// An .mdinfo that is unusable at load hides the record, while a bad "Metadata" value or bad
// content shows up at decryption. The ".mddata" rows leave the .mdinfo sound, so that the run gets
// past the metadata and reaches the content. The last rows strike after load, when the record is
// already indexed.
const BadCase kCases[] = {
    {"mdinfo not a property list", false,
     [](const Fixture &f) { vtest::writeBytes(f.stored(".mdinfo"), "just some text"); }, Expect::NotIndexed},
    {"mdinfo empty", false, [](const Fixture &f) { vtest::writeBytes(f.stored(".mdinfo"), QByteArray()); },
     Expect::NotIndexed},
    {"mdinfo truncated binary list", false,
     [](const Fixture &f) { vtest::writeBytes(f.stored(".mdinfo"), f.written.files[0].mdinfo.left(20)); },
     Expect::NotIndexed},
    {"mdinfo is a folder", false,
     [](const Fixture &f) {
         QFile::remove(f.stored(".mdinfo"));
         QDir().mkpath(f.stored(".mdinfo"));
     },
     Expect::NotIndexed},
    {"mdinfo is a symbolic link", false,
     [](const Fixture &f) {
         // The link leads to a complete, valid copy beside the backup folder, so being a link is
         // the sole reason for the record to be passed over.
         const QString elsewhere = f.folder + "-elsewhere.mdinfo";
         vtest::writeBytes(elsewhere, f.written.files[0].mdinfo);
         QFile::remove(f.stored(".mdinfo"));
         QFile::link(elsewhere, f.stored(".mdinfo"));
     },
     Expect::NotIndexed},
    {"Metadata missing", false, [](const Fixture &f) { f.writeMdinfo(QByteArray(), true); },
     Expect::MetadataFail},
    {"Metadata of another type", false,
     [](const Fixture &f) {
         vtest::Plist mdinfo = vtest::Plist::dict();
         mdinfo.set("Metadata", "a string").setBool("IsEncrypted", true);
         vtest::writeBytes(f.stored(".mdinfo"), mdinfo.toBinary());
     },
     Expect::MetadataFail},
    {"Metadata header 42 00", false,
     [](const Fixture &f) {
         f.writeMdinfo(swapFirstTwo(vtest::legacyEncrypt(f.written.files[0].plainMetadata,
                                                         f.written.backupKey, vtest::randomBytes(32))));
     },
     Expect::MetadataFail},
    {"Metadata shorter than the header", false,
     [](const Fixture &f) { f.writeMdinfo(f.encryptUnpadded(QByteArray()).left(67)); }, Expect::MetadataFail},
    {"Metadata pad 17", false, [](const Fixture &f) { f.writeMdinfo(f.encryptUnpadded(blockEndingIn(17))); },
     Expect::MetadataFail},
    {"mddata header 42 00", false,
     [](const Fixture &f) {
         vtest::writeBytes(f.stored(".mddata"), swapFirstTwo(f.written.files[0].mddata));
     },
     Expect::ContentFail},
    {"mddata second word 02 00", false,
     [](const Fixture &f) {
         // The third byte belongs to the header's second word; the first word and the encrypted
         // blocks stay valid, so a check of the first word alone would let this through.
         QByteArray bytes = f.written.files[0].mddata;
         bytes[2] = 2;
         vtest::writeBytes(f.stored(".mddata"), bytes);
     },
     Expect::ContentFail},
    {"mddata empty", false, [](const Fixture &f) { vtest::writeBytes(f.stored(".mddata"), QByteArray()); },
     Expect::ContentFail},
    {"mddata of 67 bytes", false,
     [](const Fixture &f) { vtest::writeBytes(f.stored(".mddata"), f.written.files[0].mddata.left(67)); },
     Expect::ContentFail},
    {"mddata not whole blocks", false,
     [](const Fixture &f) { vtest::writeBytes(f.stored(".mddata"), f.written.files[0].mddata + "xyz"); },
     Expect::ContentFail},
    {"mddata pad 17", false,
     [](const Fixture &f) { vtest::writeBytes(f.stored(".mddata"), f.encryptUnpadded(blockEndingIn(17))); },
     Expect::ContentFail},
    {"mddata pad 0x80", false,
     [](const Fixture &f) {
         // Where char is signed, 0x80 is -128, so a test for "greater than 16" on a plain char
         // would accept it. The byte has to be read as unsigned, giving 128.
         vtest::writeBytes(f.stored(".mddata"), f.encryptUnpadded(blockEndingIn(static_cast<char>(0x80))));
     },
     Expect::ContentFail},
    {"mddata pad 0xFF", false,
     [](const Fixture &f) {
         // As a signed char 0xFF is -1, and taking it off the length would make the output one
         // byte longer instead of being rejected.
         vtest::writeBytes(f.stored(".mddata"), f.encryptUnpadded(blockEndingIn(static_cast<char>(0xFF))));
     },
     Expect::ContentFail},
    {"mdinfo replaced by text after load", true,
     [](const Fixture &f) { vtest::writeBytes(f.stored(".mdinfo"), "<?xml broken"); }, Expect::ParseFail},
    {"mdinfo gone after load", true, [](const Fixture &f) { QFile::remove(f.stored(".mdinfo")); },
     Expect::ReadFail},
    {"mddata gone after load", true, [](const Fixture &f) { QFile::remove(f.stored(".mddata")); },
     Expect::CopyFail},
};

} // namespace

// LegacyTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class LegacyBadInput : public LegacyTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(LegacyBadInput, FailsCleanlyWithItsMessage)
{
    const BadCase &c = GetParam();
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("victim"), QByteArray("victim content")));
    Fixture f{backupFolder(), write(opts)};
    const QString id = f.written.files[0].fileID;
    if (!c.afterLoad)
        c.mutate(f);
    // Loading and unlocking must succeed even with a damaged record: the damage concerns that one
    // record, not the backup.
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(opts.password));
    if (c.afterLoad)
        c.mutate(f);
    // Taken after the mutation, so the comparison at the end measures what decryption did and not
    // the damage made on purpose.
    const FolderSnapshot before = FolderSnapshot::take(backupFolder());
    log.lines.clear();

    EXPECT_TRUE(facade.decryptFile(outFolder(), id).isEmpty());
    const QString outData = outFile(f.stem() + ".mddata");
    QString expected;
    switch (c.expect) {
    case Expect::NotIndexed:
        expected = QStringLiteral("no file %1").arg(id);
        break;
    case Expect::MetadataFail:
        expected = QStringLiteral("decrypt metadata fail for: %1.mdinfo").arg(f.stem());
        break;
    case Expect::ContentFail:
        expected = QStringLiteral("%1 decrypt fail").arg(outData);
        break;
    case Expect::ParseFail:
        expected = QStringLiteral("parse %1.mdinfo fail").arg(f.stem());
        break;
    case Expect::ReadFail:
        expected = QStringLiteral("read %1 fail").arg(f.stored(".mdinfo"));
        break;
    case Expect::CopyFail:
        expected = QStringLiteral("%1.mddata copy fail").arg(f.stem());
        break;
    }
    // Compares the whole list, so a second, follow-up message would fail the test as well.
    EXPECT_EQ(log.lines, QStringList{expected});
    EXPECT_EQ(filesIn(outFolder()), QStringList());

    // The whole-backup run over the same single record writes nothing either, not even the
    // closing copies.
    ProgressRecorder progress;
    EXPECT_FALSE(facade.decryptTo(outFolder(), &progress));
    // The total is reported once even though the run fails.
    EXPECT_EQ(progress.totals.size(), 1);
    EXPECT_EQ(filesIn(outFolder()), QStringList());
    const FolderSnapshot after = FolderSnapshot::take(backupFolder());
    EXPECT_EQ(after, before) << before.differences(after).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, LegacyBadInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadCase> &info) {
                             std::string name;
                             // "mddata pad 0x80" becomes "mddata_pad_0x80". The cast matters
                             // because isalnum is undefined for negative char values.
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A pad of 0 lies outside the 1 to 16 of ordinary padding, yet it counts as nothing to remove and
// not as damage: all 16 bytes come out, the closing zero byte included.
TEST_F(LegacyTest, PadValueZeroRemovesNothing)
{
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("zero pad"), QByteArray("ignored")));
    Fixture f{backupFolder(), write(opts)};
    const QByteArray block = blockEndingIn(0);
    vtest::writeBytes(f.stored(".mddata"), f.encryptUnpadded(block));
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(opts.password));
    const QString path = facade.decryptFile(outFolder(), f.written.files[0].fileID);
    ASSERT_FALSE(path.isEmpty()) << log.joined().toStdString();
    EXPECT_EQ(readAll(path), block);
}

TEST_F(LegacyTest, ShortAuthDataNeverUnlocks)
{
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("f"), QByteArray("x")));
    const vtest::LegacyWritten written = write(opts);
    ASSERT_EQ(written.authData.size(), 88);
    const QString manifestPath = backupFile(QStringLiteral("Manifest.plist"));
    const QByteArray original = readAll(manifestPath);
    // Every round cuts the value anew from the full 88 bytes and the original manifest, so one
    // round's damage does not carry over. The full length is the control: it shows that the
    // rewritten manifest itself does not prevent unlocking.
    for (int length : {0, 8, 23, 24, 87, 88}) {
        SCOPED_TRACE(length);
        plist_t root = nullptr;
        plist_from_xml(original.constData(), static_cast<uint32_t>(original.size()), &root);
        ASSERT_TRUE(root);
        vtest::Plist manifest(root);
        manifest.setData("AuthData", written.authData.left(length));
        vtest::writeBytes(manifestPath, manifest.toXml());
        const FolderSnapshot before = FolderSnapshot::take(backupFolder());

        ASSERT_TRUE(facade.loadBackup(backupFolder()));
        log.lines.clear();
        EXPECT_EQ(facade.unlock(opts.password), length == 88);
        EXPECT_TRUE(log.lines.isEmpty()) << log.joined().toStdString();
        EXPECT_EQ(FolderSnapshot::take(backupFolder()), before);
    }
}

TEST_F(LegacyTest, DataThatIsNoPropertyListLeavesTheScanAlone)
{
    vtest::LegacyOptions opts;
    opts.writeInfo = false;
    opts.files.append(file(QStringLiteral("plain"), QByteArray(42, 'q'), 0));
    opts.files.append(file(QStringLiteral("secret"), QByteArray(10, 's')));
    const vtest::LegacyWritten written = write(opts);
    const QString manifestPath = backupFile(QStringLiteral("Manifest.plist"));
    const QByteArray original = readAll(manifestPath);

    for (const QByteArray &data :
         {QByteArray("not a property list"), QByteArray("bplist00\xff\xff"), QByteArray()}) {
        SCOPED_TRACE(data.toStdString());
        plist_t root = nullptr;
        plist_from_xml(original.constData(), static_cast<uint32_t>(original.size()), &root);
        ASSERT_TRUE(root);
        vtest::Plist manifest(root);
        // The empty item stands for a manifest without the key, next to the two with unusable
        // bytes.
        if (data.isEmpty())
            manifest.remove("Data");
        else
            manifest.setData("Data", data);
        vtest::writeBytes(manifestPath, manifest.toXml());
        const FolderSnapshot before = FolderSnapshot::take(backupFolder());

        Logger *logger = log.makeLogger();
        std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(backupFolder(), logger));
        ASSERT_TRUE(backup);
        EXPECT_TRUE(backup->backupInfo().uniqueIdentifier.isEmpty());
        ASSERT_EQ(backup->fileCount(), 2);
        for (int i = 0; i < 2; ++i) {
            const MBFile *record = backup->fileAt(i);
            const bool isPlain = record->fileID == written.files[0].fileID;
            // Without "Files", the plain record's size is its stored file's; the encrypted one
            // knows nothing until it is decrypted.
            EXPECT_EQ(record->size, isPlain ? 42 : 0);
            EXPECT_EQ(record->mode, 0);
        }
        ASSERT_TRUE(backup->unlock(opts.password));
        EXPECT_TRUE(backup->decryptTo(outFolder(), nullptr));
        EXPECT_EQ(readAll(outFile(written.files[1].stem + ".mddata")), opts.files[1].content);
        // The backup was given the logger, so it is destroyed before the logger is released.
        backup.reset();
        Veldrane::releaseLogger(logger);
        EXPECT_EQ(FolderSnapshot::take(backupFolder()), before);
    }
}
