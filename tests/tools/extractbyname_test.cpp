// SPDX-License-Identifier: Apache-2.0
// extract --domain --path as a round trip: every name that `list` prints extracts by that name,
// into OUT/<domain>/<path> with its time, on backups of each layout whose stored names no name
// computes back (composed names, names that are not UTF-8, Manifest.db fileIDs of the NFC text).
#include "cli_support.h"

#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace clitest;

namespace {

// The same visible name in two Unicode forms: here the u with diaeresis is one code point (UTF-8
// c3 bc), below it is a plain u and a combining mark (75 cc 88). NFC makes them equal, but their
// bytes and hashes differ.
const QString kComposed = QStringLiteral("Documents/Z\u00fcrich.txt");
const QString kDecomposed = QStringLiteral("Documents/Zu\u0308rich.txt");
// Read as a pattern this would not match its own text, since [a] stands for the single letter a.
// Extracting it by name therefore works only if --path is taken literally.
const QString kGlobName = QStringLiteral("Media/[a]*?.jpg");

// One file of the fixture. For the two manifest layouts, empty content also means that no stored
// file is written.
struct Named {
    QString domain;
    QString path;
    QByteArray content;
};

// The names every layout's fixture holds; the manifest layouts add their own kinds of names.
QVector<Named> commonNames()
{
    return {
        {QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), "SQLite format 3 sms"},
        {QStringLiteral("HomeDomain"), kComposed, "composed"},
        {QStringLiteral("HomeDomain"), kGlobName, "glob characters"},
        {QStringLiteral("HomeDomain"), QStringLiteral("Media/a.jpg"), "not the glob's match"},
        {QStringLiteral("HomeDomain"), QStringLiteral("Documents/empty.txt"), QByteArray()},
    };
}

