// SPDX-License-Identifier: Apache-2.0
// --resume and --hashes on written backups of each layout: files already in place are counted as
// already there and left alone, stale staging folders are removed, and the hashes file lists the
// SHA-256, size and path of every file written or already there.
#include "cli_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace clitest;

namespace {

// Runs the command-line host on a freshly written backup, once for each layout, and judges it by
// exit code, by the counts on its error output and by what lies on disk afterwards. Each test
// issues several commands against the same output folder, so every step depends on the state the
// one before it left. Inode numbers tell a file that was left alone from one that was replaced by
// a new file with the same content. The hashes file is read back into a map and compared with
// digests computed here from the known contents.
ino_t inodeOf(const QString &path)
{
    struct stat status;
    // Zero stands for a failed stat, so two missing files would compare equal; the content and
    // hash checks beside the inode comparisons rule that out.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// The lines of a hashes file as (path, "hash size").
QMap<QString, QString> hashLines(const QString &file)
{
    QMap<QString, QString> lines;
    for (const QString &line : QString::fromUtf8(readAll(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QStringLiteral("  "));
        // Only lines of exactly three fields count. A path that itself held two spaces in a row
        // would be dropped here and show up as a missing entry.
        if (parts.size() == 3)
            lines.insert(parts.at(2), parts.at(0) + QLatin1Char(' ') + parts.at(1));
    }
    return lines;
}

// Builds the same "hash size" form that hashLines stores, with one space between. The size is in
// bytes: "a note\n" gives 64 hex digits, a space and 7.
QString expectedLine(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()) +
           QLatin1Char(' ') + QString::number(content.size());
}

// Each test and layout gets its own fixture object, hence a new temporary folder and a new backup;
// no test sees another's output.
class ResumeTest : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so nothing is written when
        // there is no temporary folder.
        ASSERT_TRUE(dir.isValid());
        backup = writeBackup(GetParam(), path("backup"), true);
    }
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
    Result runCommand(const QStringList &args) const { return runWith(backup.password, args); }
    // The path an export gives a record: domain, then relative path, below the output folder. It
    // is made absolute because it also serves as the key into the hashes file.
    QString exported(const QString &out, const ExpectedFile &file) const
    {
        return QDir(out).absoluteFilePath(file.domain + QLatin1Char('/') + file.relativePath);
    }

    QTemporaryDir dir;
    WrittenBackup backup;
};

