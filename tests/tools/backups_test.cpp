// SPDX-License-Identifier: Apache-2.0
// Finding backups and reading them without a password: `backups`, the hint for a parent folder,
// `info` and `list` on written backups of each layout, and list's kind column and --all.
#include "cli_support.h"

#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace clitest;

namespace {

// Runs the command line through run and runWith on backups written for the test and checks exit
// codes, text and JSON. The fixture puts an encrypted and a plain backup of one layout side by
// side below a common parent, so a case can scan the parent or open either backup by its folder.
// What the writers return, the password and the list of files, is what the output is measured
// against. The two cases without the fixture cover a call with no folder and a pair of backups
// that also hold a folder and a link.
class BackupsTest : public ::testing::TestWithParam<Layout> {
protected:
    // Runs anew before each case, so a folder that one case adds below the parent is not there for
    // the next. When the assertion fails, SetUp returns before anything is written and gtest skips
    // the test body.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The two folder names are part of what is tested: the hint for a parent folder has to
        // repeat them, in this order.
        encrypted = writeBackup(GetParam(), parent("encrypted-one"), true);
        plain = writeBackup(GetParam(), parent("plain-one"), false);
    }
    // Only builds a path and creates nothing. Without a name it is the folder that holds the
    // backups, with one it is the path of that child.
    QString parent(const char *name = nullptr) const
    {
        const QString folder = dir.filePath(QStringLiteral("Backup"));
        return name ? QDir(folder).filePath(QString::fromUtf8(name)) : folder;
    }

    QTemporaryDir dir;
    WrittenBackup encrypted;
    WrittenBackup plain;
};

TEST_P(BackupsTest, BackupsListsEachBackupWithoutAPassword)
{
    // A folder that is no backup is not listed.
    ASSERT_TRUE(QDir().mkpath(parent("not-a-backup")));
    Result result = run({QStringLiteral("backups"), parent()});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // Dropping empty parts removes the piece after the final newline, which would otherwise count
    // as a further line.
    const QStringList lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << result.out.constData(); // the header and two rows
    for (const char *word : {"IDENTIFIER", "DEVICE", "SYSTEM", "LAST BACKUP", "ENCRYPTED", "LAYOUT", "SIZE"})
        EXPECT_TRUE(lines.at(0).contains(QLatin1String(word)));
    for (const QString &line : lines.mid(1)) {
        EXPECT_TRUE(line.contains(QLatin1String(layoutName(GetParam())))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("14.3")));
        EXPECT_TRUE(line.contains(QStringLiteral("iPhone")));
    }

    result = run({QStringLiteral("backups"), QStringLiteral("--json"), parent()});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QJsonArray rows = QJsonDocument::fromJson(result.out).array();
    // Text that is not valid JSON parses to a null document and so to an empty array, which this
    // size check catches too.
    ASSERT_EQ(rows.size(), 2) << result.out.constData();
    int encryptedRows = 0;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        for (const char *key : {"identifier", "folder", "deviceName", "systemVersion", "lastBackup", "encrypted",
                                "layout", "sizeOnDisk"})
            EXPECT_TRUE(row.contains(QLatin1String(key))) << key;
        EXPECT_EQ(row.value(QStringLiteral("layout")).toString(), QLatin1String(layoutName(GetParam())));
        // A missing or non-numeric value reads as 0.0, so this also proves that the size is a JSON
        // number.
        EXPECT_GT(row.value(QStringLiteral("sizeOnDisk")).toDouble(), 0.0);
        EXPECT_FALSE(row.value(QStringLiteral("identifier")).toString().isEmpty());
        // Counted over both rows instead of checked by position, so the order of the rows does not
        // matter. A sum of 1 means that one row says true and the other does not.
        encryptedRows += row.value(QStringLiteral("encrypted")).toBool() ? 1 : 0;
    }
    EXPECT_EQ(encryptedRows, 1);

    // The parent folder passed where a backup belongs.
    result = run({QStringLiteral("info"), parent()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains("this folder holds 2 backups; pass one of them: encrypted-one, plain-one"))
        << result.err.constData();
}

