// SPDX-License-Identifier: Apache-2.0
// Every command of the host on an encrypted written backup of each layout: what it prints, what
// it writes, and where the password comes from.
#include "cli_support.h"

#include "hostileplist.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "veldrane.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include <sqlite3.h>
#include <string>

using namespace clitest;

namespace {

// Runs the built program on freshly written backups and compares its exit code, its two output
// streams and the files it leaves with what the writer recorded. The parameterized tests share a
// fixture that writes one encrypted backup into a new temporary folder for each test and layout,
// so no test sees another's output. Some results are also opened through the library inside the
// test process, to check the program's output by a second route. The tests after the parameterized
// ones build their own backups with unusual records, to check that rewriting a manifest changes no
// more than it must.
QMap<QString, QByteArray> contentsBelow(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    for (const QString &name : filesBelow(folder))
        contents.insert(name, readAll(QDir(folder).filePath(name)));
    return contents;
}

// The records of `list --json` by fileID, each as compact JSON text: the oldest layout lists
// them in folder order.
std::map<std::string, std::string> recordsById(const QByteArray &json)
{
    std::map<std::string, std::string> records;
    // Text that is not JSON gives an empty map, and a repeated id keeps only its last record.
    // Callers therefore check the size as well as comparing maps. QJsonObject keeps its keys
    // sorted, so equal records give equal text.
    for (const QJsonValue &value : QJsonDocument::fromJson(json).array())
        records[value.toObject().value(QStringLiteral("fileID")).toString().toStdString()] =
            QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    return records;
}

// GetParam() is the layout under test. The temporary folder holds both the backup and the outputs,
// and is removed with the fixture.
class CommandsTest : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so nothing runs against a
        // backup that was not written.
        ASSERT_TRUE(dir.isValid());
        backup = writeBackup(GetParam(), dir.filePath(QStringLiteral("backup")), true);
    }
    // Gives a path inside the temporary folder without creating anything there; the output folders
    // are left for the program to make.
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
    // The password travels in the environment, so the arguments a test lists are exactly those the
    // program gets.
    Result runCommand(const QStringList &args) const { return runWith(backup.password, args); }

    QTemporaryDir dir;
    WrittenBackup backup;
};

TEST_P(CommandsTest, InfoShowsLayoutDeviceAndRecordCount)
{
    const Result result = runCommand({QStringLiteral("info"), backup.folder});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QString out = QString::fromUtf8(result.out);
    EXPECT_TRUE(
        out.contains(QStringLiteral("Layout:          %1").arg(QLatin1String(layoutName(GetParam())))));
    EXPECT_TRUE(out.contains(QStringLiteral("Encrypted:       yes")));
    // The samples make this 4. The count includes the empty file, which has a record even in the
    // layouts that store no content for it.
    EXPECT_TRUE(out.contains(QStringLiteral("File records:    %1").arg(backup.files.size())))
        << result.out.constData();
    EXPECT_TRUE(out.contains(QStringLiteral("Model:           iPhone12,1")));
    EXPECT_TRUE(out.contains(QStringLiteral("Last backup:     2020-12-27 00:00:00 UTC")));
}

