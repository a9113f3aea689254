// SPDX-License-Identifier: Apache-2.0
// Choosing records with --only, --domain and --path: the built program on written backups of each
// layout that hold the files of every named selection and their neighbours.
#include "cli_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

using namespace clitest;

namespace {

// One record of the written backup and the selection that must claim it. The same rows build the
// backup in namedFiles and the expected results in the export test, so a row added here changes
// both sides at once.
struct Named {
    const char *domain;
    const char *path;
    // A single name, so a record can belong to one selection at most; the count of a two-selection
    // export rests on that.
    const char *selection; // null: in none
};

// Rows with null sit close to a selected one, to catch a match that is too wide:
// Library/SMSX/sms.db shares the prefix Library/SMS but not the folder. Some tests state counts
// taken from this table: nine distinct selections, one notes row plus two safari rows, and two
// HomeDomain rows below Library/SMS. Adding or removing such rows means changing those numbers
// too.
const Named kNames[] = {
    {"HomeDomain", "Library/SMS/sms.db", "messages"},
    {"HomeDomain", "Library/SMS/sms.db-wal", "messages"},
    {"MediaDomain", "Library/SMS/Attachments/ab/01/IMG_2.HEIC", "messages"},
    {"HomeDomain", "Library/SMSX/sms.db", nullptr},
    {"HomeDomain", "Library/CallHistoryDB/CallHistory.storedata", "call-history"},
    {"HomeDomain", "Library/CallHistoryDB/CallHistoryTemp.storedata", nullptr},
    {"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", "contacts"},
    {"HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb", "contacts"},
    {"HomeDomain", "Library/Calendar/Calendar.sqlitedb", "calendar"},
    {"HomeDomain", "Library/Calendar/Extras.db", nullptr},
    {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", "whatsapp"},
    {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "Message/Media/a/b/1.jpg", "whatsapp"},
    {"AppDomain-net.whatsapp.WhatsApp", "ChatStorage.sqlite", nullptr},
    {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.HEIC", "photos"},
    {"CameraRollDomain", "Media/DCIM/100APPLE/IMG [1]*.JPG", "photos"},
    {"CameraRollDomain", "Media/PhotoData/CPLAssets/group1/A.JPG", "photos"},
    {"CameraRollDomain", "Media/PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_0001.HEIC/5005.JPG", nullptr},
    {"AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite", "notes"},
    {"AppDomainGroup-group.com.apple.notes", "Accounts/x/Media/y.jpg", nullptr},
    {"HomeDomain", "Library/Voicemail/1.amr", "voicemail"},
    {"HomeDomain", "Library/Safari/History.db", "safari"},
    {"HomeDomain", "Library/Safari/Bookmarks.db", "safari"},
    {"HomeDomain", "Library/Safari/Other.db", nullptr},
    // Stored decomposed, as devices store names.
    {"HomeDomain", "Documents/Zu\xcc\x88rich/b.txt", nullptr},
};

// Domain and path joined by a slash, the same form that listedNames builds, so that expected and
// actual names can be compared as plain strings.
QString nameOf(const Named &named)
{
    return QString::fromUtf8(named.domain) + QLatin1Char('/') + QString::fromUtf8(named.path);
}

// The content is made from the path alone, so the two ChatStorage.sqlite rows hold the same bytes.
// That does no harm here, since these tests compare names and exit codes, not contents.
QVector<ExpectedFile> namedFiles()
{
    QVector<ExpectedFile> files;
    for (const Named &named : kNames)
        files.append({QString(), QString::fromUtf8(named.domain), QString::fromUtf8(named.path),
                      "content of " + QByteArray(named.path)});
    return files;
}

// The domain/path names of the lines of `list`.
QStringList listedNames(const QByteArray &out)
{
    QStringList names;
    for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // Fields 1 and 2 are read, so a line needs at least three. A shorter one is dropped
        // without a failure here; it shows up only as a name missing from the comparison.
        if (fields.size() >= 3)
            names.append(fields.at(1) + QLatin1Char('/') + fields.at(2));
    }
    names.sort();
    return names;
}

// Brings both sides of a comparison to one Unicode form and one order. The table stores "u"
// followed by U+0308 where the expected lists write U+00FC; composed, both are the same string.
// The list is taken by value, so the caller's copy keeps its form.
QStringList sorted(QStringList names)
{
    for (QString &name : names)
        name = name.normalized(QString::NormalizationForm_C);
    // Sorting comes after composing because composing can move a name: "Zu" plus U+0308 sorts
    // before "Zz", but "Z" plus U+00FC sorts after it.
    names.sort();
    return names;
}

// Every test of this fixture runs once per layout, on two freshly written backups with the same
// files. Exports go into the same temporary folder, under names the tests choose.
class SelectionsTest : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        // A failed assertion here makes gtest skip the test body, so no test runs the program on a
        // folder that does not exist.
        ASSERT_TRUE(dir.isValid());
        backup = writeBackupOf(GetParam(), dir.filePath(QStringLiteral("backup")), true, namedFiles());
        plain = writeBackupOf(GetParam(), dir.filePath(QStringLiteral("plain")), false, namedFiles());
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    // Deletes the backups and all exports below it when the fixture goes away, after each single
    // test.
    QTemporaryDir dir;
    WrittenBackup backup;
    WrittenBackup plain;
};

// Takes each selection named in the table, exports it into a folder of its own and compares the
// whole set of files, so a missing file and one too many both fail.
TEST_P(SelectionsTest, ExportOnlyWritesExactlyTheSelectionsFiles)
{
    // A set, because several rows name the same selection and each needs just one export.
    QSet<QString> selections;
    for (const Named &named : kNames) {
        if (named.selection)
            selections.insert(QString::fromUtf8(named.selection));
    }
    // The loop below covers only what the table names. Without this count, a selection that lost
    // its last row would go untested unnoticed.
    ASSERT_EQ(selections.size(), 9);
    for (const QString &selection : selections) {
        SCOPED_TRACE(selection.toStdString());
        QStringList expected;
        for (const Named &named : kNames) {
            if (named.selection && selection == QLatin1String(named.selection))
                expected.append(nameOf(named));
        }
        // A separate folder for each selection keeps the files of one export out of the comparison
        // for the next.
        const QString out = path(QStringLiteral("export-") + selection);
        const Result result = runWith(backup.password, {QStringLiteral("export"), QStringLiteral("--only"),
                                                        selection, backup.folder, out});
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
        EXPECT_EQ(sorted(filesBelow(out)), sorted(expected));
    }
    // Two selections are alternatives.
    const QString out = path(QStringLiteral("two"));
    const Result result =
        runWith(backup.password, {QStringLiteral("export"), QStringLiteral("--only"), QStringLiteral("notes"),
                                  QStringLiteral("--only"), QStringLiteral("safari"), backup.folder, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // One notes file and two safari files. Combined by AND the two options would leave nothing, as
    // no row has two selections.
    EXPECT_EQ(filesBelow(out).size(), 3);
}

TEST_P(SelectionsTest, ListChoosesByDomainPathAndOnly)
{
    struct Case {
        const char *name;
        QStringList options;
        QStringList expected;
    };
    const QString dcim = QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/");
    const Case cases[] = {
        {"one level of *", {QStringLiteral("--path"), QStringLiteral("Media/DCIM/*")}, {}},
        {"** crosses folders",
         {QStringLiteral("--path"), QStringLiteral("Media/DCIM/**")},
         {dcim + QStringLiteral("IMG [1]*.JPG"), dcim + QStringLiteral("IMG_0001.HEIC")}},
        {"a name as list prints it selects itself",
         {QStringLiteral("--path"), QStringLiteral("Media/DCIM/100APPLE/IMG [1]*.JPG")},
         {dcim + QStringLiteral("IMG [1]*.JPG")}},
        {"repeated --path are alternatives, --domain combines with AND",
         {QStringLiteral("--domain"), QStringLiteral("HomeDomain"), QStringLiteral("--path"),
          QStringLiteral("*/Safari/*.db"), QStringLiteral("--path"), QStringLiteral("**/sms.db")},
         {QStringLiteral("HomeDomain/Library/SMS/sms.db"), QStringLiteral("HomeDomain/Library/SMSX/sms.db"),
          QStringLiteral("HomeDomain/Library/Safari/Bookmarks.db"),
          QStringLiteral("HomeDomain/Library/Safari/History.db"),
          QStringLiteral("HomeDomain/Library/Safari/Other.db")}},
        {"--only combines with --path by AND",
         {QStringLiteral("--only"), QStringLiteral("safari"), QStringLiteral("--path"), QStringLiteral("**/H*")},
         {QStringLiteral("HomeDomain/Library/Safari/History.db")}},
        {"a domain glob",
         {QStringLiteral("--domain"), QStringLiteral("AppDomain*WhatsApp*"), QStringLiteral("--path"),
          QStringLiteral("*.sqlite")},
         {QStringLiteral("AppDomain-net.whatsapp.WhatsApp/ChatStorage.sqlite"),
          QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite")}},
        {"case-sensitive", {QStringLiteral("--domain"), QStringLiteral("homedomain")}, {}},
        {"typed composed, stored decomposed",
         {QStringLiteral("--path"), QStringLiteral("Documents/Z\u00fcrich/*")},
         {QStringLiteral("HomeDomain/Documents/Z\u00fcrich/b.txt")}},
    };
    // The oldest layout's encrypted records show their paths only once they are decrypted, so
    // its list is chosen on the plain backup.
    const bool encryptedPaths = GetParam() == Layout::Legacy;
    const WrittenBackup &listed = encryptedPaths ? plain : backup;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result =
            runWith(backup.password, QStringList{QStringLiteral("list")} + c.options + QStringList{listed.folder});
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
        // Both sides are composed first, so this checks which records were chosen, not in which
        // Unicode form list prints them.
        EXPECT_EQ(sorted(listedNames(result.out)), sorted(c.expected)) << result.out.constData();
    }
}

TEST_P(SelectionsTest, ExtractTakesAFolderAndAGlob)
{
    // Library/SMS has no wildcard and still takes what lies below it: sms.db and sms.db-wal, one
    // output line each. SMSX stays out, and --domain keeps out the attachment in MediaDomain.
    Result result = runWith(backup.password, {QStringLiteral("extract"), QStringLiteral("--domain"),
                                              QStringLiteral("HomeDomain"), QStringLiteral("--path"),
                                              QStringLiteral("Library/SMS"), backup.folder, path("folder")});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 2)
        << result.out.constData();

    // An unknown selection name is a usage error with code 1, while a valid choice that matches no
    // file gives 4.
    result = runWith(backup.password, {QStringLiteral("extract"), QStringLiteral("--only"),
                                       QStringLiteral("nothing-like-this"), backup.folder, path("none")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("unknown selection nothing-like-this")) << result.err.constData();

    result = runWith(backup.password, {QStringLiteral("extract"), QStringLiteral("--domain"),
                                       QStringLiteral("NoDomain"), backup.folder, path("none")});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_TRUE(result.err.contains("no file in the backup matches")) << result.err.constData();
}

// Needs no backup and so no fixture; it runs once, not per layout.
TEST(Selections, HelpPrintsTheTable)
{
    const Result result = run({QStringLiteral("help"), QStringLiteral("selections")});
    ASSERT_EQ(result.exitCode, 0);
    for (const char *text : {"messages", "call-history", "contacts", "calendar", "whatsapp", "photos", "notes",
                             "voicemail", "safari", "Media/DCIM/**", "Library/SMS/**"})
        EXPECT_TRUE(result.out.contains(text)) << text;
    const Result general = run({QStringLiteral("--help")});
    EXPECT_TRUE(general.out.contains("help selections"));
}

// Without a name generator gtest numbers the runs in this order: /0 is Legacy, /1 Mbdb and /2
// ManifestDb.
INSTANTIATE_TEST_SUITE_P(Layouts, SelectionsTest,
                         ::testing::Values(Layout::Legacy, Layout::Mbdb, Layout::ManifestDb));

} // namespace