TEST_P(BackupsTest, InfoNeedsNoPasswordAndListOnlyWhereTheFileListIsEncrypted)
{
    Result result = run({QStringLiteral("info"), QStringLiteral("--json"), encrypted.folder});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    QJsonObject info = QJsonDocument::fromJson(result.out).object();
    EXPECT_TRUE(info.value(QStringLiteral("encrypted")).toBool());
    EXPECT_EQ(info.value(QStringLiteral("layout")).toString(), QLatin1String(layoutName(GetParam())));
    EXPECT_EQ(info.value(QStringLiteral("model")).toString(), QStringLiteral("iPhone12,1"));
    // Only the encrypted Manifest.db hides how many records it holds.
    const bool hidden = GetParam() == Layout::ManifestDb;
    // An absent key is undefined, not null, so the hidden case needs the key present with a null
    // value. In the other case an absent key passes here but reads as 0 in the count below.
    EXPECT_EQ(info.value(QStringLiteral("fileRecords")).isNull(), hidden) << result.out.constData();
    if (!hidden) {
        EXPECT_EQ(info.value(QStringLiteral("fileRecords")).toInt(), encrypted.files.size());
    }

    result = run({QStringLiteral("info"), encrypted.folder});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(result.out.contains("File records:    (unknown"), hidden) << result.out.constData();
    // With a password the count is made.
    result = runWith(encrypted.password, {QStringLiteral("info"), encrypted.folder});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_TRUE(result.out.contains(QStringLiteral("File records:    %1").arg(encrypted.files.size()).toUtf8()));

    // list: Manifest.mbdb's list is plain; Manifest.db's and the oldest layout's paths are not.
    const bool needsPassword = GetParam() != Layout::Mbdb;
    // The oldest layout differs between the two commands: info counts its records without a
    // password (hidden is false), yet list fails with 1 because the paths are needed.
    result = run({QStringLiteral("list"), encrypted.folder});
    EXPECT_EQ(result.exitCode, needsPassword ? 1 : 0) << result.err.constData();
    if (!needsPassword) {
        // Unlike the table of backups, this output has no header: one line for each file.
        EXPECT_EQ(QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(),
                  encrypted.files.size());
    }
    // The same layout unencrypted lists without a password, which ties the failure above to
    // encryption and not to the layout.
    result = run({QStringLiteral("list"), plain.folder});
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
}

// Each fixture case runs once per layout, six tests in all. No name generator is given, so the
// names end in the index: /0 is Legacy, /1 Mbdb, /2 ManifestDb.
INSTANTIATE_TEST_SUITE_P(Layouts, BackupsTest, ::testing::Values(Layout::Legacy, Layout::Mbdb, Layout::ManifestDb));

TEST(Backups, WithoutAFolderOnThisSystemSaysHowToPassOne)
{
    const Result result = run({QStringLiteral("backups")});
#if defined(Q_OS_LINUX)
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("veldrane backups FOLDER")) << result.err.constData();
#else
    EXPECT_EQ(result.exitCode, 0);
#endif
}