TEST_P(CommandsTest, ListJsonParsesBackWithEveryRecordAndField)
{
    const Result result = runCommand({QStringLiteral("list"), QStringLiteral("--json"), backup.folder});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(result.out, &parseError);
    // Checked before the array is used: a document that failed to parse would give an empty array,
    // and the failure would then look like a wrong record count.
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << result.out.constData();
    const QJsonArray array = document.array();
    ASSERT_EQ(array.size(), backup.files.size());
    QSet<QString> ids;
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        // Only the presence of a key is tested, so a field without a useful value must still be
        // written out.
        for (const char *key : {"fileID", "domain", "relativePath", "target", "size", "mode",
                                "protectionClass", "birth", "lastModified", "lastStatusChange",
                                "birthUtc", "lastModifiedUtc", "lastStatusChangeUtc"})
            EXPECT_TRUE(object.contains(QLatin1String(key))) << key;
        // The raw number as stored, and the date it means in this layout.
        if (GetParam() == Layout::Legacy) {
            // This layout counts from 2001-01-01. 284000000 s is 3287 days and 3200 s; 3287 days
            // are the nine years to 2010-01-01, and 3200 s are 00:53:20.
            EXPECT_EQ(object.value(QStringLiteral("lastModified")).toDouble(), 284000000.0);
            EXPECT_EQ(object.value(QStringLiteral("lastModifiedUtc")).toString(),
                      QStringLiteral("2010-01-01T00:53:20Z"));
        } else {
            // Here the number is Unix time. 1479020043 s is 17118 days and 24843 s, and the
            // remainder is 06:54:03 on 2016-11-13.
            EXPECT_EQ(object.value(QStringLiteral("lastModified")).toDouble(), 1479020043.0);
            EXPECT_EQ(object.value(QStringLiteral("lastModifiedUtc")).toString(),
                      QStringLiteral("2016-11-13T06:54:03Z"));
        }
        ids.insert(object.value(QStringLiteral("fileID")).toString());
    }
    // Together with the equal array size above, this shows that the list has no additional records
    // beside the expected ones.
    for (const ExpectedFile &file : backup.files)
        EXPECT_TRUE(ids.contains(file.fileID)) << file.fileID.toStdString();
}

TEST_P(CommandsTest, DecryptWritesEveryFileWithPlainProgressLines)
{
    // Neither "out" nor "nested" exists yet, so the program has to create both levels.
    const QString out = path("out/nested");
    const Result result = runCommand({QStringLiteral("decrypt"), backup.folder, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // Standard error is a pipe here, not a terminal, and progress must still appear as ordinary
    // lines. It goes to that stream so that standard output stays free for results.
    EXPECT_TRUE(result.err.contains("veldrane: progress: ")) << result.err.constData();
    EXPECT_TRUE(result.err.contains("0 failed")) << result.err.constData();
    for (const ExpectedFile &file : backup.files) {
        if (file.content.isEmpty() && GetParam() != Layout::Legacy)
            continue; // the manifest layouts store nothing for an empty file
        EXPECT_EQ(readAll(QDir(out).filePath(backup.decryptedName(file))), file.content)
            << file.relativePath.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("Manifest.plist"))));
}

TEST_P(CommandsTest, DecryptOnOneThreadAndOnSeveralWritesTheSameFiles)
{
    // Holds the files of the single-threaded run, the reference for the run with seven threads.
    QMap<QString, QByteArray> first;
    for (const char *threads : {"1", "7"}) {
        // Each thread count writes to its own folder, "out-1" or "out-7", so files of the first
        // run cannot hide ones missing from the second.
        const QString out = path((QStringLiteral("out-") + QLatin1String(threads)).toUtf8().constData());
        const Result result =
            runCommand({QStringLiteral("decrypt"), QStringLiteral("--threads"), QLatin1String(threads), backup.folder, out});
        ASSERT_EQ(result.exitCode, 0) << threads << ": " << result.err.constData();
        QMap<QString, QByteArray> files;
        for (const QString &name : filesBelow(out))
            files.insert(name, readAll(QDir(out).filePath(name)));
        if (first.isEmpty())
            first = files;
        else
            EXPECT_EQ(files, first) << threads << " threads";
    }
    // If both runs wrote nothing, each would be taken for the first and no comparison would
    // happen. This check makes that case fail.
    EXPECT_FALSE(first.isEmpty());
    // Zero, a number that is too large and a word must all be refused, with a message that names
    // the option.
    for (const char *bad : {"0", "65", "many"}) {
        const Result result = runCommand(
            {QStringLiteral("decrypt"), QStringLiteral("--threads"), QLatin1String(bad), backup.folder, path("bad")});
        EXPECT_NE(result.exitCode, 0) << bad;
        EXPECT_TRUE(result.err.contains("--threads")) << result.err.constData();
    }
}

