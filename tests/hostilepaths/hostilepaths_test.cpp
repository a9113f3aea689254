// SPDX-License-Identifier: Apache-2.0
// Hostile paths: fileIDs in a "Manifest.db" that would reach outside the backup or the output
// ("..", "/", "\", ":", absolute paths), names given to decryptFile that would, and output folders
// that are the backup folder in disguise (a link, "..", a trailing slash). Nothing is read or
// written outside the two folders, and the backup folder is never written to.
#include "../robustness/harness.h"

#include "manifestdbwriter.h"
#include "veldrane.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The user data must point to a QStringList that outlives the Veldrane object, which is why the
// tests declare the log first: locals are destroyed in reverse order. One message becomes one list
// element, which later lets contains() match a whole line.
void collect(const char *message, void *userData)
{
    static_cast<QStringList *>(userData)->append(QString::fromUtf8(message));
}

// Builds a row whose metadata is well formed, so the fileID is the one thing that can make it
// unacceptable. No stored file is created here. The size goes through an unsigned cast, so it must
// not be negative.
vtest::DbRow row(const QString &fileID, qint64 size)
{
    vtest::FileArchive meta;
    meta.relativePath = QStringLiteral("Library/hostile");
    meta.size = static_cast<quint64>(size);
    vtest::DbRow r;
    r.fileID = fileID;
    r.domain = QStringLiteral("HomeDomain");
    r.relativePath = meta.relativePath;
    r.file = vtest::fileArchiveBinary(meta);
    return r;
}

// Mixes one sound record with eight hostile ones in the same database, so the run has to drop the
// bad rows and still deliver the good file. The same IDs are then requested by name.
TEST(HostilePaths, FileIDsThatLeaveTheFoldersInAnEncryptedManifestDb)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/written");
    vtest::Backup30Spec params;
    params.journal = vtest::Journal::Delete;
    vtest::BackupFile good;
    good.relativePath = QStringLiteral("Library/good.txt");
    good.content = "good content, stored encrypted";
    params.files = {good};
    // Each hostile ID is aimed at the case's outside/secret from the stored-file folder.
    const QStringList hostile = {QStringLiteral("../outside/secret"),
                                 QStringLiteral("../../outside/secret"),
                                 QStringLiteral("..\\outside\\secret"),
                                 QStringLiteral("/etc/passwd"),
                                 QStringLiteral("c:\\windows\\win.ini"),
                                 QStringLiteral("ab:cd"),
                                 QStringLiteral(".."),
                                 QStringLiteral("ab/../../outside/secret")};
    for (const QString &id : hostile)
        params.extraRows << row(id, 64);
    const vtest::Backup30 w = vtest::writeBackup30(folder, params);
    // Stored files sit in a subfolder named after the first two characters of their ID, so
    // "abcd..." is found at "ab/abcd...".
    const QString rel = w.fileIDs[0].left(2) + QLatin1Char('/') + w.fileIDs[0];
    Pristine p = describe(folder, params.password, {{w.fileIDs[0], rel}}, {{rel, good.content}});
    Case c(p);
    const Outcome o = c.runAndCheck(p, QStringLiteral("hostile fileIDs"));
    // A rejected row is logged and skipped; it must not turn loading, unlocking or the whole run
    // into a failure.
    EXPECT_TRUE(o.loaded && o.unlocked && o.decrypted);
    for (const QString &id : hostile)
        EXPECT_TRUE(o.log.contains(QStringLiteral("invalid fileID ") + id)) << qPrintable(id);
    EXPECT_EQ(o.out.value(rel), good.content);

    // Asked for by name, the hostile IDs find no record.
    QStringList log;
    Veldrane veldrane;
    veldrane.setLogCallback(&collect, &log);
    ASSERT_TRUE(veldrane.loadBackup(c.backup()));
    ASSERT_TRUE(veldrane.unlock(p.password));
    // The folder does not exist yet, so its absence after the loop shows that a failed lookup
    // creates nothing, not even an empty output folder.
    const QString fresh = dir.path() + QStringLiteral("/fresh");
    for (const QString &id : hostile) {
        EXPECT_TRUE(veldrane.decryptFile(fresh, id).isEmpty()) << qPrintable(id);
        EXPECT_TRUE(log.contains(QStringLiteral("no file ") + id)) << qPrintable(id);
    }
    EXPECT_FALSE(QFileInfo::exists(fresh));
}

// Takes the layout as its parameter, so the TEST_P cases below run once for V10, V24 and V30.
class HostileNames : public ::testing::TestWithParam<Layout> {};

TEST_P(HostileNames, DecryptFileNamesThatLeaveTheOutputFindNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Pristine p = writePristine(GetParam(), dir.path() + QStringLiteral("/written"));
    Case c(p);
    const FolderSnapshot before = FolderSnapshot::take(c.backup());
    QStringList log;
    Veldrane veldrane;
    veldrane.setLogCallback(&collect, &log);
    ASSERT_TRUE(veldrane.loadBackup(c.backup()));
    ASSERT_TRUE(veldrane.unlock(p.password));
    // A real ID is needed for two of the names, one with a path in front of it and one with a path
    // after it. Both must miss, so a lookup that trimmed the name to its last part, or matched
    // just its beginning, would fail here.
    const QString first = p.outputOf.firstKey();
    const QStringList names = {QStringLiteral("../outside/secret"),
                               QStringLiteral("/etc/passwd"),
                               QStringLiteral(".."),
                               QStringLiteral("../backup/") + first,
                               first + QStringLiteral("/../../outside/secret"),
                               QStringLiteral("..\\x"),
                               QString()};
    for (const QString &name : names) {
        EXPECT_TRUE(veldrane.decryptFile(c.single(), name).isEmpty()) << qPrintable(name);
        // The null name is held to the same rule: its log line is "no file " with nothing after
        // the space.
        EXPECT_TRUE(log.contains(QStringLiteral("no file ") + name)) << qPrintable(name);
    }
    EXPECT_FALSE(QFileInfo::exists(c.single()));
    EXPECT_TRUE(FolderSnapshot::take(c.backup()) == before);
}

