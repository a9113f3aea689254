// SPDX-License-Identifier: Apache-2.0
// Whole-backup and single-file decryption of Manifest.db backups through the facade: unlocking an
// encrypted database, progress, closing copies, refusals, the private folder of the decrypted
// database, a repeated unlock, and backup folders that must stay exactly as they were.
#include "backup30fixture.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

using vtest::Backup30Spec;
using vtest::BackupFile;

namespace {

// Sample files plus an empty one (skipped by decryptTo) and a plain one (no key) in the middle.
Backup30Spec encryptedSpec()
{
    Backup30Spec params;
    params.files = sampleFiles();
    BackupFile empty;
    empty.relativePath = QStringLiteral("Library/empty.txt");
    // The positions matter to the tests: after both inserts, index 0 is the first sample, 1 the
    // empty file, 2 the second sample and 3 the plain file. The insert at 3 needs at least two
    // samples, and tests that use index 2 rely on it having content.
    params.files.insert(1, empty);
    BackupFile plain;
    plain.relativePath = QStringLiteral("Library/plain.txt");
    plain.content = QByteArray("stored without encryption");
    plain.encrypt = false;
    params.files.insert(3, plain);
    return params;
}

QString writePlainDatabase(const QTemporaryDir &root, const vtest::Backup30 &written)
{
    // The copy goes next to the backup folder and not into it, so it cannot disturb the snapshots
    // taken of that folder.
    const QString path = root.filePath(QStringLiteral("expected.db"));
    vtest::writeBytes(path, written.plainDatabase);
    return path;
}

TEST_F(Backup30Test, EncryptedBackupIsDecryptedWholeWithProgressAndClosingCopies)
{
    const Backup30Spec params = encryptedSpec();
    const vtest::Backup30 written = write(params);
    const FolderSnapshot before = FolderSnapshot::take(backupFolder());

    ASSERT_TRUE(facade.loadBackup(backupFolder())) << capture.joined().toStdString();
    EXPECT_TRUE(facade.isEncrypted());
    // Before the unlock the records are still inside the encrypted database, so the run announces
    // a total of zero, fails, and does not even create the output folder.
    ProgressLog locked;
    EXPECT_FALSE(facade.decryptTo(outFolder(), &locked));
    EXPECT_EQ(locked.totals, QVector<qint64>{0});
    EXPECT_FALSE(QFileInfo::exists(outFolder()));

    ASSERT_TRUE(facade.unlock(params.password)) << capture.joined().toStdString();
    ProgressLog progress;
    ASSERT_TRUE(facade.decryptTo(outFolder(), &progress)) << capture.joined().toStdString();

    // The expected progress is worked out from the spec: the total is the sum of the plain sizes,
    // and each file with content advances once by its whole size, in spec order. The empty file
    // adds nothing to the total and gets no advance.
    qint64 total = 0;
    QVector<qint64> advances;
    for (const BackupFile &file : params.files) {
        total += file.content.size();
        if (!file.content.isEmpty())
            advances << file.content.size();
    }
    EXPECT_EQ(progress.totals, QVector<qint64>{total});
    EXPECT_EQ(progress.advances, advances);

    const QDir out(outFolder());
    for (int i = 0; i < params.files.size(); ++i) {
        SCOPED_TRACE(params.files[i].relativePath.toStdString());
        // Output files lie in a subfolder named after the first two characters of their fileID.
        const QString path = out.absoluteFilePath(written.fileIDs[i].left(2) + "/" + written.fileIDs[i]);
        if (params.files[i].content.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(path));
        else
            EXPECT_EQ(readBytes(path), params.files[i].content);
    }
    for (const char *name : {"Status.plist", "Info.plist", "Manifest.plist"})
        EXPECT_EQ(readBytes(out.absoluteFilePath(name)),
                  readBytes(QDir(backupFolder()).absoluteFilePath(name)))
            << name;
    const QString outDb = out.absoluteFilePath("Manifest.db");
    EXPECT_TRUE(readBytes(outDb).startsWith("SQLite format 3"));
    const QStringList rows = databaseRows(outDb);
    EXPECT_EQ(rows.size(), params.files.size());
    // The rows are compared with those of the database as it was before encryption, so a file that
    // merely opens as SQLite but lacks records would not pass.
    EXPECT_EQ(rows, databaseRows(writePlainDatabase(root, written)));
    EXPECT_TRUE(messages().isEmpty()) << capture.joined().toStdString();

    const FolderSnapshot after = FolderSnapshot::take(backupFolder());
    EXPECT_EQ(after, before) << before.differences(after).toStdString();
}

TEST_F(Backup30Test, StoppedRunStillMakesTheClosingCopies)
{
    const Backup30Spec params = encryptedSpec();
    const vtest::Backup30 written = write(params);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(params.password));
    ProgressLog progress;
    // One recorded advance ends the run here, so only file 0 is written. Stopping counts as
    // success: decryptTo still returns true and goes on to the closing copies.
    progress.stopAfter = 1;
    ASSERT_TRUE(facade.decryptTo(outFolder(), &progress));
    EXPECT_EQ(progress.advances, QVector<qint64>{params.files[0].content.size()});
    const QDir out(outFolder());
    EXPECT_EQ(readBytes(out.absoluteFilePath(written.fileIDs[0].left(2) + "/" + written.fileIDs[0])),
              params.files[0].content);
    // Index 2 is checked because file 1 is empty and would be absent even after a full run.
    EXPECT_FALSE(
        QFileInfo::exists(out.absoluteFilePath(written.fileIDs[2].left(2) + "/" + written.fileIDs[2])));
    for (const char *name : {"Status.plist", "Info.plist", "Manifest.plist", "Manifest.db"})
        EXPECT_TRUE(QFileInfo::exists(out.absoluteFilePath(name))) << name;
}

