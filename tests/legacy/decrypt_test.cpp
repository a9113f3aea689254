// SPDX-License-Identifier: Apache-2.0
// Whole-backup and single-file decryption of the oldest layout through the facade: plain pairs,
// binary plain metadata, progress, passwords, letter case of stored names and keys.
#include "legacyfixture.h"

namespace {

// Lists that a successful whole-backup run copies unchanged after the records. A run whose one
// record fails leaves them out.
const QStringList kClosing = {QStringLiteral("Info.plist"), QStringLiteral("Manifest.plist"),
                              QStringLiteral("Status.plist")};

} // namespace

// Four records give two files each, which with the three closing copies makes 11. The set mixes
// large, empty, plain and XML-described records; 8192 bytes is a whole number of blocks, so that
// content carries a full extra block of padding.
TEST_F(LegacyTest, WholeBackupGivesPlainPairsAndClosingCopies)
{
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("Library/SMS/sms.db"), vtest::randomBytes(20000)));
    opts.files.append(file(QStringLiteral("Library/Empty"), QByteArray()));
    opts.files.append(file(QStringLiteral("Media/plain.txt"), QByteArray("stored plain\n"), 0));
    vtest::LegacyFile xml = file(QStringLiteral("Library/Prefs/a.plist"), QByteArray(8192, 'x'));
    xml.xmlMdinfo = true;
    opts.files.append(xml);
    const vtest::LegacyWritten written = write(opts);
    const FolderSnapshot before = FolderSnapshot::take(backupFolder());

    ASSERT_TRUE(facade.loadBackup(backupFolder())) << log.joined().toStdString();
    log.lines.clear();
    ASSERT_TRUE(facade.isEncrypted());
    ASSERT_TRUE(facade.unlock(opts.password));
    ASSERT_TRUE(facade.decryptTo(outFolder(), nullptr)) << log.joined().toStdString();

    QStringList expected = kClosing;
    for (int i = 0; i < opts.files.size(); ++i) {
        const auto &w = written.files[i];
        SCOPED_TRACE(w.stem.toStdString());
        expected << w.stem + ".mdinfo" << w.stem + ".mddata";
        EXPECT_EQ(readAll(outFile(w.stem + ".mddata")), opts.files[i].content);
        const QByteArray mdinfo = readAll(outFile(w.stem + ".mdinfo"));
        if (w.encrypted) {
            // Decrypted metadata is put into a newly written binary list, whatever form the stored
            // one had, so the XML record is converted too. A plain record's .mdinfo is compared
            // byte for byte because it has nothing to decrypt.
            EXPECT_TRUE(mdinfo.startsWith("bplist00"));
            EXPECT_EQ(metadataOf(mdinfo), w.plainMetadata);
        } else {
            EXPECT_EQ(mdinfo, w.mdinfo);
        }
    }
    // The names were gathered in record order, so they are sorted before the comparison with the
    // folder listing.
    expected.sort();
    EXPECT_EQ(filesIn(outFolder()), expected);
    for (const QString &name : kClosing)
        EXPECT_EQ(readAll(outFile(name)), readAll(backupFile(name))) << name.toStdString();
    EXPECT_TRUE(log.lines.isEmpty()) << log.joined().toStdString();
    EXPECT_EQ(FolderSnapshot::take(backupFolder()), before)
        << before.differences(FolderSnapshot::take(backupFolder())).toStdString();
}