TEST_P(CommandsTest, ExportAndExtractOnOneThreadAndOnSeveralWriteTheSameFiles)
{
    // The pattern "*" makes extract select every domain, so both commands should write the
    // complete set of files and can share one set of checks.
    const QStringList commands[] = {
        {QStringLiteral("export")},
        {QStringLiteral("extract"), QStringLiteral("--domain"), QStringLiteral("*")},
    };
    for (const QStringList &command : commands) {
        QMap<QString, QByteArray> first;
        // Modification times are compared too, in whole seconds, because the files could have the
        // right contents and still lose their dates on a worker thread.
        QMap<QString, qint64> firstTimes;
        QByteArray firstOut;
        for (const char *threads : {"1", "7"}) {
            const QString out = path((command.first() + QLatin1Char('-') + QLatin1String(threads)).toUtf8().constData());
            const Result result = runCommand(QStringList(command) << QStringLiteral("-q") << QStringLiteral("--threads")
                                                                  << QLatin1String(threads) << backup.folder << out);
            ASSERT_EQ(result.exitCode, 0) << threads << ": " << result.err.constData();
            // With -q a successful run must leave standard error empty, at either thread count.
            EXPECT_TRUE(result.err.isEmpty()) << result.err.constData();
            QMap<QString, QByteArray> files;
            QMap<QString, qint64> times;
            for (const QString &name : filesBelow(out)) {
                files.insert(name, readAll(QDir(out).filePath(name)));
                times.insert(name, QFileInfo(QDir(out).filePath(name)).lastModified().toSecsSinceEpoch());
            }
            // The printed paths contain the output folder, which differs between the runs.
            // Replacing it turns both ".../export-1/HomeDomain/..." and
            // ".../export-7/HomeDomain/..." into "OUT/HomeDomain/...", so the texts can be
            // compared.
            const QByteArray printed = QByteArray(result.out).replace(QFile::encodeName(out), "OUT");
            if (first.isEmpty()) {
                first = files;
                firstTimes = times;
                firstOut = printed;
            } else {
                EXPECT_EQ(files, first) << command.first().toStdString() << ", " << threads << " threads";
                EXPECT_EQ(times, firstTimes) << command.first().toStdString() << ", " << threads << " threads";
                // Comparing the whole text also fixes the order of the printed lines: it must not
                // depend on which thread finishes first.
                EXPECT_EQ(printed, firstOut) << command.first().toStdString() << ", " << threads << " threads";
            }
        }
        // Empty files count here, unlike in decrypt: these commands create a file for each record,
        // also where the backup stores no content. The check also rules out two equally empty
        // runs.
        EXPECT_EQ(first.size(), backup.files.size()) << command.first().toStdString();
        for (const char *bad : {"0", "65", "many"}) {
            const Result result = runCommand(QStringList(command) << QStringLiteral("--threads") << QLatin1String(bad)
                                                                  << backup.folder << path("bad"));
            // A bad option value is exit code 1, the same code that a missing password gives and
            // different from the 3 for a wrong one.
            EXPECT_EQ(result.exitCode, 1) << bad;
            EXPECT_TRUE(result.err.contains("--threads")) << result.err.constData();
        }
    }
}

TEST_P(CommandsTest, QuietDecryptWritesNothingOnStandardError)
{
    const Result result =
        runCommand({QStringLiteral("decrypt"), QStringLiteral("-q"), backup.folder, path("out")});
    ASSERT_EQ(result.exitCode, 0);
    // The progress lines and the failure count, which a normal decrypt puts on this stream, must
    // both be gone.
    EXPECT_TRUE(result.err.isEmpty()) << result.err.constData();
}