// The SHA-1 of "domain-path" in UTF-8, as 40 hex digits. The text is hashed as it stands, without
// normalising, so kComposed and kDecomposed get different IDs and can stand side by side in one
// backup.
QString rawFileID(const QString &domain, const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((domain + QLatin1Char('-') + path).toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Writes an encrypted backup of the layout; returns its password.
QString writeNamedBackup(Layout layout, const QString &folder)
{
    QVector<Named> names = commonNames();
    switch (layout) {
    case Layout::Legacy: {
        vtest::LegacyOptions opts;
        for (const Named &name : names) {
            vtest::LegacyFile file;
            file.domain = name.domain;
            file.path = name.path;
            file.content = name.content;
            opts.files.append(file);
        }
        vtest::writeLegacyBackup(folder, opts);
        return opts.password;
    }
    case Layout::Mbdb: {
        vtest::MbdbBackupSpec params;
        for (const Named &name : names) {
            vtest::MbdbItem item;
            item.record.domain = name.domain;
            item.record.path = name.path;
            item.record.protectionClass = 3;
            item.content = name.content;
            // An empty file has a record but no stored file, so extracting it must work from the
            // record alone.
            item.storeFile = !name.content.isEmpty();
            // A device of the era stored this one composed, against its habit: its stored name
            // is the SHA-1 of the composed bytes.
            if (name.path == kComposed) {
                // With rawNames set, the bytes to store are given directly, for the domain as well
                // as the path.
                item.record.rawNames = true;
                item.record.rawDomain = name.domain.toUtf8();
                item.record.rawPath = name.path.toUtf8();
            }
            params.items.append(item);
        }
        vtest::MbdbItem invalid;
        invalid.record.rawNames = true;
        invalid.record.rawDomain = "HomeDomain";
        // The byte e9 opens a three-byte sequence in UTF-8, but a dot follows it, so the name is
        // invalid UTF-8. The tests never spell this name themselves; they pass back whatever text
        // list printed for it.
        invalid.record.rawPath = "Documents/caf\xe9.txt";
        invalid.record.protectionClass = 3;
        invalid.content = "a name that is not UTF-8";
        params.items.append(invalid);
        vtest::writeMbdbBackup(folder, params);
        return params.password;
    }
    case Layout::ManifestDb: {
        vtest::Backup30Spec params;
        // Only this layout holds both forms of the name, which is why the tests ask GetParam()
        // before they expect two files.
        names.append({QStringLiteral("HomeDomain"), kDecomposed, "decomposed twin"});
        for (const Named &name : names) {
            vtest::BackupFile file;
            file.domain = name.domain;
            file.relativePath = name.path;
            file.content = name.content;
            file.writeStored = !name.content.isEmpty();
            file.fileID = rawFileID(name.domain, name.path); // as devices name them
            params.files.append(file);
        }
        vtest::writeBackup30(folder, params);
        return params.password;
    }
    }
    // Every case above returns, so this is reached only with a value outside the three layouts.
    return QString();
}

// Each test gets a freshly written backup of its layout in its own temporary folder, which
// QTemporaryDir removes when the fixture is destroyed. If an assertion in SetUp fails, googletest
// does not run the test body.
class ExtractByNameTest : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        backup = dir.filePath(QStringLiteral("backup"));
        password = writeNamedBackup(GetParam(), backup);
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    // ASSERT macros need a function that returns void, so a failed list is only recorded here.
    // Output that is not a JSON array gives an empty array, and the callers must treat that as a
    // failure themselves.
    QJsonArray listed() const
    {
        const Result result = runWith(password, {QStringLiteral("list"), QStringLiteral("--json"), backup});
        EXPECT_EQ(result.exitCode, 0) << result.err.constData();
        return QJsonDocument::fromJson(result.out).array();
    }

    QTemporaryDir dir;
    QString backup;
    QString password;
};

// The names come from list and not from the fixture, so the test covers what a person would copy
// from the listing, including names whose text is not the stored bytes.
TEST_P(ExtractByNameTest, EveryListedNameExtractsByThatName)
{
    const QJsonArray records = listed();
    // At least, not exactly: the Mbdb fixture adds the invalid name and the ManifestDb one the
    // decomposed twin. The check also keeps an empty listing from passing with no turn of the
    // loop.
    ASSERT_GE(records.size(), commonNames().size());
    int index = 0;
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        const QString domain = record.value(QStringLiteral("domain")).toString();
        const QString relativePath = record.value(QStringLiteral("relativePath")).toString();
        ASSERT_FALSE(relativePath.isEmpty()) << "every record has its name after the unlock";
        // A new folder for every record: nothing is there already, and the count of files below it
        // belongs to this one extraction.
        const QString out = path(QStringLiteral("out%1").arg(index++));
        const Result result = runWith(password, {QStringLiteral("extract"), QStringLiteral("--domain"), domain,
                                                 QStringLiteral("--path"), relativePath, backup, out});
        ASSERT_EQ(result.exitCode, 0) << relativePath.toStdString() << ": " << result.err.constData();
        const QString target = QDir(out).filePath(domain + QLatin1Char('/') + relativePath);
        // The printed paths are searched, not compared whole, because a name with a twin prints
        // two lines.
        EXPECT_TRUE(QString::fromUtf8(result.out).split(QLatin1Char('\n')).contains(target))
            << result.out.constData();
        const QFileInfo written(target);
        ASSERT_TRUE(written.isFile()) << target.toStdString();
        // JSON numbers arrive as doubles, which hold whole numbers exactly up to 2^53, so the cast
        // loses nothing for these small files.
        EXPECT_EQ(written.size(), static_cast<qint64>(record.value(QStringLiteral("size")).toDouble()));
        const QDateTime listedTime =
            QDateTime::fromString(record.value(QStringLiteral("lastModifiedUtc")).toString(), Qt::ISODate);
        ASSERT_TRUE(listedTime.isValid());
        // QDateTime compares moments to the millisecond, so the file must carry the listed time
        // itself and not the time of the extraction.
        EXPECT_EQ(written.lastModified().toUTC(), listedTime) << target.toStdString();
        // Only the record's own name (and its twin in the other normalisation) is written.
        const QStringList all = filesBelow(out);
        // Normalising to NFC turns both forms into kComposed, so this holds whichever twin the
        // record is. In the other layouts the name is stored once and one file is expected.
        const bool hasTwin = GetParam() == Layout::ManifestDb &&
                             relativePath.normalized(QString::NormalizationForm_C) == kComposed;
        EXPECT_EQ(all.size(), hasTwin ? 2 : 1) << all.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_P(ExtractByNameTest, ContentsFoldersTwinsAndStoredNames)
{
    // Both forms of a name stored twice are extracted and reported; the glob name only itself.
    const QString out = path(QStringLiteral("twins"));
    // The decomposed form is asked for although two of the layouts were given only the composed
    // one, so the lookup must match across normalisation forms.
    Result result = runWith(password, {QStringLiteral("extract"), QStringLiteral("--domain"),
                                       QStringLiteral("HomeDomain"), QStringLiteral("--path"), kDecomposed, backup, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QString home = QDir(out).filePath(QStringLiteral("HomeDomain/"));
    EXPECT_EQ(readAll(home + kComposed), QByteArray("composed"));
    if (GetParam() == Layout::ManifestDb) {
        EXPECT_EQ(readAll(home + kDecomposed), QByteArray("decomposed twin"));
        EXPECT_EQ(QString::fromUtf8(result.out).trimmed().split(QLatin1Char('\n')).size(), 2);
    }

    const QString folder = path(QStringLiteral("folder"));
    // The path names a folder and starts with a slash: both must be accepted, and everything below
    // Media is extracted.
    result = runWith(password, {QStringLiteral("extract"), QStringLiteral("--domain"), QStringLiteral("HomeDomain"),
                                QStringLiteral("--path"), QStringLiteral("/Media"), backup, folder});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // The order counts in this comparison: "[" (5b) sorts before "a" (61).
    EXPECT_EQ(filesBelow(folder),
              (QStringList{QStringLiteral("HomeDomain/") + kGlobName, QStringLiteral("HomeDomain/Media/a.jpg")}));
    EXPECT_EQ(readAll(QDir(folder).filePath(QStringLiteral("HomeDomain/") + kGlobName)),
              QByteArray("glob characters"));

    const QString empty = path(QStringLiteral("empty"));
    result = runWith(password, {QStringLiteral("extract"), QStringLiteral("--domain"), QStringLiteral("HomeDomain"),
                                QStringLiteral("--path"), QStringLiteral("Documents/empty.txt"), backup, empty});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QFileInfo emptyFile(QDir(empty).filePath(QStringLiteral("HomeDomain/Documents/empty.txt")));
    // QFileInfo gives size 0 for a file that does not exist, so the size check alone would prove
    // nothing.
    EXPECT_TRUE(emptyFile.isFile());
    EXPECT_EQ(emptyFile.size(), 0);

    const QString stored = path(QStringLiteral("stored"));
    result = runWith(password, {QStringLiteral("extract"), QStringLiteral("--stored-name"), QStringLiteral("--domain"),
                                QStringLiteral("HomeDomain"), QStringLiteral("--path"),
                                QStringLiteral("/Library/SMS/sms.db"), backup, stored});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // The stored name differs between layouts, so the path is taken from the output instead of
    // being computed here.
    const QString written = QString::fromUtf8(result.out).trimmed();
    EXPECT_TRUE(written.startsWith(stored)) << written.toStdString();
    EXPECT_FALSE(written.contains(QLatin1String("sms.db"))) << "the stored name, not the real one";
    EXPECT_EQ(readAll(written), QByteArray("SQLite format 3 sms"));

    // Media exists but b.jpg does not, so a missing name must not fall back to its folder. The
    // message shows the name without the leading slash that was passed.
    result = runWith(password, {QStringLiteral("extract"), QStringLiteral("--domain"), QStringLiteral("HomeDomain"),
                                QStringLiteral("--path"), QStringLiteral("/Media/b.jpg"), backup, path(QStringLiteral("none"))});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_TRUE(result.err.contains("no file HomeDomain/Media/b.jpg in the backup")) << result.err.constData();
}

// The ID is taken from the listing, so the test need not know how each layout forms it. The first
// match ends the test; reaching the end of the loop means the empty record was not listed, which
// is a failure and not a pass.
TEST_P(ExtractByNameTest, EmptyRecordByFileIdIsAnEmptyFile)
{
    for (const QJsonValue &value : listed()) {
        const QJsonObject record = value.toObject();
        if (record.value(QStringLiteral("relativePath")).toString() != QLatin1String("Documents/empty.txt"))
            continue;
        const QString out = path(QStringLiteral("byid"));
        const Result result = runWith(password, {QStringLiteral("extract"), backup, out,
                                                 record.value(QStringLiteral("fileID")).toString()});
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
        const QFileInfo written(QString::fromUtf8(result.out).trimmed());
        EXPECT_TRUE(written.isFile());
        EXPECT_EQ(written.size(), 0);
        return;
    }
    FAIL() << "no empty record listed";
}

// Runs each of the three tests above once for every layout, nine runs in all.
INSTANTIATE_TEST_SUITE_P(Layouts, ExtractByNameTest,
                         ::testing::Values(Layout::Legacy, Layout::Mbdb, Layout::ManifestDb));

} // namespace