// Two different sizes are at play: the total is fixed from the sizes known at load, the advances
// use the size known when a record is handled. Here the total is 100, while the advances add up to
// 100 + 84 + 0 + 116 + 116 = 416, so their sum may exceed the total.
TEST_F(LegacyTest, ProgressCountsEmptyRecordsAndSizesFilledByMetadata)
{
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("a"), QByteArray(100, 'a')));
    opts.files.append(file(QStringLiteral("empty"), QByteArray()));
    opts.files.append(file(QStringLiteral("empty plain"), QByteArray(), 0));
    vtest::LegacyFile unlisted = file(QStringLiteral("unlisted"), QByteArray(40, 'u'));
    unlisted.inFiles = false;
    opts.files.append(unlisted);
    vtest::LegacyFile noLength = file(QStringLiteral("nolength"), QByteArray(33, 'n'));
    noLength.withFileLength = false;
    opts.files.append(noLength);
    const vtest::LegacyWritten written = write(opts);

    // Records come in the order of their stored names, letter case ignored. An encrypted record
    // whose size is 0 when it is handled (no "FileLength", no "Files" entry, or an empty file)
    // reports the size of its stored ".mddata" once its metadata is decrypted; a plain empty file
    // stays at 0.
    QVector<QPair<QString, qint64>> order;
    qint64 total = 0;
    for (int i = 0; i < opts.files.size(); ++i) {
        const bool known = opts.files[i].inFiles && opts.files[i].withFileLength;
        const qint64 loaded = known ? opts.files[i].content.size() : 0;
        // For the 40 unlisted bytes, loaded is 0 and the stored file has 68 header bytes plus 48
        // of padded content, so 116 is reported.
        const qint64 handled =
            loaded == 0 && written.files[i].encrypted ? written.files[i].mddata.size() : loaded;
        order.append({written.files[i].stem.toLower(), handled});
        total += loaded;
    }
    // Pairing the lower-cased stem with the size lets one sort put the sizes into record order.
    std::sort(order.begin(), order.end());
    QVector<qint64> expectedAdvances;
    for (const auto &entry : order)
        expectedAdvances.append(entry.second);

    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(opts.password));
    ProgressRecorder progress;
    ASSERT_TRUE(facade.decryptTo(outFolder(), &progress));
    EXPECT_EQ(progress.totals, QVector<qint64>{total});
    EXPECT_EQ(progress.advances, expectedAdvances);
    // Guards the test data: the plain empty file is the one record that stays at 0.
    EXPECT_EQ(expectedAdvances.count(0), 1);
    EXPECT_EQ(filesIn(outFolder()).size(), 2 * opts.files.size() + 3);
}

TEST_F(LegacyTest, StoppedRunWritesOneRecordAndTheClosingCopies)
{
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("one"), QByteArray("1")));
    opts.files.append(file(QStringLiteral("two"), QByteArray("2")));
    write(opts);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(opts.password));
    ProgressRecorder progress;
    // Asks to stop at the first advance. Stopping is not a failure: decryptTo returns true, the
    // finished record stays and the closing copies are still made, which gives 2 + 3 = 5 files.
    progress.stopAfter = 0;
    ASSERT_TRUE(facade.decryptTo(outFolder(), &progress));
    EXPECT_EQ(progress.advances.size(), 1);
    EXPECT_EQ(filesIn(outFolder()).size(), 2 + kClosing.size());
}

// Takes one facade object through wrong, right and wrong again without reloading, so each unlock
// has to replace the state left by the one before.
TEST_F(LegacyTest, WrongPasswordFirstThenRight)
{
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("secret"), QByteArray("content")));
    const vtest::LegacyWritten written = write(opts);
    const QString stem = written.files[0].stem;
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    log.lines.clear();

    EXPECT_FALSE(facade.unlock(QStringLiteral("not the password")));
    EXPECT_TRUE(log.lines.isEmpty());
    ProgressRecorder progress;
    // Without a usable key the run still goes to the record and reports one advance for it, but
    // fails at the metadata; no closing copies follow.
    EXPECT_FALSE(facade.decryptTo(outFolder(), &progress));
    EXPECT_EQ(progress.advances.size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("decrypt metadata fail for: %1.mdinfo").arg(stem)))
        << log.joined().toStdString();
    EXPECT_TRUE(filesIn(outFolder()).isEmpty());

    ASSERT_TRUE(facade.unlock(opts.password));
    ASSERT_TRUE(facade.decryptTo(outFolder(), nullptr));
    EXPECT_EQ(readAll(outFile(stem + ".mddata")), QByteArray("content"));

    // A failed unlock after a good one drops the key again.
    EXPECT_FALSE(facade.unlock(QStringLiteral("wrong again")));
    log.lines.clear();
    EXPECT_TRUE(facade.decryptFile(temp.filePath("again"), written.files[0].fileID).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("decrypt metadata fail for: %1.mdinfo").arg(stem)));
}