TEST_P(CommandsTest, DecryptWritesAPlainBackupThatOpensWithoutAPassword)
{
    const QString out = path("plain");
    // Taken before the first command, so that the comparison at the end covers every run that
    // reads the source folder.
    const QMap<QString, QByteArray> before = contentsBelow(backup.folder);
    const Result result = runCommand({QStringLiteral("decrypt"), backup.folder, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();

    // info, list and export of the copy, with no password anywhere.
    const Result info = run({QStringLiteral("info"), out});
    // run() without an environment clears the password variable, so success here means that the
    // copy really opens without one.
    ASSERT_EQ(info.exitCode, 0) << info.err.constData();
    EXPECT_TRUE(info.out.contains("Encrypted:       no")) << info.out.constData();

    // The unique_ptr takes over the object that the library returns. Loading in the test process
    // checks the copy independently of how the program prints it.
    std::unique_ptr<MobileBackup> reloaded(MobileBackup::loadFromPath(out, nullptr));
    ASSERT_TRUE(reloaded);
    EXPECT_FALSE(reloaded->backupInfo().isEncrypted);
    // Clearing the encrypted flag is not enough: the key bag and the authentication data must be
    // gone from the copy as well.
    EXPECT_TRUE(reloaded->backupInfo().backupKeyBag.isEmpty());
    EXPECT_TRUE(reloaded->backupInfo().authData.isEmpty());
    // Removing the encryption must not turn the backup into another layout.
    EXPECT_EQ(reloaded->formatName(), QLatin1String(layoutName(GetParam())));
    QSet<QString> ids;
    for (int i = 0; i < reloaded->fileCount(); ++i)
        ids.insert(reloaded->fileAt(i)->fileID);
    for (const ExpectedFile &file : backup.files)
        EXPECT_TRUE(ids.contains(file.fileID)) << file.fileID.toStdString();

    // Other readers see plain contents too: the output is read without any password.
    const QString exported = path("plain-export");
    // Export has to find each stored file through the rewritten manifest, so this checks that the
    // records and the decrypted contents still fit together.
    const Result exportResult = run({QStringLiteral("export"), out, exported});
    ASSERT_EQ(exportResult.exitCode, 0) << exportResult.err.constData();
    for (const ExpectedFile &file : backup.files) {
        const QString name = file.domain + QLatin1Char('/') + file.relativePath;
        EXPECT_EQ(readAll(QDir(exported).filePath(name)), file.content) << name.toStdString();
    }
    const Result copy = run({QStringLiteral("list"), QStringLiteral("--json"), out});
    ASSERT_EQ(copy.exitCode, 0) << copy.err.constData();
    // Checked before the maps are compared, since two outputs that failed to parse would both give
    // empty maps and count as equal.
    EXPECT_EQ(recordsById(copy.out).size(), static_cast<size_t>(backup.files.size()));
    const Result original = runCommand({QStringLiteral("list"), QStringLiteral("--json"), backup.folder});
    // Sizes, dates, modes and protection classes must survive the rewrite. Comparing by id leaves
    // the order of the records out of it.
    EXPECT_EQ(recordsById(copy.out), recordsById(original.out));
    // SQLite keeps these companions beside a database in write-ahead mode. One left in the output
    // would mean that the rewritten database was not closed completely, and part of its data could
    // still be outside the main file.
    for (const char *side : {"Manifest.db-wal", "Manifest.db-shm"})
        EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(QLatin1String(side)))) << side;
    EXPECT_EQ(contentsBelow(backup.folder), before) << "the backup folder is not changed";
}

