// SPDX-License-Identifier: Apache-2.0
// Backups that another tool decrypted and left half plain: stored files and file list plain, but
// every record still carrying its wrapped "EncryptionKey". Shaped like a real published iOS 14.3
// backup: no Status.plist, a Manifest.plist that says unencrypted, a WAL-mode Manifest.db with
// folders and links, fileIDs of the NFC text, Unix times from 2019 to 2021, and only a few of
// the stored files present.
#include "cli_support.h"

#include "backupwriter.h"
#include "keys.h"
#include "manifestdbwriter.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace clitest;

namespace {

struct RealFile {
    QString domain;
    QString path;
    QByteArray content;
    quint64 modified; // Unix seconds
    quint32 protectionClass;
    bool present; // its stored file is in the folder
};

QVector<RealFile> realFiles()
{
    QByteArray sqlite("SQLite format 3");
    sqlite.append('\0');
    sqlite.append(QByteArray(4096 - sqlite.size(), '\x01')); // a page: a multiple of the AES block
    return {
        {QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), sqlite, 1638560003, 4, true},
        {QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/notes.sqlite"), sqlite + "notes", 1566918480, 3,
         true},
        {QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/100APPLE/IMG_0001.HEIC"), "ftypheic", 1600000000,
         3, true},
        {QStringLiteral("HomeDomain"), QStringLiteral("Documents/Z\u00fcrich.txt"), "gr\xc3\xbc\xc3\x9f", 1610000000, 3,
         true},
        {QStringLiteral("HomeDomain"), QStringLiteral("Library/Preferences/com.apple.x.plist"), "bplist00 missing",
         1620000000, 1, false},
        {QStringLiteral("MediaDomain"), QStringLiteral("Library/SMS/Attachments/ab/01/a.jpg"), "missing too",
         1630000000, 2, false},
    };
}

QString rawFileID(const QString &domain, const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((domain + QLatin1Char('-') + path).toUtf8(), QCryptographicHash::Sha1).toHex());
}

vtest::DbRow otherRow(const QString &path, qint64 flags, quint64 mode, const QString &target = QString())
{
    vtest::FileArchive meta;
    meta.relativePath = path;
    meta.mode = mode;
    meta.target = target;
    meta.protectionClass = 0;
    meta.lastModified = meta.birth = meta.lastStatusChange = 1566918480;
    vtest::DbRow row;
    row.domain = QStringLiteral("HomeDomain");
    row.relativePath = path;
    row.fileID = rawFileID(row.domain, path);
    row.flags = flags;
    row.file = vtest::fileArchiveBinary(meta);
    return row;
}

void writeRealShapedHalfBackup(const QString &folder)
{
    vtest::Backup30Spec params;
    params.encrypted = false;
    params.journal = vtest::Journal::Wal;
    for (const RealFile &file : realFiles()) {
        vtest::FileArchive meta;
        meta.relativePath = file.path;
        meta.size = static_cast<quint64>(file.content.size());
        meta.protectionClass = file.protectionClass;
        meta.lastModified = file.modified;
        meta.birth = file.modified - 100;
        meta.lastStatusChange = file.modified;
        // The wrapped key the device gave the file, left in by the tool that decrypted it.
        meta.encryptionKey = vtest::fileKeyBlob(file.protectionClass, vtest::randomBytes(40));
        vtest::BackupFile item;
        item.domain = file.domain;
        item.relativePath = file.path;
        item.content = file.content;
        item.fileID = rawFileID(file.domain, file.path);
        item.writeStored = file.present;
        item.useRawMeta = true;
        item.rawMeta = vtest::fileArchiveBinary(meta);
        params.files.append(item);
    }
    params.extraRows.append(otherRow(QStringLiteral("Library/SMS"), vtest::kDbFolder, 040755));
    params.extraRows.append(otherRow(QStringLiteral("Library/Link"), vtest::kDbLink, 0120755, QStringLiteral("SMS")));
    vtest::writeBackup30(folder, params);
    QFile::remove(QDir(folder).filePath(QStringLiteral("Status.plist"))); // the real one has none
}

class HalfBackupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(HalfBackupTest, RealShapedBackupExportsListsAndExtractsEveryStoredFile)
{
    const QString backup = path(QStringLiteral("backup"));
    writeRealShapedHalfBackup(backup);

    const QString out = path(QStringLiteral("export"));
    const Result result = run({QStringLiteral("export"), backup, out});
    EXPECT_EQ(result.exitCode, 4) << "two stored files are missing: " << result.err.constData();
    for (const RealFile &file : realFiles()) {
        const QFileInfo written(QDir(out).filePath(file.domain + QLatin1Char('/') + file.path));
        EXPECT_EQ(written.exists(), file.present) << file.path.toStdString();
        if (!file.present)
            continue;
        EXPECT_EQ(readAll(written.filePath()), file.content) << file.path.toStdString();
        EXPECT_EQ(written.lastModified().toUTC().toSecsSinceEpoch(), static_cast<qint64>(file.modified))
            << file.path.toStdString();
    }
    EXPECT_TRUE(result.err.contains("2 failed")) << result.err.constData();

