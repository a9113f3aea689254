// SPDX-License-Identifier: Apache-2.0
// Looking records up by name: any Unicode normalisation, a leading "/", folders giving what lies
// below them, and names holding "*", "?" and "[" taken as they are.
#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "veldrane.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <memory>

namespace {

// Writes small backups in three layouts to temporary folders, loads them with
// MobileBackup::loadFromPath and checks which records findFiles returns for a domain and a path.
// The fixture covers the Manifest.db layout and gives its tests a fresh backup of the same seven
// files. The two plain tests build their own: one stores names whose bytes do not lead back to
// their stored file name, the other looks a record up before and after the unlock. The composed
// and decomposed spellings of one path recur throughout.
const QString kComposed = QStringLiteral("Documents/Z\u00fcrich.txt");
// The same visible name with u followed by U+0308 instead of the single U+00FC. In UTF-8 the
// letter is 75 CC 88 here and C3 BC above, so the two strings compare unequal and hash differently
// unless they are normalised first.
const QString kDecomposed = QStringLiteral("Documents/Zu\u0308rich.txt");

// As devices name Manifest.db stored files: SHA-1 of the name's bytes as stored, no normalisation.
QString rawFileID(const QString &domain, const QString &path)
{
    // Because the bytes are hashed as given, the two spellings yield two different IDs and can
    // stand side by side in one backup. calcBackupFilename would give both the same one.
    return QString::fromLatin1(
        QCryptographicHash::hash((domain + QLatin1Char('-') + path).toUtf8(), QCryptographicHash::Sha1).toHex());
}

class FindFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vtest::Backup30Spec params;
        params.encrypted = false;
        // The names are chosen so that a loose lookup goes wrong: sms.db is a prefix of
        // sms.db-wal, and Media/a.jpg exists in two domains. Read as a pattern, Media/[a]*?.jpg
        // would not match its own name, which has "[" after the slash and not "a".
        const QVector<QPair<QString, QString>> names = {
            {QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db")},
            {QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db-wal")},
            {QStringLiteral("HomeDomain"), kComposed},
            {QStringLiteral("HomeDomain"), kDecomposed},
            {QStringLiteral("HomeDomain"), QStringLiteral("Media/[a]*?.jpg")},
            {QStringLiteral("HomeDomain"), QStringLiteral("Media/a.jpg")},
            {QStringLiteral("CameraRollDomain"), QStringLiteral("Media/a.jpg")},
        };
        for (const auto &name : names) {
            vtest::BackupFile file;
            file.domain = name.first;
            file.relativePath = name.second;
            file.fileID = rawFileID(name.first, name.second);
            file.content = name.second.toUtf8();
            params.files.append(file);
        }
        vtest::writeBackup30(tmp.path(), params);
        backup.reset(MobileBackup::loadFromPath(tmp.path(), nullptr));
        ASSERT_TRUE(backup);
        ASSERT_EQ(backup->fileCount(), names.size());
    }

    // Keeps the order in which findFiles returns the records, so the comparisons in the tests
    // check order as well as content. No match gives an empty list.
    QStringList found(const QString &domain, const QString &path) const
    {
        QStringList names;
        for (const MBFile *record : backup->findFiles(domain, path))
            names.append(record->domain + QLatin1Char('/') + record->relativePath);
        return names;
    }

    QTemporaryDir tmp;
    std::unique_ptr<MobileBackup> backup;
};

TEST_F(FindFilesTest, NamesMatchAsPeopleWriteThem)
{
    const QString home = QStringLiteral("HomeDomain/");
    // Both spellings expect the same list, composed record first, so the result order must not
    // depend on how the query was written.
    const struct {
        const char *what;
        QString domain;
        QString path;
        QStringList expected;
    } cases[] = {
        {"exact name, not the file beside it", QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"),
         {home + QStringLiteral("Library/SMS/sms.db")}},
        {"leading slash ignored", QStringLiteral("HomeDomain"), QStringLiteral("/Library/SMS/sms.db"),
         {home + QStringLiteral("Library/SMS/sms.db")}},
        {"composed query finds both forms", QStringLiteral("HomeDomain"), kComposed,
         {home + kComposed, home + kDecomposed}},
        {"decomposed query finds both forms", QStringLiteral("HomeDomain"), kDecomposed,
         {home + kComposed, home + kDecomposed}},
        {"glob characters are plain", QStringLiteral("HomeDomain"), QStringLiteral("Media/[a]*?.jpg"),
         {home + QStringLiteral("Media/[a]*?.jpg")}},
        {"a folder gives what lies below it", QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS"),
         {home + QStringLiteral("Library/SMS/sms.db"), home + QStringLiteral("Library/SMS/sms.db-wal")}},
        {"a folder with a trailing part of a name is no folder", QStringLiteral("HomeDomain"),
         QStringLiteral("Library/SM"), {}},
        {"the domain counts", QStringLiteral("CameraRollDomain"), QStringLiteral("Media/a.jpg"),
         {QStringLiteral("CameraRollDomain/Media/a.jpg")}},
        {"letter case counts", QStringLiteral("HomeDomain"), QStringLiteral("library/sms/sms.db"), {}},
        {"unknown domain", QStringLiteral("NoDomain"), QStringLiteral("Media/a.jpg"), {}},
        {"empty path: the whole domain", QStringLiteral("CameraRollDomain"), QString(),
         {QStringLiteral("CameraRollDomain/Media/a.jpg")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(found(c.domain, c.path), c.expected) << c.what;
}

TEST_F(FindFilesTest, EveryRecordIsFoundByItsOwnName)
{
    for (int i = 0; i < backup->fileCount(); ++i) {
        const MBFile *record = backup->fileAt(i);
        // Checks for containment and not equality, since looking up either spelling of the
        // Documents file returns two records.
        EXPECT_TRUE(backup->findFiles(record->domain, record->relativePath).contains(const_cast<MBFile *>(record)))
            << record->relativePath.toStdString();
    }
}

// Manifest.mbdb names hashed from bytes that no name computes back: precomposed, and not UTF-8.
TEST(FindFiles, ManifestMbdbRecordsWhoseStoredNameNoNameGives)
{
    QTemporaryDir tmp;
    vtest::MbdbBackupSpec params;
    params.encrypted = false;
    vtest::MbdbItem composed;
    composed.record.rawNames = true;
    composed.record.rawDomain = "HomeDomain";
    composed.record.rawPath = kComposed.toUtf8();
    composed.content = "composed";
    vtest::MbdbItem invalid;
    invalid.record.rawNames = true;
    invalid.record.rawDomain = "HomeDomain";
    // E9 opens a three-byte sequence in UTF-8, but a full stop follows, so decoding loses the byte
    // and the decoded path cannot be encoded back to what was stored.
    invalid.record.rawPath = "Documents/caf\xe9.txt";
    invalid.content = "latin-1";
    params.items = {composed, invalid};
    vtest::writeMbdbBackup(tmp.path(), params);
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(tmp.path(), nullptr));
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->fileCount(), 2);
    for (int i = 0; i < backup->fileCount(); ++i) {
        const MBFile *record = backup->fileAt(i);
        // Without this difference a lookup that only computes the ID from the name would pass as
        // well.
        EXPECT_NE(MobileBackup::calcBackupFilename(record->domain, record->relativePath), record->fileID)
            << "the fixture's stored name is not the computed one";
        const QList<MBFile *> matches = backup->findFiles(record->domain, record->relativePath);
        ASSERT_EQ(matches.size(), 1) << record->relativePath.toStdString();
        EXPECT_EQ(matches.first(), record);
    }
}

// The oldest layout keeps an encrypted record's name in its encrypted metadata: before the unlock
// the record is found by its stored name, after it by its name; a name stored nowhere finds nothing.
TEST(FindFiles, OldestLayoutRecordsBeforeAndAfterTheUnlock)
{
    QTemporaryDir tmp;
    vtest::LegacyOptions opts;
    vtest::LegacyFile file;
    file.path = kDecomposed;
    file.content = "before and after";
    opts.files = {file};
    vtest::writeLegacyBackup(tmp.path(), opts);
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(tmp.path(), nullptr));
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->fileCount(), 1);
    // The pointer is kept across the unlock: the later comparisons with it require unlock to fill
    // in this same object and not to replace it.
    MBFile *record = backup->fileAt(0);
    ASSERT_TRUE(record->relativePath.isEmpty()) << "the fixture's name is known before the unlock";

    // With no path known yet, the three spellings can only match through the stored name, so they
    // must all lead to the same one despite the normalisation and the leading slash.
    for (const QString &path : {kComposed, kDecomposed, QStringLiteral("/") + kComposed})
        EXPECT_EQ(backup->findFiles(QStringLiteral("HomeDomain"), path), QList<MBFile *>{record})
            << path.toStdString();
    EXPECT_TRUE(backup->findFiles(QStringLiteral("HomeDomain"), QStringLiteral("Documents/other.txt")).isEmpty());

    ASSERT_TRUE(backup->unlock(opts.password));
    EXPECT_EQ(backup->findFiles(QStringLiteral("HomeDomain"), kComposed), QList<MBFile *>{record});
    // A folder lookup compares paths, which a hash cannot offer, so it is checked only once the
    // name is readable.
    EXPECT_EQ(backup->findFiles(QStringLiteral("HomeDomain"), QStringLiteral("Documents")), QList<MBFile *>{record});
}

} // namespace
