// SPDX-License-Identifier: Apache-2.0
// Export treats the records' names as outside input: names that would leave the output folder are
// refused and counted, files already there are never replaced, folders are skipped.
#include "cli_support.h"

#include "mbdbwriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace clitest;

namespace {

// One export meets every kind of name at once, so the test also shows that a refused name does not
// stop the files after it.
TEST(Export, RefusesNamesThatLeaveTheOutputAndNeverOverwrites)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Item {
        const char *domain;
        const char *path;
        const char *refusal; // nullptr: written (or skipped, for the folder)
    };
    // Each refusal is a piece of the message expected on standard error. Of the six items only
    // ok.txt may be written.
    const Item items[] = {
        {"HomeDomain", "Documents/ok.txt", nullptr},
        {"HomeDomain", "../../escaped-dotdot.txt", "\"..\" segment"},
        {"HomeDomain", "/tmp/escaped-absolute.txt", "absolute path"},
        {"HomeDomain", "a\\b.txt", "backslash"},
        {"..", "escaped-domain.txt", "unsafe domain"},
        {"HomeDomain", "Documents/already-there.txt", "already exists"},
    };
    vtest::MbdbBackupSpec params;
    for (const Item &item : items) {
        vtest::MbdbItem written;
        written.record.domain = QString::fromUtf8(item.domain);
        written.record.path = QString::fromUtf8(item.path);
        written.record.protectionClass = 3;
        // The content repeats the path, so a file written under another record's name would show.
        written.content = QByteArray("from the backup: ") + item.path;
        params.items.append(written);
    }
    vtest::MbdbItem folder;
    folder.record.path = QStringLiteral("Documents");
    // Octal 040755 is the directory type bit with permissions 755; it makes this record a folder,
    // which is counted as skipped, not failed.
    folder.record.mode = 040755;
    folder.record.protectionClass = 3;
    folder.storeFile = false;
    params.items.append(folder);
    const QString backup = dir.filePath(QStringLiteral("backup"));
    vtest::writeMbdbBackup(backup, params);

    // The output lies two levels down, so a name that climbs out of it can still land inside the
    // temporary folder, where the checks below can look for it.
    const QString out = dir.filePath(QStringLiteral("deep/out"));
    const QString existing = QDir(out).filePath(QStringLiteral("HomeDomain/Documents/already-there.txt"));
    // QFile does not create missing folders, so the parent must exist before the file is opened.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(existing).absolutePath()));
    QFile mine(existing);
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    // Closing flushes the text to disk before the export runs and the file is compared.
    mine.close();

    const Result result = runWith(params.password, {QStringLiteral("export"), backup, out});
    EXPECT_EQ(result.exitCode, 4) << result.err.constData();
    for (const Item &item : items) {
        if (item.refusal) {
            EXPECT_TRUE(result.err.contains(item.refusal)) << item.refusal << "\n" << result.err.constData();
        }
    }
    // The counts add up to the seven records: ok.txt written, the five items with a refusal
    // failed, and the folder skipped.
    EXPECT_TRUE(result.err.contains("1 files written, 5 failed, 1 skipped")) << result.err.constData();
    EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("HomeDomain/Documents/ok.txt"))),
              QByteArray("from the backup: Documents/ok.txt"));
    EXPECT_EQ(readAll(existing), QByteArray("mine"));
    // The whole list is compared, in order, so a refused name written under some altered name
    // inside the output would fail here too.
    EXPECT_EQ(filesBelow(out), (QStringList{QStringLiteral("HomeDomain/Documents/already-there.txt"),
                                            QStringLiteral("HomeDomain/Documents/ok.txt")}));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("escaped-dotdot.txt"))));
    // With the domain ".." the target would be deep/out/../escaped-domain.txt, which is this path.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("deep/escaped-domain.txt"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/escaped-absolute.txt")));
}

TEST(Export, PlainBackupsExportAndExtractWithoutPassword)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const WrittenBackup backup =
        writeBackup(Layout::ManifestDb, dir.filePath(QStringLiteral("backup")), false);
    const QString out = dir.filePath(QStringLiteral("out"));
    // This calls run instead of runWith: no password is given, and a plain backup must not need
    // one.
    Result result = run({QStringLiteral("export"), backup.folder, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    for (const ExpectedFile &file : backup.files)
        EXPECT_EQ(readAll(QDir(out).filePath(file.domain + QLatin1Char('/') + file.relativePath)),
                  file.content);

    result = run({QStringLiteral("extract"), backup.folder, dir.filePath(QStringLiteral("one")),
                  backup.files.at(0).fileID});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // For a single file extract prints one line, the path it wrote; trimmed() drops the line end
    // so that the path can be opened.
    EXPECT_EQ(readAll(QString::fromUtf8(result.out).trimmed()), backup.files.at(0).content);
}

} // namespace
