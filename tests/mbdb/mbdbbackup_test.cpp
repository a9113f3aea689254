// SPDX-License-Identifier: Apache-2.0
// Manifest.mbdb backups end to end through the facade: written encrypted backups are unlocked
// and decrypted whole or file by file, and the backup folder is never changed.
#include "foldersnapshot.h"
#include "mbdbfixture.h"
#include "mbdbwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

const QString kPassword = QStringLiteral("correct horse");
// Files that decryptTo() adds next to the decrypted ones; decryptFile() does not make them.
const QStringList kClosingCopies = {QStringLiteral("Info.plist"), QStringLiteral("Manifest.mbdb"),
                                    QStringLiteral("Manifest.plist"), QStringLiteral("Status.plist")};

// Items of one backup need different paths: the file name is derived from domain and path, so
// equal ones would share one stored file.
vtest::MbdbItem item(const QString &path, int size, quint8 protectionClass = 3)
{
    vtest::MbdbItem made;
    made.record.path = path;
    made.record.protectionClass = protectionClass;
    made.content = vtest::randomBytes(size);
    return made;
}

// The order of the members matters: they are destroyed from last to first, so the facade goes
// before the log its callback points to and before the temporary folder is removed.
class MbdbBackupTest : public ::testing::Test {
protected:
    MbdbBackupTest() { facade.setLogCallback(&LogCapture::callback, &log); }

    QString backupFolder() const { return tmp.filePath(QStringLiteral("backup")); }
    QString outFolder() const { return tmp.filePath(QStringLiteral("out")); }
    QString outPath(const QString &name) const { return QDir(outFolder()).absoluteFilePath(name); }

    // Writes and loads the backup; unlocks it when asked.
    void open(const QVector<vtest::MbdbItem> &items, bool unlock = true)
    {
        vtest::MbdbBackupSpec params;
        params.password = kPassword;
        params.items = items;
        written = vtest::writeMbdbBackup(backupFolder(), params);
        ASSERT_TRUE(facade.loadBackup(backupFolder()));
        ASSERT_TRUE(facade.isEncrypted());
        if (unlock) {
            ASSERT_TRUE(facade.unlock(kPassword));
        }
        log.lines.clear();
        before = FolderSnapshot::take(backupFolder());
    }

    // Meaningful once before has been filled, by open() or by the test itself.
    void expectBackupUnchanged() const
    {
        const FolderSnapshot after = FolderSnapshot::take(backupFolder());
        EXPECT_TRUE(after == before) << after.differences(before).toStdString();
    }

    // Sorted by character code, as entryNames() lists them: digits, then capitals, then small
    // letters, such as 3d..., Info.plist, a1...
    QStringList withClosingCopies(QStringList names) const
    {
        names.append(kClosingCopies);
        std::sort(names.begin(), names.end());
        return names;
    }

    void expectClosingCopies() const
    {
        for (const QString &name : kClosingCopies)
            EXPECT_EQ(fileBytes(outPath(name)), fileBytes(QDir(backupFolder()).filePath(name)))
                << name.toStdString();
    }

    QTemporaryDir tmp;
    LogCapture log;
    Veldrane facade;
    vtest::WrittenMbdbBackup written;
    FolderSnapshot before;
};

TEST_F(MbdbBackupTest, WholeBackupGivesThePlainFilesAndTheClosingCopies)
{
    vtest::MbdbItem sms = item(QStringLiteral("Library/SMS/sms.db"), 5000);
    sms.record.properties = {{"com.apple.assetsd.UUID", vtest::randomBytes(16)}};
    vtest::MbdbItem folder = item(QStringLiteral("Library"), 0);
    folder.record.mode = 040755;
    folder.storeFile = false;
    vtest::MbdbItem photo = item(QStringLiteral("Media/DCIM/Caf\u00e9.jpg"), 8193, 4);
    vtest::MbdbItem plain = item(QStringLiteral("Documents/readme.txt"), 100);
    plain.encrypt = false;
    vtest::MbdbItem curve = item(QStringLiteral("Library/Keychain/keys.db"), 33, 2);
    vtest::MbdbItem empty = item(QStringLiteral("Library/empty.log"), 0);
    vtest::MbdbItem invalidName = item(QString(), 40);
    invalidName.record.rawNames = true;
    // Raw bytes take the place of domain and path, which is why the path passed to item() is
    // empty. 0xFF and 0xFE occur in no UTF-8 text, so this name cannot be rebuilt from its decoded
    // form.
    invalidName.record.rawDomain = "MediaDomain";
    invalidName.record.rawPath = QByteArray("Media/\xff\xfe-old\x80.bin");
    const QVector<vtest::MbdbItem> items = {sms, folder, photo, plain, curve, empty, invalidName};
    open(items);

    RecordingProgress progress;
    EXPECT_TRUE(facade.decryptTo(outFolder(), &progress));

    // One total, 13366, summed from the plain sizes and not from the padded stored ones. The
    // folder at index 1 and the empty file at index 5 add nothing and are left out of the output
    // as well.
    EXPECT_EQ(progress.totals, QVector<qint64>{5000 + 8193 + 100 + 33 + 40});
    EXPECT_EQ(progress.advances, (QVector<qint64>{5000, 8193, 100, 33, 40}));
    QStringList expected;
    for (int i : {0, 2, 3, 4, 6})
        expected.append(written.fileIDs[i]);
    EXPECT_EQ(entryNames(outFolder()), withClosingCopies(expected));
    for (int i : {0, 2, 3, 4, 6})
        EXPECT_EQ(fileBytes(outPath(written.fileIDs[i])), items[i].content) << i;
    expectClosingCopies();
    EXPECT_TRUE(log.lines.isEmpty()) << log.joined().toStdString();
    expectBackupUnchanged();
}