TEST_P(CommandsTest, KeepManifestWritesExactlyWhatTheLibraryWrites)
{
    const QString out = path("kept");
    // The option turns off the rewrite tested above: file contents are decrypted, but the manifest
    // stays as in the source.
    const Result result = runCommand({QStringLiteral("decrypt"), QStringLiteral("--keep-manifest"), backup.folder, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // These must match byte for byte; parsing them and writing them again with the same values
    // would not be enough.
    for (const char *name : {"Manifest.plist", "Status.plist", "Info.plist"})
        EXPECT_EQ(readAll(QDir(out).filePath(QLatin1String(name))),
                  readAll(QDir(backup.folder).filePath(QLatin1String(name))))
            << name;
    std::unique_ptr<MobileBackup> reloaded(MobileBackup::loadFromPath(out, nullptr));
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(reloaded->backupInfo().isEncrypted) << "the library's own output still says encrypted";
}

TEST_P(CommandsTest, ExportWritesRealNamesWithContentAndTime)
{
    const QString out = path("export");
    const Result result = runCommand({QStringLiteral("export"), backup.folder, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // Collects the names so that the complete folder listing can be compared, which finds extra
    // files as well as missing ones.
    QStringList expected;
    for (const ExpectedFile &file : backup.files) {
        const QString name = file.domain + QLatin1Char('/') + file.relativePath;
        expected.append(name);
        EXPECT_EQ(readAll(QDir(out).filePath(name)), file.content) << name.toStdString();
    }
    // Sorted in the same way as filesBelow() sorts its result, because the lists are compared
    // element by element.
    expected.sort();
    EXPECT_EQ(filesBelow(out), expected) << "no staging left, nothing else written";
    // The writer's records carry a real record's time: Unix seconds 1479020043 in the manifest
    // layouts, the property-list date 284000000 (seconds since 2001) in the oldest layout.
    const qint64 expectedTime = GetParam() == Layout::Legacy ? 978307200 + 284000000 : 1479020043;
    // 978307200 is 2001-01-01 in Unix time, so the oldest layout expects 978307200 + 284000000 =
    // 1262307200, which is 2010-01-01 00:53:20 UTC.
    for (const ExpectedFile &file : backup.files) {
        const QFileInfo info(QDir(out).filePath(file.domain + QLatin1Char('/') + file.relativePath));
        // The time is compared only for files with content; the name of the empty file is already
        // covered by the listing.
        if (file.content.isEmpty())
            continue;
        EXPECT_EQ(info.lastModified().toUTC().toSecsSinceEpoch(), expectedTime) << file.relativePath.toStdString();
    }
}

TEST_P(CommandsTest, ExtractFindsAFileByUpperCaseIdAndByDomainAndPath)
{
    // Index 1 is the 70000-byte binary sample. Its content is not empty, so a wrong path, which
    // readAll() turns into an empty array, cannot pass.
    const ExpectedFile &file = backup.files.at(1);
    const QString out = path("one");
    Result result = runCommand({QStringLiteral("extract"), backup.folder, out, file.fileID.toUpper()});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // Standard output should be just the path of the written file and a line end, so that a script
    // can use it directly. Any additional line would make the path unreadable.
    const QString written = QString::fromUtf8(result.out).trimmed();
    EXPECT_EQ(readAll(written), file.content);

    // A separate folder, so that the file from the first extraction cannot stand in for this one.
    const QString byName = path("byname");
    result = runCommand({QStringLiteral("extract"), QStringLiteral("--domain"), file.domain,
                         QStringLiteral("--path"), file.relativePath, backup.folder, byName});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(readAll(QString::fromUtf8(result.out).trimmed()), file.content);
}

TEST_P(CommandsTest, PasswordSourcesAndTheirFailures)
{
    QFile passwordFile(path("password.txt"));
    ASSERT_TRUE(passwordFile.open(QIODevice::WriteOnly));
    // The second line must be ignored: the password is the first line without its line end, not
    // the complete file.
    passwordFile.write(backup.password.toUtf8() + "\nsecond line\n");
    passwordFile.close();
    const QStringList info{QStringLiteral("info"), backup.folder};

    // The option stands before the command here and after it in the next run; both places must be
    // accepted.
    Result result = run(QStringList{QStringLiteral("--password-file"), passwordFile.fileName()} + info);
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    // The name "-" means standard input, which run() fills from its third argument. The
    // environment is passed explicitly and holds no password.
    result = run(info + QStringList{QStringLiteral("--password-file"), QStringLiteral("-")}, environment(),
                 backup.password.toUtf8() + "\n");
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();

    // A password is checked where the command needs one.
    result = runWith(QStringLiteral("not the password"), {QStringLiteral("decrypt"), backup.folder, path("wrong")});
    // A wrong password has its own exit code, 3, so a script can tell it from a missing one, which
    // gives 1 below.
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_TRUE(result.err.contains("wrong password")) << result.err.constData();
    // The message must not repeat the password that was tried, since error output often ends up in
    // logs.
    EXPECT_FALSE(result.err.contains("not the password"));

    // info needs no password; decrypt does.
    result = run(info);
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    // No source is left here: the variable is cleared and standard input is closed. The program
    // must give up with a message instead of waiting for someone to type.
    result = run({QStringLiteral("decrypt"), backup.folder, path("never")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("no password was given")) << result.err.constData();
}

INSTANTIATE_TEST_SUITE_P(Layouts, CommandsTest,
                         ::testing::Values(Layout::Legacy, Layout::Mbdb, Layout::ManifestDb),
                         [](const ::testing::TestParamInfo<Layout> &info) {
                             // Test names may not contain spaces, so the 13 characters of
                             // "MobileBackup " are cut off and "MobileBackup 24" becomes "24". A
                             // layout name shorter than 13 characters would make substr throw.
                             return std::string(layoutName(info.param)).substr(13);
                         });

} // namespace

namespace {

// A Manifest.mbdb backup whose records carry a digest, binary property values and, in the last
// one, more than 127 properties, so that the count byte must be read unsigned.
vtest::WrittenMbdbBackup writeMbdbWithProperties(const QString &folder)
{
    vtest::MbdbBackupSpec params;
    for (const char *name : {"a.txt", "b.bin"}) {
        vtest::MbdbItem item;
        item.record.path = QString::fromLatin1(name);
        item.record.protectionClass = 3;
        // Twenty equal bytes are enough, because the tests check that the digest is carried over,
        // not that it matches the content.
        item.record.digest = QByteArray(20, '\x5a');
        // Bytes of 0xff are not valid UTF-8, so a rewrite that passed property values through a
        // text type would change them.
        item.record.properties.append({"com.apple.assetsd.UUID", QByteArray(16, '\xff')});
        item.content = QByteArray("content of ") + name;
        params.items.append(item);
    }
    // With the property above, the last record has 201. As a signed byte that count would read as
    // -55. The values are empty, so the file ends with the length field of the last one.
    for (int i = 0; i < 200; ++i)
        params.items.last().record.properties.append({"p" + QByteArray::number(i), QByteArray()});
    return vtest::writeMbdbBackup(folder, params);
}

TEST(PlainBackup, MbdbKeysAreEmptiedAndEveryOtherByteKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const vtest::WrittenMbdbBackup written = writeMbdbWithProperties(dir.filePath(QStringLiteral("backup")));
    const QString out = dir.filePath(QStringLiteral("out"));
    const Result result =
        runWith(QStringLiteral("correct horse"),
                {QStringLiteral("decrypt"), QStringLiteral("--as-plain-backup"), written.folder, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();

    // The expected manifest is built from the writer's own records with only the keys removed,
    // then serialized by the same writer.
    QVector<vtest::MbdbRecord> plain = written.records;
    for (vtest::MbdbRecord &record : plain) {
        // Makes sure that there was a key to remove; otherwise the comparison would hold even if
        // the rewrite did nothing.
        EXPECT_FALSE(record.encryptionKey.isEmpty());
        record.encryptionKey.clear();
    }
    EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("Manifest.mbdb"))), vtest::mbdbFile(plain));
    // The filter matches part of a name, so a temporary file such as "Manifest.mbdb.tmp" left by
    // the rewrite would appear in the list and fail the test.
    EXPECT_EQ(filesBelow(out).filter(QStringLiteral("Manifest.mbdb")),
              QStringList{QStringLiteral("Manifest.mbdb")});
}

// The library reads a length cut off at the end of the file as 0; the rewrite, which must keep
// every byte, takes such a file as damaged and leaves the library's output alone.
TEST(PlainBackup, DamagedMbdbLeavesTheOutputAsTheLibraryWroteIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const vtest::WrittenMbdbBackup written = writeMbdbWithProperties(dir.filePath(QStringLiteral("backup")));
    const QString manifest = QDir(written.folder).filePath(QStringLiteral("Manifest.mbdb"));
    QFile file(manifest);
    ASSERT_TRUE(file.resize(file.size() - 2)); // the last property value's length
    const QString out = dir.filePath(QStringLiteral("out"));
    const Result result =
        runWith(QStringLiteral("correct horse"),
                {QStringLiteral("decrypt"), QStringLiteral("--as-plain-backup"), written.folder, out});
    // The run is reported as failed, with 2, although the files themselves were decrypted.
    EXPECT_EQ(result.exitCode, 2) << result.err.constData();
    // Records are counted from 1 in the message: the cut is in the second and last record, that of
    // b.bin.
    EXPECT_TRUE(result.err.contains("Manifest.mbdb is damaged: record 2 is cut short"))
        << result.err.constData();
    // The output must equal the shortened source, keys included. A half-rewritten manifest would
    // lose keys and still not be complete.
    EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("Manifest.mbdb"))), readAll(manifest));
    // The property list must stay unchanged as well, so that it does not call the backup plain
    // while the manifest still holds its keys.
    EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("Manifest.plist"))),
              readAll(QDir(written.folder).filePath(QStringLiteral("Manifest.plist"))));
    // Even the file whose record is damaged is decrypted, since the cut affects only its last
    // property.
    EXPECT_EQ(readAll(QDir(out).filePath(written.fileIDs.at(1))), QByteArray("content of b.bin"));
    EXPECT_EQ(filesBelow(out).filter(QStringLiteral("Manifest.mbdb")),
              QStringList{QStringLiteral("Manifest.mbdb")});
}