// Spells one folder in nine ways and expects both decrypt calls to refuse each. Comparing path
// strings would not be enough, since a link, a relative path and a "missing/.." detour differ as
// text from the loaded path.
TEST_P(HostileNames, OutputFolderThatIsTheBackupInDisguiseIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Pristine p = writePristine(GetParam(), dir.path() + QStringLiteral("/written"));
    Case c(p);
    const QString link = dir.path() + QStringLiteral("/link-to-backup");
    ASSERT_TRUE(QFile::link(c.backup(), link));
    const QString parentLink = dir.path() + QStringLiteral("/link-to-case");
    // Here the link stands for the parent folder, so in "link-to-case/backup" the last part is a
    // real folder and the link is hidden in the middle. Checking whether the output path itself is
    // a link would not find it.
    ASSERT_TRUE(QFile::link(QFileInfo(c.backup()).absolutePath(), parentLink));
    const FolderSnapshot before = FolderSnapshot::take(c.backup());
    // The "/missing/.." entry passes through a folder that does not exist, so it can be resolved
    // as text but not by asking the file system. The relative entry depends on the current
    // directory of the test process.
    const QStringList disguises = {c.backup(),
                                   c.backup() + QLatin1Char('/'),
                                   c.backup() + QStringLiteral("/."),
                                   c.backup() + QStringLiteral("/../backup"),
                                   c.backup() + QStringLiteral("/missing/.."),
                                   link,
                                   link + QStringLiteral("/"),
                                   parentLink + QStringLiteral("/backup"),
                                   QDir(QDir::currentPath()).relativeFilePath(c.backup())};
    QStringList log;
    Veldrane veldrane;
    veldrane.setLogCallback(&collect, &log);
    ASSERT_TRUE(veldrane.loadBackup(c.backup()));
    ASSERT_TRUE(veldrane.unlock(p.password));
    for (const QString &out : disguises) {
        // Cleared for each spelling, because the count below expects exactly two refusals, one
        // from decryptTo and one from decryptFile.
        log.clear();
        EXPECT_FALSE(veldrane.decryptTo(out, nullptr)) << qPrintable(out);
        EXPECT_TRUE(veldrane.decryptFile(out, p.outputOf.firstKey()).isEmpty()) << qPrintable(out);
        EXPECT_EQ(log.filter(QStringLiteral("output folder is the backup folder: ")).size(), 2)
            << qPrintable(out) << "\n"
            << qPrintable(log.join(QLatin1Char('\n')));
        EXPECT_TRUE(FolderSnapshot::take(c.backup()) == before) << qPrintable(out);
    }
    // Loaded through the link, the backup still refuses its real folder.
    ASSERT_TRUE(veldrane.loadBackup(link));
    ASSERT_TRUE(veldrane.unlock(p.password));
    EXPECT_FALSE(veldrane.decryptTo(c.backup(), nullptr));
    EXPECT_TRUE(FolderSnapshot::take(c.backup()) == before);
}

TEST_P(HostileNames, OutputFolderInsideTheBackupLeavesTheBackupAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Pristine p = writePristine(GetParam(), dir.path() + QStringLiteral("/written"));
    Case c(p);
    const FolderSnapshot before = FolderSnapshot::take(c.backup());
    QStringList log;
    Veldrane veldrane;
    veldrane.setLogCallback(&collect, &log);
    ASSERT_TRUE(veldrane.loadBackup(c.backup()));
    ASSERT_TRUE(veldrane.unlock(p.password));
    // None of these folders exists. "/a/b/.." resolves to "a" inside the backup and "/./backup/x"
    // to "x" inside it, so the check must work on paths that have yet to be created.
    for (const QString &out :
         {c.backup() + QStringLiteral("/decrypted"), c.backup() + QStringLiteral("/a/b/.."),
          QFileInfo(c.backup()).absolutePath() + QStringLiteral("/./backup/x")}) {
        log.clear();
        EXPECT_FALSE(veldrane.decryptTo(out, nullptr)) << qPrintable(out);
        EXPECT_TRUE(veldrane.decryptFile(out, p.outputOf.firstKey()).isEmpty()) << qPrintable(out);
        EXPECT_EQ(log.filter(QStringLiteral("output folder is inside the backup folder: ")).size(), 2)
            << qPrintable(log.join(QLatin1Char('\n')));
    }
    // A sibling whose name merely begins like the backup's is another folder.
    EXPECT_TRUE(veldrane.decryptTo(c.backup() + QStringLiteral("-decrypted"), nullptr));
    // The allowed run into "backup-decrypted" is covered as well: a check by bare prefix, without
    // a separator after the folder name, would have refused that name.
    EXPECT_TRUE(FolderSnapshot::take(c.backup()) == before)
        << qPrintable(before.differences(FolderSnapshot::take(c.backup()))) << "\n"
        << qPrintable(log.join(QLatin1Char('\n')));
}

INSTANTIATE_TEST_SUITE_P(Layouts, HostileNames, ::testing::Values(Layout::V10, Layout::V24, Layout::V30),
                         [](const ::testing::TestParamInfo<Layout> &info) {
                             return std::string(layoutName(info.param));
                         });

} // namespace