// A Manifest.db and a Manifest.mbdb backup with a folder and a link beside their files.
TEST(ListKinds, FilesByDefaultFoldersAndLinksWithAll)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("db"));
    {
        vtest::Backup30Spec params;
        vtest::BackupFile file;
        // The domain stays at its default, which has to be HomeDomain for the exported path
        // checked at the end.
        file.relativePath = QStringLiteral("Library/a.txt");
        file.content = "a";
        params.files.append(file);
        vtest::FileArchive folder;
        folder.relativePath = QStringLiteral("Library");
        // An octal literal: 040000 marks a directory in a Unix mode and 0755 is its permissions.
        // The link's 0120755 has 0120000, a symbolic link, in the same place.
        folder.mode = 040755;
        vtest::FileArchive link;
        link.relativePath = QStringLiteral("Library/link");
        link.mode = 0120755;
        link.target = QStringLiteral("/var/mobile/Library/a.txt");
        // The kind is stated twice, in the row's flag and in the mode inside the archive, and the
        // two must agree. The ID is computed from the same domain and path as the row holds.
        params.extraRows.append({vtest::storedFileID(QStringLiteral("HomeDomain"), folder.relativePath),
                                 QStringLiteral("HomeDomain"), folder.relativePath, vtest::kDbFolder,
                                 vtest::fileArchiveBinary(folder)});
        params.extraRows.append({vtest::storedFileID(QStringLiteral("HomeDomain"), link.relativePath),
                                 QStringLiteral("HomeDomain"), link.relativePath, vtest::kDbLink,
                                 vtest::fileArchiveBinary(link)});
        vtest::writeBackup30(db, params);
    }
    const QString mbdb = dir.filePath(QStringLiteral("mbdb"));
    {
        vtest::MbdbBackupSpec params;
        vtest::MbdbItem file;
        file.record.path = QStringLiteral("Library/a.txt");
        file.record.protectionClass = 3;
        file.content = "a";
        vtest::MbdbItem folder;
        folder.record.path = QStringLiteral("Library");
        folder.record.mode = 040755;
        // A folder or link is a record alone, with no stored content and so nothing to encrypt.
        folder.storeFile = false;
        folder.encrypt = false;
        vtest::MbdbItem link;
        link.record.path = QStringLiteral("Library/link");
        link.record.mode = 0120755;
        link.record.target = QStringLiteral("/var/mobile/Library/a.txt");
        link.storeFile = false;
        link.encrypt = false;
        params.items = {folder, file, link};
        vtest::writeMbdbBackup(mbdb, params);
    }
    for (const QString &folder : {db, mbdb}) {
        SCOPED_TRACE(folder.toStdString());
        // Neither spec above sets a password, so these literals have to agree with the defaults of
        // the two specs.
        const QString password = folder == db ? QStringLiteral("pass") : QStringLiteral("correct horse");
        Result result = runWith(password, {QStringLiteral("list"), folder});
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
        QStringList lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << result.out.constData();
        EXPECT_TRUE(lines.first().endsWith(QStringLiteral("\tfile")));

        result = runWith(password, {QStringLiteral("list"), QStringLiteral("--all"), folder});
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
        lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 3) << result.out.constData();
        QStringList kinds;
        for (const QString &line : lines)
            kinds.append(line.section(QLatin1Char('\t'), -1));
        // Sorted so that the check does not depend on the order of the records, which were added
        // differently to the two backups.
        kinds.sort();
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ(kinds, (QStringList{QStringLiteral("file"), QStringLiteral("folder"), QStringLiteral("link")}));

        result = runWith(password, {QStringLiteral("list"), QStringLiteral("--all"), QStringLiteral("--json"), folder});
        ASSERT_EQ(result.exitCode, 0);
        const QJsonArray array = QJsonDocument::fromJson(result.out).array();
        ASSERT_EQ(array.size(), 3);
        for (const QJsonValue &value : array) {
            const QJsonObject object = value.toObject();
            if (object.value(QStringLiteral("kind")).toString() == QLatin1String("link")) {
                EXPECT_EQ(object.value(QStringLiteral("target")).toString(), QStringLiteral("/var/mobile/Library/a.txt"));
                // The mode is a string of six octal digits without a C prefix: 0120755 gives
                // 120755, and 040755, which has only five significant digits, is padded to 040755.
                EXPECT_EQ(object.value(QStringLiteral("modeOctal")).toString(), QStringLiteral("120755"));
            }
            if (object.value(QStringLiteral("kind")).toString() == QLatin1String("folder")) {
                EXPECT_EQ(object.value(QStringLiteral("relativePath")).toString(), QStringLiteral("Library"));
                EXPECT_EQ(object.value(QStringLiteral("modeOctal")).toString(), QStringLiteral("040755"));
            }
        }
        // The folder and the link are never written by export.
        const QString out = dir.filePath(QStringLiteral("out-") + QFileInfo(folder).fileName());
        // The output folder is named after the backup, out-db or out-mbdb, so the files of the
        // first export cannot show up in the check of the second.
        result = runWith(password, {QStringLiteral("export"), folder, out});
        EXPECT_EQ(result.exitCode, 0) << result.err.constData();
        // Compares the complete list, so an additional file fails as well as a missing one. The
        // domain becomes the top folder of the path.
        EXPECT_EQ(filesBelow(out), QStringList{QStringLiteral("HomeDomain/Library/a.txt")});
    }
}

} // namespace
