// SPDX-License-Identifier: Apache-2.0
// The oldest layout's stored names as the folder holds them: an upper-case stem, and an
// upper-case ".MDINFO"/".MDDATA" suffix. decrypt counts what the library wrote under those names,
// and its plain output marks each of them unencrypted.
#include "cli_support.h"

#include "legacywriter.h"
#include "veldrane.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

using namespace clitest;

namespace {

TEST(LegacyNames, UpperCaseStemsAndSuffixesAreWrittenCountedAndMadePlain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString backup = dir.filePath(QStringLiteral("backup"));
    vtest::LegacyOptions opts;
    const struct {
        const char *path;
        bool upperStem;
    } files[] = {{"Library/a.txt", false}, {"Library/B.txt", true}, {"Library/c.txt", false}};
    for (const auto &f : files) {
        vtest::LegacyFile file;
        file.path = QString::fromLatin1(f.path);
        file.content = QByteArray("content of ") + f.path;
        file.upperCaseStem = f.upperStem;
        opts.files.append(file);
    }
    const vtest::LegacyWritten written = vtest::writeLegacyBackup(backup, opts);
    // The third pair with its suffixes in upper case, as some copies of old backups have them.
    const QString stem = written.files.at(2).stem;
    for (const char *suffix : {".mdinfo", ".mddata"}) {
        const QString from = QDir(backup).filePath(stem + QLatin1String(suffix));
        ASSERT_TRUE(QFile::rename(from, QDir(backup).filePath(stem + QString::fromLatin1(suffix).toUpper())));
    }

    std::unique_ptr<MobileBackup> loaded(MobileBackup::loadFromPath(backup, nullptr));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->fileCount(), 3) << "the .MDINFO record is kept";

    const QString out = dir.filePath(QStringLiteral("out"));
    const Result result = runWith(opts.password, {QStringLiteral("decrypt"), backup, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_TRUE(result.err.contains("3 files written, 0 failed")) << result.err.constData();
    EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(written.files.at(1).stem + QStringLiteral(".mdinfo"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(stem + QStringLiteral(".MDDATA"))));

    // The plain output reopens without a password, every record plain, with its content.
    std::unique_ptr<MobileBackup> plain(MobileBackup::loadFromPath(out, nullptr));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->backupInfo().isEncrypted);
    EXPECT_TRUE(plain->isFileListComplete()) << "every .mdinfo says unencrypted";
    const QString exported = dir.filePath(QStringLiteral("export"));
    const Result exportResult = run({QStringLiteral("export"), out, exported});
    ASSERT_EQ(exportResult.exitCode, 0) << exportResult.err.constData();
    for (const auto &f : files)
        EXPECT_EQ(readAll(QDir(exported).filePath(QStringLiteral("HomeDomain/") + QLatin1String(f.path))),
                  QByteArray("content of ") + f.path)
            << f.path;
}

} // namespace