TEST_P(ResumeTest, ExportResumeLeavesWhatIsThereAndWritesTheRest)
{
    const QString out = path("out");
    Result result = runCommand({QStringLiteral("export"), backup.folder, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // An interrupted run: one file missing, and a staging folder left by a killed export.
    const ExpectedFile &missing = backup.files.at(0);
    ASSERT_TRUE(QFile::remove(exported(out, missing)));
    const QString stale = QDir(out).filePath(QStringLiteral(".veldrane-staging-abc123"));
    ASSERT_TRUE(QDir().mkpath(stale + QStringLiteral("/HomeDomain")));
    QFile leftover(stale + QStringLiteral("/HomeDomain/half.txt"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("half");
    leftover.close();
    // Taken before the later runs, from a file that stays in place throughout; file 0 is the one
    // that goes missing.
    const ino_t kept = inodeOf(exported(out, backup.files.at(1)));

    // Without --resume every file in place is a failure, and nothing is replaced.
    result = runCommand({QStringLiteral("export"), backup.folder, out});
    EXPECT_EQ(result.exitCode, 4) << result.err.constData();
    // The run without --resume still wrote the missing file, which this removal also proves. It
    // has to go again, or the resumed run would have nothing left to write.
    ASSERT_TRUE(QFile::remove(exported(out, missing)));

    const QString hashes = path("hashes.txt");
    result = runCommand({QStringLiteral("export"), QStringLiteral("--resume"), QStringLiteral("--hashes"), hashes,
                         backup.folder, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // With four files in the backup this expects "1 files written, 3 already there,".
    EXPECT_TRUE(result.err.contains(QStringLiteral("1 files written, %1 already there,")
                                        .arg(backup.files.size() - 1)
                                        .toUtf8()))
        << result.err.constData();
    EXPECT_EQ(inodeOf(exported(out, backup.files.at(1))), kept) << "a file already there is not written again";
    EXPECT_FALSE(QFileInfo::exists(stale)) << "the stale staging folder is removed";
    QStringList expectedNames;
    for (const ExpectedFile &file : backup.files) {
        EXPECT_EQ(readAll(exported(out, file)), file.content);
        expectedNames.append(file.domain + QLatin1Char('/') + file.relativePath);
    }
    expectedNames.sort();
    // An exact match of the whole list also shows that no half-written or temporary file remains.
    // The hashes file lies beside the output folder, so it is not listed.
    EXPECT_EQ(filesBelow(out), expectedNames);

    // The hashes: one line for each file written or already there.
    const QMap<QString, QString> lines = hashLines(hashes);
    // The count catches extra entries, which the lookups below would miss; a missing entry looks
    // up as an empty string and fails there.
    EXPECT_EQ(lines.size(), backup.files.size()) << readAll(hashes).constData();
    for (const ExpectedFile &file : backup.files)
        EXPECT_EQ(lines.value(exported(out, file)), expectedLine(file.content)) << file.relativePath.toStdString();

    // A file in place of another size is not taken as done: it is reported and left alone.
    QFile changed(exported(out, backup.files.at(1)));
    ASSERT_TRUE(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    changed.write("short");
    changed.close();
    result = runCommand({QStringLiteral("export"), QStringLiteral("--resume"), backup.folder, out});
    // Every other file is in place by now, so the exit code comes from the changed file alone.
    EXPECT_EQ(result.exitCode, 4) << result.err.constData();
    EXPECT_EQ(readAll(exported(out, backup.files.at(1))), QByteArray("short"));
}

TEST_P(ResumeTest, TheHashesFileIsNeverReplacedNorPutInTheBackup)
{
    const QString hashes = path("hashes.txt");
    QFile existing(hashes);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("earlier record\n");
    existing.close();
    const struct {
        const char *name;
        QString file;
        const char *says;
    } cases[] = {
        {"an existing file", hashes, "already exists"},
        {"inside the backup", QDir(backup.folder).filePath(QStringLiteral("hashes.txt")), "inside the backup folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = runCommand({QStringLiteral("export"), QStringLiteral("--hashes"), c.file,
                                          backup.folder, path("never")});
        // Exit code 1 marks a run refused as a whole, unlike 4, where single files fail and the
        // rest are processed.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(c.says)) << result.err.constData();
        // The refusal must come before the output folder is made. Both cases name the same folder,
        // so the first must leave none for the second.
        EXPECT_FALSE(QFileInfo::exists(path("never")));
    }
    EXPECT_EQ(readAll(hashes), QByteArray("earlier record\n"));
    EXPECT_FALSE(QFileInfo::exists(QDir(backup.folder).filePath(QStringLiteral("hashes.txt"))));
}

TEST_P(ResumeTest, ExtractResumeAndDecryptHashes)
{
    const ExpectedFile &file = backup.files.at(1);
    const QString out = path("extract");
    Result result = runCommand({QStringLiteral("extract"), backup.folder, out, file.fileID});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // With a single file ID the standard output holds just the path of the written file; trimming
    // drops the line end.
    const QString written = QString::fromUtf8(result.out).trimmed();
    const ino_t kept = inodeOf(written);
    const QString hashes = path("extract-hashes.txt");
    result = runCommand({QStringLiteral("extract"), QStringLiteral("--resume"), QStringLiteral("--hashes"), hashes,
                         backup.folder, out, file.fileID});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_TRUE(result.err.contains("0 files written, 1 already there, 0 failed")) << result.err.constData();
    EXPECT_EQ(inodeOf(written), kept);
    // This run wrote nothing, so the entry shows that a file already there is hashed as well.
    EXPECT_EQ(hashLines(hashes).value(QFileInfo(written).absoluteFilePath()), expectedLine(file.content));

    const QString decrypted = path("decrypted");
    const QString decryptHashes = path("decrypt-hashes.txt");
    result = runCommand({QStringLiteral("decrypt"), QStringLiteral("--hashes"), decryptHashes, backup.folder,
                         decrypted});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // decrypt --resume: its files carry no record time; the size says they were written whole.
    result = runCommand({QStringLiteral("decrypt"), backup.folder, decrypted});
    EXPECT_EQ(result.exitCode, 4) << "without --resume the files in place are failures";
    result = runCommand({QStringLiteral("decrypt"), QStringLiteral("--resume"), backup.folder, decrypted});
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    // The number already there is left open, since it depends on the layout: empty records may
    // have no file.
    EXPECT_TRUE(result.err.contains("0 files written, ")) << result.err.constData();
    EXPECT_TRUE(result.err.contains(" already there,")) << result.err.constData();
    // Only the first decrypt was given --hashes, so these lines describe the files as first
    // written.
    const QMap<QString, QString> lines = hashLines(decryptHashes);
    for (const ExpectedFile &each : backup.files) {
        if (each.content.isEmpty() && GetParam() != Layout::Legacy)
            continue; // the manifest layouts store no file for an empty record
        EXPECT_EQ(lines.value(QDir(decrypted).absoluteFilePath(backup.decryptedName(each))), expectedLine(each.content))
            << each.relativePath.toStdString();
    }
}

// Three layouts times three tests make nine runs, each with its own backup.
INSTANTIATE_TEST_SUITE_P(Layouts, ResumeTest, ::testing::Values(Layout::Legacy, Layout::Mbdb, Layout::ManifestDb));

} // namespace
