// SPDX-License-Identifier: Apache-2.0
// Indexing a backup of the oldest layout: which ".mdinfo" entries become records, their
// fileIDs and stems, and how the "Data" value of "Manifest.plist" completes them.
#include "legacyfixture.h"

#include "legacy/mbfile10.h"

#include <memory>

namespace {

// Loads a folder through MobileBackup directly instead of through the facade, so tests can inspect
// the records themselves. The log is declared before the logger because members are initialized in
// declaration order and the logger is made from the log. The backup may be null after a failed
// load, so tests assert it before calling the helpers below, which dereference it unchecked.
struct Loaded {
    LogCapture log;
    Logger *logger = nullptr;
    std::unique_ptr<MobileBackup> backup;
    explicit Loaded(const QString &folder) : logger(log.makeLogger())
    {
        backup.reset(MobileBackup::loadFromPath(folder, logger));
    }
    ~Loaded()
    {
        // The backup was given the logger pointer, so it has to be gone before the logger is
        // released. Left to the implicit member destruction, it would outlive the logger.
        backup.reset();
        Veldrane::releaseLogger(logger);
    }
    // The cast is valid only because these tests load folders of the oldest layout, whose records
    // are MBFile10.
    const MBFile10 *record(const QString &fileID) const
    {
        const MBFile10 *found = nullptr;
        for (int i = 0; i < backup->fileCount(); ++i)
            if (backup->fileAt(i)->fileID == fileID)
                found = static_cast<const MBFile10 *>(backup->fileAt(i));
        // The loop does not stop at a match, so with a shared fileID the last record wins. Null
        // means that no record has this exact, case-sensitive ID.
        return found;
    }
    QStringList fileIDs() const
    {
        QStringList ids;
        for (int i = 0; i < backup->fileCount(); ++i)
            ids << backup->fileAt(i)->fileID;
        return ids;
    }
};

// Builds a binary ".mdinfo" by hand, with the metadata as a property list nested inside a data
// value. Nothing is encrypted whatever the flag says, so passing 1 gives an entry that claims
// encryption over readable metadata.
QByteArray plainMdinfo(const QString &domain, const QString &path, quint64 isEncrypted = 0)
{
    vtest::Plist meta = vtest::Plist::dict();
    meta.set("Domain", domain).set("Path", path);
    vtest::Plist mdinfo = vtest::Plist::dict();
    mdinfo.setData("Metadata", meta.toBinary()).setUInt("IsEncrypted", isEncrypted).set("Version", "3.0");
    return mdinfo.toBinary();
}

} // namespace

TEST_F(LegacyTest, EmptyFolderLoadsWithoutRecords)
{
    write(vtest::LegacyOptions());
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    EXPECT_TRUE(log.contains(QStringLiteral("recognized as: v10")));
    ASSERT_TRUE(facade.unlock(vtest::LegacyOptions().password));
    ProgressRecorder progress;
    EXPECT_FALSE(facade.decryptTo(outFolder(), &progress));
    // The braces make a list with one element, zero: the total is announced once even though there
    // is nothing to decrypt and the call returns false.
    EXPECT_EQ(progress.totals, QVector<qint64>{0});
    EXPECT_TRUE(progress.advances.isEmpty());
}