TEST_F(Backup30Test, SingleFilesAreFoundInAnyLetterCase)
{
    const Backup30Spec params = encryptedSpec();
    const vtest::Backup30 written = write(params);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(params.password));
    const QString id = written.fileIDs[2];
    const QString expected = QDir(outFolder()).absoluteFilePath(id.left(2) + "/" + id);
    for (const QString &name : {id, id.toUpper()}) {
        // The result of the previous round is removed first. Otherwise the second spelling could
        // pass on the file that the first one left behind.
        QFile::remove(expected);
        // The returned path uses the ID as the database spells it, even when the request was in
        // capitals.
        EXPECT_EQ(facade.decryptFile(outFolder(), name), expected);
        EXPECT_EQ(readBytes(expected), params.files[2].content);
    }
    // An existing file at the target is replaced.
    vtest::writeBytes(expected, QByteArray(50000, 'x'));
    EXPECT_EQ(facade.decryptFile(outFolder(), id), expected);
    EXPECT_EQ(readBytes(expected), params.files[2].content);

    capture.lines.clear();
    EXPECT_TRUE(facade.decryptFile(outFolder(), QStringLiteral("NoSuchID")).isEmpty());
    EXPECT_EQ(messages(), QStringList{QStringLiteral("no file NoSuchID")});
    // The arguments are swapped on purpose, so a folder path arrives as the file name. It matches
    // no record and gives an empty result.
    EXPECT_TRUE(facade.decryptFile(id, outFolder()).isEmpty());
}

TEST_F(Backup30Test, WrongPasswordFirstThenTheRightOne)
{
    const Backup30Spec params = encryptedSpec();
    write(params);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    // A wrong password is reported only by the return value, with nothing in the log, and it
    // leaves the loaded backup usable for another attempt.
    EXPECT_FALSE(facade.unlock(QStringLiteral("not the password")));
    EXPECT_TRUE(messages().isEmpty()) << capture.joined().toStdString();
    EXPECT_FALSE(facade.decryptTo(outFolder(), nullptr));
    ASSERT_TRUE(facade.unlock(params.password));
    ProgressLog progress;
    EXPECT_TRUE(facade.decryptTo(outFolder(), &progress));
    // One advance is missing from the count because the empty file is skipped.
    EXPECT_EQ(progress.advances.size(), params.files.size() - 1);
}