// Item a is empty and gets no advance. Item b makes the first call, where 1 < stopAfter (1) is
// false, so the run ends before c: 20 of 50 bytes, one file. Stopping counts as success.
TEST_F(MbdbBackupTest, StoppedRunStillMakesTheClosingCopies)
{
    open({item(QStringLiteral("a"), 0), item(QStringLiteral("b"), 20), item(QStringLiteral("c"), 30)});
    RecordingProgress progress;
    progress.stopAfter = 1;
    EXPECT_TRUE(facade.decryptTo(outFolder(), &progress));
    EXPECT_EQ(progress.totals, QVector<qint64>{50});
    EXPECT_EQ(progress.advances, QVector<qint64>{20});
    EXPECT_EQ(entryNames(outFolder()), withClosingCopies({written.fileIDs[1]}));
    expectClosingCopies();
}

// With a total of 0 decryptTo() returns false and skips the closing copies too, although
// setTotal(0) was still called.
TEST_F(MbdbBackupTest, BackupWithoutContentWritesNothing)
{
    open({item(QStringLiteral("Library"), 0), item(QStringLiteral("Library/empty"), 0)});
    RecordingProgress progress;
    EXPECT_FALSE(facade.decryptTo(outFolder(), &progress));
    EXPECT_EQ(progress.totals, QVector<qint64>{0});
    EXPECT_TRUE(progress.advances.isEmpty());
    EXPECT_TRUE(entryNames(outFolder()).isEmpty());
}

TEST_F(MbdbBackupTest, SingleFileInAnyLetterCase)
{
    const vtest::MbdbItem one = item(QStringLiteral("Library/Notes/notes.sqlite"), 777);
    open({one});
    const QString id = written.fileIDs[0];
    QString mixed = id;
    for (int i = 0; i < mixed.size(); i += 2)
        mixed[i] = mixed[i].toUpper();
    for (const QString &name : {id, id.toUpper(), mixed}) {
        SCOPED_TRACE(name.toStdString());
        // Removes the output of the round before, so a file found afterwards was written by this
        // call.
        QFile::remove(outPath(id));
        EXPECT_EQ(facade.decryptFile(outFolder(), name), outPath(id));
        EXPECT_EQ(fileBytes(outPath(id)), one.content);
    }
    EXPECT_TRUE(log.lines.isEmpty()) << log.joined().toStdString();

    EXPECT_TRUE(facade.decryptFile(outFolder(), QStringLiteral("NoSuch")).isEmpty());
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("no file NoSuch")});
    // Arguments swapped: the folder path is no record's name.
    EXPECT_TRUE(facade.decryptFile(id, outFolder()).isEmpty());
    EXPECT_EQ(entryNames(outFolder()), QStringList{id});
    expectBackupUnchanged();
}

TEST_F(MbdbBackupTest, WrongPasswordThenTheRightOne)
{
    const vtest::MbdbItem one = item(QStringLiteral("Library/a.db"), 64, 4);
    open({one}, false);
    // A refused password leaves the backup loaded, and the same facade can be unlocked later
    // without loading again.
    EXPECT_FALSE(facade.unlock(QStringLiteral("wrong horse")));
    const QString id = written.fileIDs[0];
    EXPECT_TRUE(facade.decryptFile(outFolder(), id).isEmpty());
    // Searches the log instead of comparing it whole, since lines of the refused unlock() may be
    // in it.
    EXPECT_TRUE(log.contains(QStringLiteral("file %1 has no key").arg(outPath(id))))
        << log.joined().toStdString();
    EXPECT_FALSE(QFileInfo::exists(outPath(id)));

    EXPECT_TRUE(facade.unlock(kPassword));
    EXPECT_EQ(facade.decryptFile(outFolder(), id), outPath(id));
    EXPECT_EQ(fileBytes(outPath(id)), one.content);
}