TEST_F(LegacyTest, DecryptFileWithoutUnlockWritesNothing)
{
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("locked"), QByteArray("content")));
    const vtest::LegacyWritten written = write(opts);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    log.lines.clear();
    EXPECT_TRUE(facade.decryptFile(outFolder(), written.files[0].fileID).isEmpty());
    EXPECT_EQ(log.lines,
              QStringList{QStringLiteral("decrypt metadata fail for: %1.mdinfo").arg(written.files[0].stem)});
    // The metadata failure comes before the output folder is created, so a locked backup leaves
    // not even an empty folder.
    EXPECT_FALSE(QFileInfo::exists(outFolder()));
}

TEST_F(LegacyTest, DecryptFileByUpperCaseIdAndUnknownName)
{
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("x"), QByteArray("xyz")));
    const vtest::LegacyWritten written = write(opts);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(opts.password));
    const QString path = facade.decryptFile(outFolder(), written.files[0].fileID.toUpper());
    // The result is named after the stored file, not after the spelling that was asked for.
    EXPECT_EQ(path, outFile(written.files[0].stem + ".mddata"));
    EXPECT_EQ(readAll(path), QByteArray("xyz"));
    EXPECT_TRUE(facade.decryptFile(outFolder(), QStringLiteral("NoSuchId")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("no file NoSuchId")));
}

TEST_F(LegacyTest, UpperCaseStoredNamesAreFoundAndKept)
{
    vtest::LegacyOptions opts;
    vtest::LegacyFile upper = file(QStringLiteral("Upper/enc"), QByteArray("encrypted upper"));
    upper.upperCaseStem = true;
    vtest::LegacyFile plainUpper = file(QStringLiteral("Upper/plain"), QByteArray("plain upper!"), 0);
    plainUpper.upperCaseStem = true;
    // Kept out of "Files", the record has no listed size, so the 12 bytes checked below cannot
    // come from the manifest.
    plainUpper.inFiles = false;
    opts.files << upper << plainUpper;
    const vtest::LegacyWritten written = write(opts);
    // Makes sure the writer really gave an upper-case name; otherwise the test would pass without
    // trying anything.
    ASSERT_NE(written.files[0].stem, written.files[0].fileID);

    // Uses MobileBackup directly, since the test inspects records and stored paths. The test owns
    // both objects, and the backup, which was given the logger, must go first at the end.
    Logger *logger = log.makeLogger();
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(backupFolder(), logger));
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->fileCount(), 2);
    // The plain record's size comes from its stored ".mddata", found under its upper-case name.
    const MBFile *plainRecord = nullptr;
    for (int i = 0; i < backup->fileCount(); ++i)
        if (backup->fileAt(i)->fileID == written.files[1].fileID)
            plainRecord = backup->fileAt(i);
    ASSERT_TRUE(plainRecord);
    EXPECT_EQ(plainRecord->size, plainUpper.content.size());
    EXPECT_EQ(backup->filePath(upper.domain, upper.path), backupFile(written.files[0].stem + ".mddata"));
    // The lower-case ID is enough to find the stored file under its upper-case name.
    EXPECT_TRUE(QFileInfo::exists(backup->storedFilePath(written.files[0].fileID)));

    ASSERT_TRUE(backup->unlock(opts.password));
    ASSERT_TRUE(backup->decryptTo(outFolder(), nullptr)) << log.joined().toStdString();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(readAll(outFile(written.files[i].stem + ".mddata")), opts.files[i].content);
        EXPECT_TRUE(QFileInfo::exists(outFile(written.files[i].stem + ".mdinfo")));
    }
    backup.reset();
    Veldrane::releaseLogger(logger);
}