TEST_F(Backup30Test, MissingOrShortManifestKeyFailsTheUnlockAndLeavesNoCopy)
{
    // One way of spoiling the manifest key: either it is not written at all, or the given bytes
    // take its place.
    struct KeyCase {
        const char *name;
        bool write;
        QByteArray key;
    };
    // The explicit lengths are needed because the literals contain zero bytes, at which a plain
    // string constructor would stop. The last case is 4 + 16 = 20 bytes long, so it gets past the
    // class but has too little wrapped key behind it.
    const KeyCase cases[] = {
        {"missing", false, QByteArray()},
        {"empty", true, QByteArray("")},
        {"class only, 3 bytes", true, QByteArray("\x04\x00\x00", 3)},
        {"wrapped key cut to 16 bytes", true, QByteArray("\x04\x00\x00\x00", 4) + QByteArray(16, '\x11')},
    };
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    const TempPathScope scope(tmp);
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        Backup30Spec params = encryptedSpec();
        params.writeManifestKey = c.write;
        params.overrideManifestKey = true;
        params.manifestKeyOverride = c.key;
        // Each case writes over the same backup folder and loads it again into the same facade, so
        // the snapshot and the cleared log have to follow the write.
        write(params);
        const FolderSnapshot before = FolderSnapshot::take(backupFolder());
        capture.lines.clear();
        ASSERT_TRUE(facade.loadBackup(backupFolder()));
        EXPECT_FALSE(facade.unlock(params.password));
        const QStringList lines = messages();
        // This must be an assertion that ends the test, since both lines are indexed below.
        ASSERT_EQ(lines.size(), 2) << capture.joined().toStdString();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^file (.*) has no key$")).match(lines[0]);
        ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
        EXPECT_EQ(lines[1], QStringLiteral("decrypt Manifest fail"));
        // The database is decrypted in memory: the line names the backup's own file, and no
        // copy was ever made.
        EXPECT_EQ(match.captured(1), QDir(backupFolder()).absoluteFilePath(QStringLiteral("Manifest.db")));
        EXPECT_TRUE(entriesOf(tmp).isEmpty());
        // A failed database decryption leaves no records to work on, so the backup behaves as if
        // it had never been unlocked.
        EXPECT_FALSE(facade.decryptTo(outFolder(), nullptr));
        EXPECT_EQ(FolderSnapshot::take(backupFolder()), before);
    }
}

// The decrypted database is held in memory only: no file appears in TMPDIR at any point, the
// closing copy of decryptTo is the plain database, and a second unlock reads no database.
TEST_F(Backup30Test, DecryptedDatabaseIsNeverAFileOutsideTheOutput)
{
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    const TempPathScope scope(tmp);
    const Backup30Spec params = encryptedSpec();
    const vtest::Backup30 written = write(params);
    Veldrane local;
    local.setLogCallback(&LogCapture::callback, &capture);
    ASSERT_TRUE(local.loadBackup(backupFolder()));
    ASSERT_TRUE(local.unlock(params.password));
    EXPECT_TRUE(entriesOf(tmp).isEmpty());
    ASSERT_TRUE(local.decryptTo(outFolder(), nullptr));
    EXPECT_TRUE(entriesOf(tmp).isEmpty());
    EXPECT_EQ(readBytes(QDir(outFolder()).absoluteFilePath("Manifest.db")), written.plainDatabase);

    // With the backup's database gone, a second unlock still has every record: it reads none.
    const QString db = QDir(backupFolder()).absoluteFilePath(QStringLiteral("Manifest.db"));
    const QString aside = root.filePath(QStringLiteral("Manifest.db.aside"));
    // With the database moved away, a second unlock that tried to read it would fail or log
    // something.
    ASSERT_TRUE(QFile::rename(db, aside));
    capture.lines.clear();
    ASSERT_TRUE(local.unlock(params.password));
    EXPECT_TRUE(messages().isEmpty()) << capture.joined().toStdString();
    // The database is put back before the next decryptTo, so only the unlock is shown to manage
    // without it.
    ASSERT_TRUE(QFile::rename(aside, db));
    // The first output is deleted so that the comparison below can only see a freshly written
    // database.
    QDir(outFolder()).removeRecursively();
    ASSERT_TRUE(local.decryptTo(outFolder(), nullptr));
    EXPECT_EQ(readBytes(QDir(outFolder()).absoluteFilePath("Manifest.db")), written.plainDatabase);
    EXPECT_TRUE(entriesOf(tmp).isEmpty());
}

TEST_F(Backup30Test, SecondUnlockRenewsTheKeyBagAndKeepsTheRecords)
{
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    const TempPathScope scope(tmp);
    const Backup30Spec params = encryptedSpec();
    write(params);
    auto backup = load();
    ASSERT_TRUE(backup);
    // An encrypted database cannot be read at load, so the records appear only with the first
    // successful unlock.
    EXPECT_EQ(backup->fileCount(), 0);
    ASSERT_TRUE(backup->unlock(params.password));
    ASSERT_EQ(backup->fileCount(), params.files.size());
    // The pointers themselves are kept, not copies of the records. Comparing them later shows that
    // neither the failed nor the repeated unlock rebuilt the list, which matters to anyone holding
    // an MBFile across an unlock.
    QVector<MBFile *> records;
    for (int i = 0; i < backup->fileCount(); ++i)
        records << backup->fileAt(i);
    const QStringList copies = entriesOf(tmp);
    capture.lines.clear();

    EXPECT_FALSE(backup->unlock(QStringLiteral("wrong")));
    ASSERT_TRUE(backup->unlock(params.password));
    EXPECT_TRUE(messages().isEmpty()) << capture.joined().toStdString();
    ASSERT_EQ(backup->fileCount(), records.size());
    for (int i = 0; i < records.size(); ++i)
        EXPECT_EQ(backup->fileAt(i), records[i]);
    // The listing is compared with the earlier one and not with an empty list, so this check says
    // only that the later unlocks added nothing.
    EXPECT_EQ(entriesOf(tmp), copies);
    // The run has to succeed after the wrong attempt and the renewed unlock, which shows that the
    // keys in place are usable again.
    EXPECT_TRUE(backup->decryptTo(outFolder(), nullptr));
}