TEST_F(MbdbBackupTest, BeforeUnlockOnlyPlainRecordsAreWritten)
{
    vtest::MbdbItem plain = item(QStringLiteral("Documents/plain"), 10);
    plain.encrypt = false;
    open({item(QStringLiteral("Library/a"), 10), plain, item(QStringLiteral("Library/b"), 20, 4)}, false);
    RecordingProgress progress;
    EXPECT_TRUE(facade.decryptTo(outFolder(), &progress));
    // Progress counts records handled, not bytes written: the two without a key advance by their
    // sizes too, and decryptTo() still returns true.
    EXPECT_EQ(progress.advances, (QVector<qint64>{10, 10, 20}));
    EXPECT_EQ(log.lines,
              (QStringList{QStringLiteral("file %1 has no key").arg(outPath(written.fileIDs[0])),
                           QStringLiteral("file %1 has no key").arg(outPath(written.fileIDs[2]))}));
    EXPECT_EQ(entryNames(outFolder()), withClosingCopies({written.fileIDs[1]}));
    EXPECT_EQ(fileBytes(outPath(written.fileIDs[1])), plain.content);
    expectBackupUnchanged();
}

TEST_F(MbdbBackupTest, ClassMismatchIsReportedAndTheBlobClassDecrypts)
{
    vtest::MbdbItem mismatched = item(QStringLiteral("Library/mismatch"), 300, 4);
    // The record says class 4, the key blob class 3. The message names the record's class first,
    // and the key of the blob's class is the one that opens the file.
    mismatched.blobClass = 3;
    open({mismatched});
    const QString id = written.fileIDs[0];
    EXPECT_EQ(facade.decryptFile(outFolder(), id), outPath(id));
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("protection clz not match 4 - 3")});
    EXPECT_EQ(fileBytes(outPath(id)), mismatched.content);
}

TEST_F(MbdbBackupTest, SizesAroundBlocksAndChunks)
{
    // The copy reads pieces of 4 MiB: ciphertexts of one block less, exactly one and two pieces
    // (where the pad is cut off only after the last full piece was written), and one block more.
    constexpr int kPiece = 4 << 20;
    // Stored sizes are (size / 16 + 1) * 16. With a piece of 4194304 bytes, kPiece - 17 is stored
    // as 4194288, kPiece - 16 and kPiece - 1 both as 4194304, with pads of 16 and 1 bytes, and
    // kPiece as 4194320.
    const int sizes[] = {0,          1,          15,         16,         17,         8191,
                         8192,       8193,       3 * 1024 * 1024 + 5,   kPiece - 17, kPiece - 16,
                         kPiece - 1, kPiece,     2 * kPiece - 17,        2 * kPiece - 16,
                         2 * kPiece - 1,         2 * kPiece};
    QVector<vtest::MbdbItem> items;
    for (int size : sizes)
        items.append(item(QStringLiteral("Media/size-%1").arg(size), size));
    open(items);
    for (int i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        // The stored file is padded to the next whole block.
        ASSERT_EQ(written.stored[i].size(), (sizes[i] / 16 + 1) * 16);
        const QString id = written.fileIDs[i];
        EXPECT_EQ(facade.decryptFile(outFolder(), id), outPath(id));
        EXPECT_EQ(QFileInfo(outPath(id)).size(), sizes[i]);
        // Compared through EXPECT_TRUE, as EXPECT_EQ would print both contents, up to 8 MiB, on a
        // mismatch.
        EXPECT_TRUE(fileBytes(outPath(id)) == items[i].content);
    }
    EXPECT_TRUE(log.lines.isEmpty()) << log.joined().toStdString();
    expectBackupUnchanged();
}

TEST_F(MbdbBackupTest, ExistingTargetIsReplaced)
{
    const vtest::MbdbItem one = item(QStringLiteral("Library/short"), 10);
    open({one});
    const QString id = written.fileIDs[0];
    // Much longer than the new content: writing 10 bytes over it without truncating would leave
    // 19990 old ones behind.
    vtest::writeBytes(outPath(id), QByteArray(20000, 'x'));
    EXPECT_EQ(facade.decryptFile(outFolder(), id), outPath(id));
    EXPECT_EQ(fileBytes(outPath(id)), one.content);
}