TEST_F(LegacyTest, EntryNamesGiveFileIDsOrAreSkipped)
{
    vtest::LegacyOptions opts;
    vtest::LegacyFile dotted = file(QStringLiteral("dotted"), QByteArray("dd"), 0);
    // The fileID is the lowercased part before the first dot, while the stem keeps its case and
    // everything up to the suffix. This name therefore gives the ID "ab_1-x" and the stem
    // "Ab_1-x.b".
    dotted.stem = QStringLiteral("Ab_1-x.b");
    opts.files.append(dotted);
    const vtest::LegacyWritten written = write(opts);
    vtest::BackupWriter writer(backupFolder());
    const QByteArray mdinfo = plainMdinfo("HomeDomain", "bad");
    // These names yield no record: an empty stem, a space, a percent sign, letters outside ASCII,
    // and a stem that is a lone dot, which leaves nothing before the first dot. Each gets valid
    // metadata and a data file, so only the name can be the reason for skipping it.
    for (const char *bad : {".mdinfo", "x y.mdinfo", "a%2f.mdinfo", "\xc3\xa9t\xc3\xa9.mdinfo", "..mdinfo"}) {
        writer.writeFile(QString::fromUtf8(bad), mdinfo);
        writer.writeFile(QString::fromUtf8(bad).replace(".mdinfo", ".mddata"), "bad");
    }
    writer.writeFile(QStringLiteral("nodot"), mdinfo);

    Loaded loaded(backupFolder());
    ASSERT_TRUE(loaded.backup);
    EXPECT_EQ(loaded.fileIDs(), QStringList{QStringLiteral("ab_1-x")});
    const MBFile10 *record = loaded.record(QStringLiteral("ab_1-x"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->stem, QStringLiteral("Ab_1-x.b"));
    EXPECT_EQ(record->relativePath, QStringLiteral("dotted"));
    // The lookup ignores case and answers with the stem of the record found. An ID without a
    // record is used as the file name itself, so a returned path does not prove that the file is
    // known or exists.
    EXPECT_EQ(loaded.backup->storedFilePath(QStringLiteral("AB_1-X")), backupFile("Ab_1-x.b.mddata"));
    EXPECT_EQ(loaded.backup->storedFilePath(QStringLiteral("unknown")), backupFile("unknown.mddata"));

    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(opts.password));
    // Output files are named after the stem and not the fileID, and an unencrypted entry's
    // ".mdinfo" comes out byte for byte as stored.
    EXPECT_EQ(facade.decryptFile(outFolder(), QStringLiteral("ab_1-x")), outFile("Ab_1-x.b.mddata"));
    EXPECT_EQ(readAll(outFile("Ab_1-x.b.mddata")), QByteArray("dd"));
    EXPECT_EQ(readAll(outFile("Ab_1-x.b.mdinfo")), written.files[0].mdinfo);
}

TEST_F(LegacyTest, SharedFileIDKeepsBothRecordsAndFindsTheLater)
{
    vtest::LegacyOptions opts;
    vtest::LegacyFile first = file(QStringLiteral("first"), QByteArray("1"), 0);
    // Both stems shorten to the ID "same", since the part after the first dot is dropped. The
    // records stay separate, but a lookup by ID reaches only the later one.
    first.stem = QStringLiteral("same.a");
    vtest::LegacyFile second = file(QStringLiteral("second"), QByteArray("22"), 0);
    second.stem = QStringLiteral("same.b");
    opts.files << first << second;
    write(opts);
    Loaded loaded(backupFolder());
    ASSERT_TRUE(loaded.backup);
    ASSERT_EQ(loaded.backup->fileCount(), 2);
    EXPECT_EQ(loaded.backup->fileAt(0)->relativePath, QStringLiteral("first"));
    EXPECT_EQ(loaded.backup->fileAt(1)->relativePath, QStringLiteral("second"));
    EXPECT_EQ(loaded.backup->storedFilePath(QStringLiteral("same")), backupFile("same.b.mddata"));
}

TEST_F(LegacyTest, RecordFieldsFromMdinfoAndFiles)
{
    vtest::LegacyOptions opts;
    vtest::LegacyFile plain = file(QStringLiteral("Library/plain"), QByteArray(50, 'p'), 0);
    plain.domain = QStringLiteral("AppDomain-com.example");
    plain.mode = 0100444;
    plain.modified = 280000000;
    vtest::LegacyFile noLength = file(QStringLiteral("Library/nolength"), QByteArray(60, 'n'), 0);
    noLength.withFileLength = false;
    vtest::LegacyFile secret = file(QStringLiteral("Library/secret"), QByteArray(70, 's'));
    secret.xmlMdinfo = true;
    opts.files << plain << noLength << secret;
    const vtest::LegacyWritten written = write(opts);
    // This entry is added after the manifest was written, so "Files" knows nothing of it and its
    // fields can come only from the ".mdinfo".
    vtest::BackupWriter(backupFolder())
        .writeFile(QStringLiteral("flagged.mdinfo"), plainMdinfo("HomeDomain", "flagged", 1));

    Loaded loaded(backupFolder());
    ASSERT_TRUE(loaded.backup);
    const MBFile10 *p = loaded.record(written.files[0].fileID);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->encrypted);
    EXPECT_EQ(p->domain, plain.domain);
    EXPECT_EQ(p->relativePath, plain.path);
    EXPECT_EQ(p->size, 50);
    EXPECT_EQ(p->mode, 0100444);
    EXPECT_EQ(p->lastModified, 280000000u);
    EXPECT_EQ(p->mdinfoVersion, QStringLiteral("3.0"));
    EXPECT_EQ(p->authVersion, QStringLiteral("1.0"));
    EXPECT_EQ(p->storageVersion, QStringLiteral("1.0"));
    // A "Files" entry without "FileLength" sets the size to 0 after the stored file's was taken.
    const MBFile10 *n = loaded.record(written.files[1].fileID);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->size, 0);
    // An unsigned integer 1 as "IsEncrypted" counts: the metadata is not read at load.
    const MBFile10 *flagged = loaded.record(QStringLiteral("flagged"));
    ASSERT_TRUE(flagged);
    EXPECT_TRUE(flagged->encrypted);
    EXPECT_TRUE(flagged->relativePath.isEmpty());

    MBFile10 *s = const_cast<MBFile10 *>(loaded.record(written.files[2].fileID));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->encrypted);
    EXPECT_TRUE(s->relativePath.isEmpty());
    // The domain and size are known before the unlock because they come from "Files". The path is
    // in the encrypted metadata, so it stays empty until the file is decrypted.
    EXPECT_EQ(s->domain, QStringLiteral("HomeDomain"));
    EXPECT_EQ(s->size, 70);
    ASSERT_TRUE(loaded.backup->unlock(opts.password));
    QString outPath;
    ASSERT_TRUE(loaded.backup->decryptFile(written.files[2].fileID, outFolder(), outPath));
    // The pointer was taken before the unlock, so this also shows that decryption fills in the
    // existing record in place.
    EXPECT_EQ(s->relativePath, secret.path);
    EXPECT_EQ(s->size, 70);
    EXPECT_EQ(readAll(outPath), secret.content);
    // The stored XML ".mdinfo" comes out binary with plain metadata.
    const QByteArray outInfo = readAll(outFile(written.files[2].stem + ".mdinfo"));
    EXPECT_TRUE(outInfo.startsWith("bplist00"));
    EXPECT_EQ(metadataOf(outInfo), written.files[2].plainMetadata);
}