// Archives that libplist cannot parse without bounds (200,000 levels deep; 40 levels of shared
// references) in rows of folders, which the library never reads: the plain-backup rewrite of
// every row goes through the library's bounds and leaves them as they are, without a crash.
TEST(PlainBackup, HostileArchivesInFolderRowsAreLeftAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    vtest::Backup30Spec params;
    vtest::BackupFile file;
    file.domain = QStringLiteral("HomeDomain");
    file.relativePath = QStringLiteral("Library/Notes/notes.txt");
    file.content = "a note";
    // One ordinary file gives the run something to decrypt beside the two folder rows.
    params.files.append(file);
    const QByteArray hostile[] = {vtest::nestedArraysPlist(200000), vtest::sharedReferencePlist(40)};
    for (int i = 0; i < 2; ++i) {
        vtest::DbRow row;
        // Ids of forty "a" and forty "b" sort in the same order as the array, which the query
        // below depends on.
        row.fileID = QString(40, QLatin1Char(i == 0 ? 'a' : 'b'));
        row.domain = QStringLiteral("HomeDomain");
        row.relativePath = QStringLiteral("Library/Folder%1").arg(i);
        row.flags = vtest::kDbFolder;
        row.file = hostile[i];
        params.extraRows.append(row);
    }
    const QString folder = dir.filePath(QStringLiteral("backup"));
    vtest::writeBackup30(folder, params);
    const QString out = dir.filePath(QStringLiteral("out"));
    const Result result = runWith(params.password, {QStringLiteral("decrypt"), QStringLiteral("--as-plain-backup"), folder, out});
    // Archives that cannot be parsed must not fail the command: it has to finish and report
    // success.
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    QStringList folderArchives;
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(QDir(out).filePath(QStringLiteral("Manifest.db"))).constData(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    // Ordering by id makes row i belong to hostile[i]. The value 2 selects the folder rows, so the
    // ordinary file is not compared.
    ASSERT_EQ(sqlite3_prepare_v2(db, "select file from Files where flags = 2 order by fileID", -1, &statement, nullptr),
              SQLITE_OK);
    int i = 0;
    // The bound on i keeps an unexpected third row from indexing past the two archives.
    while (sqlite3_step(statement) == SQLITE_ROW && i < 2) {
        // The bytes are copied because SQLite's pointer is valid only until the next step. The
        // explicit length keeps zero bytes inside the archive.
        const QByteArray stored(static_cast<const char *>(sqlite3_column_blob(statement, 0)),
                                sqlite3_column_bytes(statement, 0));
        EXPECT_EQ(stored, hostile[i]) << "row " << i;
        ++i;
    }
    // Without this, a database that had lost its folder rows would pass, because the loop would
    // compare nothing.
    EXPECT_EQ(i, 2);
    // The statement goes first: sqlite3_close refuses to close a connection that still has an open
    // statement.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

} // namespace