TEST_F(MbdbBackupTest, MissingOrBrokenStoredFilesLeaveNoOutput)
{
    vtest::MbdbItem missing = item(QStringLiteral("Library/missing"), 10);
    missing.storeFile = false;
    const vtest::MbdbItem broken = item(QStringLiteral("Library/broken"), 10);
    const vtest::MbdbItem good = item(QStringLiteral("Library/good"), 10);
    vtest::MbdbBackupSpec params;
    params.items = {missing, broken, good};
    written = vtest::writeMbdbBackup(backupFolder(), params);
    // 17 bytes cannot be whole AES blocks.
    vtest::writeBytes(QDir(backupFolder()).filePath(written.fileIDs[1]), vtest::randomBytes(17));
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(params.password));
    log.lines.clear();
    // Taken after the damage, which would otherwise count as a change made by the facade.
    before = FolderSnapshot::take(backupFolder());

    EXPECT_TRUE(facade.decryptFile(outFolder(), written.fileIDs[0]).isEmpty());
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("file %1 copy fail").arg(written.fileIDs[0])});
    log.lines.clear();
    EXPECT_TRUE(facade.decryptFile(outFolder(), written.fileIDs[1]).isEmpty());
    // A failed copy is reported by file id, a failed decryption by output path.
    EXPECT_EQ(log.lines,
              QStringList{QStringLiteral("file %1 decrypt fail").arg(outPath(written.fileIDs[1]))});
    EXPECT_TRUE(entryNames(outFolder()).isEmpty());

    // A whole run goes on past both.
    EXPECT_TRUE(facade.decryptTo(outFolder(), nullptr));
    EXPECT_EQ(entryNames(outFolder()), withClosingCopies({written.fileIDs[2]}));
    EXPECT_EQ(fileBytes(outPath(written.fileIDs[2])), good.content);
    expectBackupUnchanged();
}

TEST_F(MbdbBackupTest, OutputFolderThatIsTheBackupFolderIsRefused)
{
    open({item(QStringLiteral("Library/a"), 10)});
    const QString link = tmp.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(backupFolder(), link));
    // sub is not created here, so sub/.. has to be reduced by its text, while link leads to the
    // backup folder only when it is resolved on disk.
    const QString sub = QDir(backupFolder()).filePath(QStringLiteral("sub"));
    const QString variants[] = {backupFolder(), sub + QStringLiteral("/.."), link,
                                backupFolder() + QLatin1Char('/')};
    for (const QString &given : variants) {
        SCOPED_TRACE(given.toStdString());
        log.lines.clear();
        RecordingProgress progress;
        EXPECT_FALSE(facade.decryptTo(given, &progress));
        EXPECT_TRUE(facade.decryptFile(given, written.fileIDs[0]).isEmpty());
        // The refusal comes before setTotal() is reached.
        EXPECT_TRUE(progress.totals.isEmpty());
        ASSERT_EQ(log.lines.size(), 2);
        // The message shows the path as passed in, made absolute; for link that is the link, not
        // its target.
        for (const QString &line : log.lines)
            EXPECT_EQ(line, QStringLiteral("output folder is the backup folder: %1")
                                .arg(QFileInfo(given).absoluteFilePath()));
        expectBackupUnchanged();
    }
}

TEST_F(MbdbBackupTest, UnlockRefusesPlainBackupsAndBrokenKeyBags)
{
    vtest::MbdbBackupSpec plainSpec;
    plainSpec.encrypted = false;
    plainSpec.items = {item(QStringLiteral("Library/a"), 10)};
    vtest::writeMbdbBackup(backupFolder(), plainSpec);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    log.lines.clear();
    EXPECT_FALSE(facade.isEncrypted());
    EXPECT_FALSE(facade.unlock(kPassword));
    EXPECT_FALSE(facade.decryptTo(outFolder(), nullptr));
    EXPECT_TRUE(log.lines.isEmpty()) << log.joined().toStdString();
    EXPECT_FALSE(QFileInfo::exists(outFolder()));

    QTemporaryDir other;
    vtest::MbdbBackupSpec params;
    params.items = {item(QStringLiteral("Library/a"), 10)};
    vtest::writeMbdbBackup(other.path(), params);
    vtest::BackupWriter rewriter(other.path());
    vtest::Plist manifest = vtest::BackupWriter::manifest(params.device, true);
    // Rebuilds the manifest as encrypted and swaps in bytes that are no key bag, so loading
    // succeeds and unlock() is the step that fails.
    manifest.setData("BackupKeyBag", QByteArray("not a key bag at all"));
    rewriter.writeManifest(manifest);
    ASSERT_TRUE(facade.loadBackup(other.path()));
    log.lines.clear();
    EXPECT_FALSE(facade.unlock(kPassword));
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("Backup Keybag invalid")});
}

} // namespace