TEST_F(LegacyTest, DeviceIdFillsOnlyAnEmptyIdentifier)
{
    vtest::LegacyOptions opts;
    opts.deviceId = QStringLiteral("ABCDEF0123");
    write(opts);
    {
        Loaded loaded(backupFolder());
        ASSERT_TRUE(loaded.backup);
        // The identifier from "Info.plist" is lowercased and wins over the device ID. Once that
        // file is removed, the device ID is used with its capitals unchanged.
        EXPECT_EQ(loaded.backup->backupInfo().uniqueIdentifier, opts.device.uniqueIdentifier.toLower());
    }
    QFile::remove(backupFile(QStringLiteral("Info.plist")));
    Loaded loaded(backupFolder());
    ASSERT_TRUE(loaded.backup);
    EXPECT_EQ(loaded.backup->backupInfo().uniqueIdentifier, QStringLiteral("ABCDEF0123"));
}

TEST_F(LegacyTest, FilesEntriesOfOtherShapesAreHarmless)
{
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("target"), QByteArray(9, 't'), 0));
    const vtest::LegacyWritten written = write(opts);
    // "Files" entry that is not a dictionary, an entry for an unknown fileID, and a "Files" that
    // is an array in a second manifest.
    vtest::Plist files = vtest::Plist::dict();
    // An entry of the wrong type acts like an empty dictionary: the 9 bytes taken from the stored
    // file become 0 and the domain is cleared.
    files.set(written.files[0].fileID.toUtf8().constData(), "not a dictionary");
    files.set("0000000000000000000000000000000000000000", vtest::Plist::dict());
    vtest::Plist data = vtest::Plist::dict();
    data.set("Files", std::move(files));
    vtest::Plist manifest = vtest::Plist::dict();
    manifest.setBool("IsEncrypted", true).setData("Data", data.toBinary());
    vtest::writeBytes(backupFile(QStringLiteral("Manifest.plist")), manifest.toXml());
    {
        Loaded loaded(backupFolder());
        ASSERT_TRUE(loaded.backup);
        ASSERT_EQ(loaded.backup->fileCount(), 1);
        // Each value of an entry replaces the record's, also when the entry lacks it.
        EXPECT_EQ(loaded.backup->fileAt(0)->size, 0);
        EXPECT_TRUE(loaded.backup->fileAt(0)->domain.isEmpty());
    }
    vtest::Plist arrayData = vtest::Plist::dict();
    vtest::Plist array = vtest::Plist::array();
    array.append(vtest::Plist::string("x"));
    arrayData.set("Files", std::move(array));
    manifest.setData("Data", arrayData.toBinary());
    vtest::writeBytes(backupFile(QStringLiteral("Manifest.plist")), manifest.toXml());
    Loaded loaded(backupFolder());
    ASSERT_TRUE(loaded.backup);
    // With an array as "Files" there are no entries to apply, so the size keeps the 9 bytes of the
    // stored file.
    EXPECT_EQ(loaded.backup->fileAt(0)->size, 9);
}
