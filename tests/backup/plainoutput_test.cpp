// SPDX-License-Identifier: Apache-2.0
// decryptTo with setPlainOutput: the output of every layout reopens as an unencrypted backup with
// the same records and plain contents; without it the output keeps the backup's own lists.
#include "backupwriter.h"
#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "veldrane.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <map>
#include <memory>

namespace {

// Writes the same two files as an encrypted backup in each of three layouts, decrypts it with
// decryptTo and examines the output folder. One test reopens the output with and without
// setPlainOutput; the other places a link where a manifest would be written and expects the target
// to stay unchanged. A backup is loaded, unlocked and given its settings before decryptTo runs,
// and the password comes from the writer's options through Written.
enum class Kind { Legacy, Mbdb, ManifestDb };

struct Written {
    QString password;
    std::map<QString, QByteArray> contents; // by relative path
};

// The options are left at their defaults apart from the files, so the password handed back is the
// one the writer used. Each case copies the same list into its layout's own item type.
Written writeEncrypted(Kind kind, const QString &folder)
{
    Written written;
    // One length, 7 bytes, is no multiple of 16 and the other, 4096, is, so content with and
    // without a partial last block is covered.
    const QVector<QPair<QString, QByteArray>> files = {
        {QStringLiteral("Library/Notes/note.txt"), "a note\n"},
        {QStringLiteral("Media/block.bin"), QByteArray(4096, '\x5a')},
    };
    for (const auto &file : files)
        written.contents[file.first] = file.second;
    switch (kind) {
    case Kind::Legacy: {
        vtest::LegacyOptions opts;
        for (const auto &file : files) {
            vtest::LegacyFile item;
            item.path = file.first;
            item.content = file.second;
            opts.files.append(item);
        }
        vtest::writeLegacyBackup(folder, opts);
        written.password = opts.password;
        break;
    }
    case Kind::Mbdb: {
        vtest::MbdbBackupSpec params;
        for (const auto &file : files) {
            vtest::MbdbItem item;
            item.record.path = file.first;
            item.record.protectionClass = 3;
            item.content = file.second;
            params.items.append(item);
        }
        vtest::writeMbdbBackup(folder, params);
        written.password = params.password;
        break;
    }
    case Kind::ManifestDb: {
        vtest::Backup30Spec params;
        for (const auto &file : files) {
            vtest::BackupFile item;
            item.relativePath = file.first;
            item.content = file.second;
            params.files.append(item);
        }
        vtest::writeBackup30(folder, params);
        written.password = params.password;
        break;
    }
    }
    return written;
}

class PlainOutputTest : public ::testing::TestWithParam<Kind> {};

TEST_P(PlainOutputTest, OutputReopensWithoutAPasswordWithPlainContents)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Written written = writeEncrypted(GetParam(), dir.filePath(QStringLiteral("backup")));
    // Each pass loads the backup afresh and writes to its own folder, so neither the setting nor
    // the files of the first pass can affect the second.
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain output" : "default output");
        const QString out = dir.filePath(plain ? QStringLiteral("plain") : QStringLiteral("kept"));
        std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(dir.filePath(QStringLiteral("backup")), nullptr));
        ASSERT_TRUE(backup);
        EXPECT_FALSE(backup->plainOutput()) << "off by default";
        ASSERT_TRUE(backup->unlock(written.password));
        backup->setPlainOutput(plain);
        ASSERT_TRUE(backup->decryptTo(out, nullptr));

        std::unique_ptr<MobileBackup> reopened(MobileBackup::loadFromPath(out, nullptr));
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->formatName(), backup->formatName());
        EXPECT_EQ(reopened->backupInfo().isEncrypted, !plain);
        // The default output still reports itself as encrypted and is not unlocked here, so only
        // the plain one is read further.
        if (!plain)
            continue;
        EXPECT_TRUE(reopened->backupInfo().backupKeyBag.isEmpty());
        EXPECT_TRUE(reopened->isFileListComplete());
        ASSERT_EQ(reopened->fileCount(), static_cast<int>(written.contents.size()));
        for (int i = 0; i < reopened->fileCount(); ++i) {
            const MBFile &record = *reopened->fileAt(i);
            QByteArray content;
            ASSERT_TRUE(reopened->readFileData(record.fileID, 1 << 20, content)) << record.relativePath.toStdString();
            // at() throws for a path that was never written, so a renamed record fails the test
            // instead of being compared with an empty default.
            EXPECT_EQ(content, written.contents.at(record.relativePath)) << record.relativePath.toStdString();
            // Comparing by index relies on the output listing its records in the same order as the
            // source.
            EXPECT_EQ(reopened->modifiedTime(record), backup->modifiedTime(*backup->fileAt(i)));
        }
    }
}

// An output whose Manifest.plist or file list is a link (kept, since existing files are not
// overwritten here) pointing outside: the rewrite follows neither, and says so.
TEST_P(PlainOutputTest, LinksInTheOutputAreNeverRewritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Written written = writeEncrypted(GetParam(), dir.filePath(QStringLiteral("backup")));
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    // The link has to carry the name of the list that the layout in question uses, or nothing
    // would stand in the rewrite's way.
    const QString name = GetParam() == Kind::ManifestDb ? QStringLiteral("Manifest.db")
                         : GetParam() == Kind::Mbdb    ? QStringLiteral("Manifest.mbdb")
                                                       : QStringLiteral("Manifest.plist");
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(dir.filePath(QStringLiteral("backup")), nullptr));
    ASSERT_TRUE(backup);
    ASSERT_TRUE(backup->unlock(written.password));
    // A file the rewrite would change: the one the library's own decryption writes.
    const QString kept = dir.filePath(QStringLiteral("kept"));
    // Runs before setPlainOutput, so this copy still holds the backup's own lists and a rewrite
    // through the link would show as changed bytes.
    ASSERT_TRUE(backup->decryptTo(kept, nullptr));
    const QString outside = QDir(kept).filePath(name);
    QFile original(outside);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray outsideBytes = original.readAll();
    original.close();
    // The link must exist before decryptTo writes to the folder; the first argument is the target,
    // the second the link.
    ASSERT_TRUE(QFile::link(outside, QDir(out).filePath(name)));

    backup->setOverwrite(false);
    backup->setPlainOutput(true);
    EXPECT_FALSE(backup->decryptTo(out, nullptr)) << "the output could not be made plain";
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), outsideBytes);
    // Unchanged target bytes alone would also result from replacing the link with a regular file;
    // this rules that out.
    EXPECT_TRUE(QFileInfo(QDir(out).filePath(name)).isSymLink());
}

INSTANTIATE_TEST_SUITE_P(Layouts, PlainOutputTest, ::testing::Values(Kind::Legacy, Kind::Mbdb, Kind::ManifestDb));

} // namespace