TEST_F(Backup30Test, ReadOnlyBackupFolderIsLoadedUnlockedAndDecryptedWithoutWrites)
{
    const Backup30Spec params = encryptedSpec();
    const vtest::Backup30 written = write(params);
    // The folder itself comes first, then its direct subfolders. The walk goes one level down,
    // which covers the two-character folders that hold the stored files.
    QStringList dirs{backupFolder()};
    QStringList filesList;
    for (const QString &name : entriesOf(backupFolder())) {
        const QString path = QDir(backupFolder()).absoluteFilePath(name);
        if (QFileInfo(path).isDir()) {
            dirs << path;
            for (const QString &inner : entriesOf(path))
                filesList << QDir(path).absoluteFilePath(inner);
        } else {
            filesList << path;
        }
    }
    for (const QString &file : filesList)
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    for (const QString &dir : dirs)
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0555), 0);
    // Taken after the mode changes, so that the test's own chmod calls do not count as
    // differences.
    const FolderSnapshot before = FolderSnapshot::take(backupFolder());

    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(params.password));
    ASSERT_TRUE(facade.decryptTo(outFolder(), nullptr));
    const QString id = written.fileIDs[0];
    EXPECT_EQ(readBytes(QDir(outFolder()).absoluteFilePath(id.left(2) + "/" + id)), params.files[0].content);
    const FolderSnapshot after = FolderSnapshot::take(backupFolder());
    EXPECT_EQ(after, before) << before.differences(after).toStdString();

    // Removing an entry needs write permission on its folder, so the folders must be writable
    // again before the temporary directory is cleaned up. The files can stay read-only.
    for (const QString &dir : dirs)
        ::chmod(QFile::encodeName(dir).constData(), 0755);
}

TEST_F(Backup30Test, PlainDatabaseBeforeUnlockCopiesOnlyUnkeyedFiles)
{
    Backup30Spec params = encryptedSpec();
    params.encryptDatabase = false;
    const vtest::Backup30 written = write(params);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    // With a plain database the records are known right after loading, so the run succeeds without
    // an unlock. Files that need a key are left out one by one and do not fail the whole run.
    ASSERT_TRUE(facade.decryptTo(outFolder(), nullptr));
    const QDir out(outFolder());
    for (int i = 0; i < params.files.size(); ++i) {
        if (params.files[i].content.isEmpty())
            continue;
        const QString rel = written.fileIDs[i].left(2) + "/" + written.fileIDs[i];
        SCOPED_TRACE(rel.toStdString());
        if (params.files[i].encrypt) {
            EXPECT_FALSE(QFileInfo::exists(out.absoluteFilePath(rel)));
            // The message names the output path and not the stored file, and appears exactly once
            // for each refused file.
            EXPECT_EQ(capture.count(QStringLiteral("file %1 has no key").arg(out.absoluteFilePath(rel))), 1);
        } else {
            EXPECT_EQ(readBytes(out.absoluteFilePath(rel)), params.files[i].content);
        }
    }
    // The copied database still lists the files that could not be decrypted, and the empty one as
    // well.
    EXPECT_EQ(databaseRows(out.absoluteFilePath("Manifest.db")).size(), params.files.size());
}

TEST_F(Backup30Test, PendingWriteAheadLogTravelsWithTheOutputDatabase)
{
    Backup30Spec params = encryptedSpec();
    params.encryptDatabase = false;
    // This file's row is left in the write-ahead log and is not yet in the main database file. It
    // can be found only if the log is read too.
    params.files.last().pending = true;
    const vtest::Backup30 written = write(params);
    const FolderSnapshot before = FolderSnapshot::take(backupFolder());
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(params.password));
    ASSERT_TRUE(facade.decryptTo(outFolder(), nullptr));
    const QString id = written.fileIDs.last();
    EXPECT_EQ(readBytes(QDir(outFolder()).absoluteFilePath(id.left(2) + "/" + id)),
              params.files.last().content);
    // The output database needs this log beside it, because the pending row would be missing from
    // "Manifest.db" alone.
    EXPECT_EQ(readBytes(QDir(outFolder()).absoluteFilePath("Manifest.db-wal")),
              readBytes(QDir(backupFolder()).absoluteFilePath("Manifest.db-wal")));
    // SQLite can merge a log into its database or create helper files when one is opened, so the
    // snapshot checks that reading left the backup untouched.
    const FolderSnapshot after = FolderSnapshot::take(backupFolder());
    EXPECT_EQ(after, before) << before.differences(after).toStdString();
}