TEST_F(LegacyTest, UpperCaseFilesKeysReachTheirRecords)
{
    vtest::LegacyOptions opts;
    vtest::LegacyFile f = file(QStringLiteral("keyed"), QByteArray(77, 'k'));
    // The key of the entry in "Files" differs in letter case from the record's ID. If the two were
    // compared exactly, the size, mode, date and domain checked below would not reach the record.
    f.upperCaseFilesKey = true;
    f.mode = 0100600;
    f.modified = 300000000;
    f.domain = QStringLiteral("MediaDomain");
    opts.files.append(f);
    write(opts);
    Logger *logger = log.makeLogger();
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(backupFolder(), logger));
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->fileCount(), 1);
    const MBFile *record = backup->fileAt(0);
    EXPECT_EQ(record->size, 77);
    EXPECT_EQ(record->mode, 0100600);
    EXPECT_EQ(record->lastModified, 300000000u);
    EXPECT_EQ(record->domain, QStringLiteral("MediaDomain"));
    // The expected identifier is lower-cased, so the reader must normalise the letter case it
    // finds.
    EXPECT_EQ(backup->backupInfo().uniqueIdentifier, opts.device.uniqueIdentifier.toLower());
    backup.reset();
    Veldrane::releaseLogger(logger);
}

TEST_F(LegacyTest, HeaderAndOnePadBlockGiveAnEmptyFile)
{
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("nothing"), QByteArray()));
    const vtest::LegacyWritten written = write(opts);
    // Even empty content gets a full block of padding, so the stored size is 84 and the plain size
    // 84 - 68 - 16 = 0. The result must be a real file of length 0, not a failure.
    ASSERT_EQ(written.files[0].mddata.size(), 68 + 16);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(opts.password));
    const QString path = facade.decryptFile(outFolder(), written.files[0].fileID);
    ASSERT_FALSE(path.isEmpty()) << log.joined().toStdString();
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

TEST_F(LegacyTest, MissingOutputFolderIsCreated)
{
    vtest::LegacyOptions opts;
    opts.files.append(file(QStringLiteral("f"), QByteArray("data")));
    const vtest::LegacyWritten written = write(opts);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(opts.password));
    // None of the three levels exists, so every missing parent has to be created; the single-file
    // call is held to the same with two levels.
    const QString deep = temp.filePath(QStringLiteral("a/b/c"));
    ASSERT_TRUE(facade.decryptTo(deep, nullptr)) << log.joined().toStdString();
    EXPECT_EQ(readAll(QDir(deep).absoluteFilePath(written.files[0].stem + ".mddata")), QByteArray("data"));
    const QString single = temp.filePath(QStringLiteral("x/y"));
    EXPECT_FALSE(facade.decryptFile(single, written.files[0].fileID).isEmpty());
    // The backup folder itself is refused as output.
    log.lines.clear();
    EXPECT_FALSE(facade.decryptTo(backupFolder(), nullptr));
    EXPECT_FALSE(log.lines.isEmpty());
}

TEST_F(LegacyTest, MissingClosingCopyIsLogged)
{
    vtest::LegacyOptions opts;
    opts.writeInfo = false;
    opts.files.append(file(QStringLiteral("f"), QByteArray("data")));
    write(opts);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(opts.password));
    log.lines.clear();
    // The missing file costs one log line but not the run: the result stays true and the two other
    // lists are still copied.
    ASSERT_TRUE(facade.decryptTo(outFolder(), nullptr));
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("file Info.plist copy fail")});
    EXPECT_TRUE(QFileInfo::exists(outFile(QStringLiteral("Manifest.plist"))));
    EXPECT_TRUE(QFileInfo::exists(outFile(QStringLiteral("Status.plist"))));
}