    const Result list = run({QStringLiteral("list"), QStringLiteral("--json"), backup});
    ASSERT_EQ(list.exitCode, 0) << list.err.constData();
    const QJsonArray records = QJsonDocument::fromJson(list.out).array();
    const QVector<RealFile> files = realFiles();
    ASSERT_EQ(records.size(), files.size());
    int index = 0;
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        const QDateTime modified =
            QDateTime::fromString(record.value(QStringLiteral("lastModifiedUtc")).toString(), Qt::ISODate);
        EXPECT_GE(modified.date().year(), 2019);
        EXPECT_LE(modified.date().year(), 2021);
        const QString domain = record.value(QStringLiteral("domain")).toString();
        const QString relativePath = record.value(QStringLiteral("relativePath")).toString();
        const RealFile &file = files.at(index);
        ASSERT_EQ(relativePath, file.path);
        const QString one = path(QStringLiteral("one%1").arg(index++));
        const Result extracted = run({QStringLiteral("extract"), QStringLiteral("--domain"), domain,
                                      QStringLiteral("--path"), relativePath, backup, one});
        if (!file.present) {
            EXPECT_EQ(extracted.exitCode, 4) << relativePath.toStdString();
            continue;
        }
        ASSERT_EQ(extracted.exitCode, 0) << relativePath.toStdString() << extracted.err.constData();
        EXPECT_EQ(readAll(QDir(one).filePath(domain + QLatin1Char('/') + relativePath)), file.content);
    }
}

// decrypt --keep-manifest gives the library's own output: plain stored files, a file list whose
// records keep their keys, and the backup's Manifest.plist.
void writeKeptOutput(Layout layout, const QString &backupFolder, const QString &out, WrittenBackup &written)
{
    written = writeBackup(layout, backupFolder, true);
    const Result result = runWith(written.password, {QStringLiteral("decrypt"), QStringLiteral("--keep-manifest"),
                                                     written.folder, out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
}

TEST_F(HalfBackupTest, OwnOutputWithKeysLeftInExportsAsItIsOnceItSaysUnencrypted)
{
    for (const Layout layout : {Layout::Mbdb, Layout::ManifestDb}) {
        SCOPED_TRACE(layoutName(layout));
        const QString name = QString::fromLatin1(layoutName(layout)).remove(QLatin1Char(' '));
        const QString out = path(name + QStringLiteral("-half"));
        WrittenBackup written;
        writeKeptOutput(layout, path(name), out, written);
        // What other tools leave: Manifest.plist says unencrypted, every record keeps its key.
        vtest::BackupWriter(out).writeManifest(vtest::BackupWriter::manifest(vtest::DeviceInfo(), false));

        const QString exported = path(name + QStringLiteral("-export"));
        const Result result = run({QStringLiteral("export"), out, exported});
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
        for (const ExpectedFile &file : written.files)
            EXPECT_EQ(readAll(QDir(exported).filePath(file.domain + QLatin1Char('/') + file.relativePath)),
                      file.content)
                << file.relativePath.toStdString();
    }
}

// The same half backup with the Manifest.plist that still says encrypted (and holds the key
// bag): the password unlocks it, but no stored file is "decrypted" into noise and reported as
// written. Each stored file is refused ("stored plain although the backup says it is
// encrypted"); only the empty file, which has no stored file, is written.
TEST_F(HalfBackupTest, HalfBackupThatStillSaysEncryptedWritesNoNoise)
{
    for (const Layout layout : {Layout::Mbdb, Layout::ManifestDb}) {
        SCOPED_TRACE(layoutName(layout));
        const QString name = QString::fromLatin1(layoutName(layout)).remove(QLatin1Char(' '));
        const QString half = path(name + QStringLiteral("-half"));
        WrittenBackup written;
        writeKeptOutput(layout, path(name), half, written);

        const QString exported = path(name + QStringLiteral("-export"));
        const Result result = runWith(written.password, {QStringLiteral("-v"), QStringLiteral("export"), half, exported});
        EXPECT_EQ(result.exitCode, 4) << result.err.constData();
        EXPECT_TRUE(result.err.contains("is stored plain although the backup says it is encrypted"))
            << result.err.constData();
        for (const ExpectedFile &file : written.files) {
            const QString target = QDir(exported).filePath(file.domain + QLatin1Char('/') + file.relativePath);
            if (file.content.isEmpty())
                EXPECT_TRUE(QFileInfo(target).isFile()) << "the empty file needs no stored file";
            else
                EXPECT_FALSE(QFileInfo::exists(target)) << file.relativePath.toStdString();
        }
    }
}

} // namespace