TEST_F(Backup30Test, InvalidFileIDsWriteNothingOutsideTheOutput)
{
    Backup30Spec params = encryptedSpec();
    const QStringList invalid = {QStringLiteral("../../x"), QStringLiteral("/abs"), QStringLiteral("a\\b"),
                                 QStringLiteral("c:d")};
    for (const QString &id : invalid) {
        BackupFile file;
        file.fileID = id;
        file.relativePath = QStringLiteral("Library/") + id;
        file.content = QByteArray("escape attempt");
        // No stored file is written for these IDs, because the fixture itself would otherwise have
        // to create files at such paths.
        file.writeStored = false;
        params.files.append(file);
    }
    write(params);
    // The output lies four levels deep so that climbing out of it still ends below the watched
    // root. For "../../x" the prefix folder would be "..", and out/../../../x is a/x, which the
    // snapshot would show.
    const QString out = root.filePath(QStringLiteral("a/b/c/out"));
    // The folders are made before the snapshot, so that a, a/b and a/b/c are not reported as new.
    QDir().mkpath(out);
    const FolderSnapshot before = FolderSnapshot::take(root.path());
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    ASSERT_TRUE(facade.unlock(params.password));
    // The bad IDs are reported once each while the records are read during the unlock. The
    // remaining files still decrypt.
    for (const QString &id : invalid)
        EXPECT_EQ(capture.count(QStringLiteral("invalid fileID ") + id), 1) << id.toStdString();
    ASSERT_TRUE(facade.decryptTo(out, nullptr));
    for (const QString &id : invalid)
        EXPECT_TRUE(facade.decryptFile(out, id).isEmpty());
    FolderSnapshot after = FolderSnapshot::take(root.path());
    int inOutput = 0;
    for (auto it = after.entries.begin(); it != after.entries.end();) {
        // The slash at the end keeps the entry of the output folder itself out of the match.
        // Erasing returns the next iterator, so only the other branch may increment.
        if (it.key().startsWith(QLatin1String("a/b/c/out/"))) {
            ++inOutput;
            it = after.entries.erase(it);
        } else {
            ++it;
        }
    }
    // a/b/c/out itself was made before; only its contents are new.
    after.entries.insert(QStringLiteral("a/b/c/out"), before.entries.value(QStringLiteral("a/b/c/out")));
    // Without this check the test would also pass if decryptTo had written nothing at all.
    EXPECT_GT(inOutput, 0);
    EXPECT_EQ(after, before) << before.differences(after).toStdString();
}

} // namespace

namespace {

TEST_F(Backup30Test, ManifestPlistThatCannotBeReadAtUnlockGivesNoKey)
{
    // Each case damages the manifest in a different way and expects the message of the step that
    // fails: finding, reading or parsing the file.
    const struct {
        const char *name;
        bool remove;
        QByteArray bytes;
        const char *message;
    } cases[] = {
        {"removed", true, QByteArray(), "Manifest.plist not exists"},
        {"emptied", false, QByteArray(""), "Manifest.plist read fail"},
        {"not a property list", false, QByteArray("<?xml garbage"), "Manifest.plist parse fail"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Backup30Spec params = encryptedSpec();
        write(params);
        ASSERT_TRUE(facade.loadBackup(backupFolder()));
        const QString manifest = QDir(backupFolder()).absoluteFilePath("Manifest.plist");
        // The manifest was intact during the load and is replaced only now, so the messages show
        // that unlock reads it from disk again.
        QFile::remove(manifest);
        if (!c.remove)
            vtest::writeBytes(manifest, c.bytes);
        capture.lines.clear();
        EXPECT_FALSE(facade.unlock(params.password));
        // Every cause ends in the same second line, after its own. The extra parentheses are
        // needed because the macro would otherwise split its arguments at the comma inside the
        // braces.
        EXPECT_EQ(messages(), (QStringList{QString::fromUtf8(c.message),
                                           QStringLiteral("no key for encrypted Manifest.db")}));
    }
}

} // namespace
