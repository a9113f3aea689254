// SPDX-License-Identifier: Apache-2.0
// Links below the backup folder are never followed: a Manifest.db row whose fileID is "hostname"
// in a backup where "ho" links to a folder outside (as "ho -> /etc" would reach /etc/hostname),
// and stored files of the other layouts that are links themselves. The library reports the file
// as a failed copy and the host counts it failed, whether it decrypts, extracts or exports; no
// output holds the outside bytes. The backup folder itself may be a link.
#include "cli_support.h"

#include "foldersnapshot.h"
#include "legacywriter.h"
#include "logcapture.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"

#include "veldrane.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using namespace clitest;

namespace {

const QByteArray kSecret = QByteArrayLiteral("outside-secret: root:$6$not-for-the-output\n");

struct LinkCase {
    QString backup;
    QString password;
    QString linkedID;   // the record reached through a link
    QString goodID;     // a record stored as devices store it
    QString goodOutput; // where decryptTo writes it, relative to the output
    QByteArray goodContent;
};

bool replaceByLink(const QString &path, const QString &target)
{
    QFileInfo info(path);
    if (info.isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
    return QFile::link(target, path);
}

// Manifest.db: "ho" (the folder of fileID "hostname") is a link to a folder outside.
LinkCase manifestDbCase(const QString &root)
{
    LinkCase made;
    made.backup = QDir(root).filePath(QStringLiteral("backup"));
    vtest::Backup30Spec params;
    vtest::BackupFile good;
    good.relativePath = QStringLiteral("Library/Notes/note.txt");
    good.content = "a note\n";
    vtest::BackupFile linked;
    linked.relativePath = QStringLiteral("Library/Preferences/name");
    linked.fileID = QStringLiteral("hostname");
    linked.content = kSecret;
    linked.encrypt = false;
    linked.writeStored = false;
    params.files = {good, linked};
    const vtest::Backup30 written = vtest::writeBackup30(made.backup, params);
    const QString outside = QDir(root).filePath(QStringLiteral("etc"));
    QDir().mkpath(outside);
    vtest::writeBytes(QDir(outside).filePath(QStringLiteral("hostname")), kSecret);
    EXPECT_TRUE(QFile::link(outside, QDir(made.backup).filePath(QStringLiteral("ho"))));
    made.password = params.password;
    made.linkedID = QStringLiteral("hostname");
    made.goodID = written.fileIDs[0];
    made.goodOutput = made.goodID.left(2) + QLatin1Char('/') + made.goodID;
    made.goodContent = good.content;
    return made;
}

// Manifest.mbdb: the stored file is a link to the outside file.
LinkCase mbdbCase(const QString &root)
{
    LinkCase made;
    made.backup = QDir(root).filePath(QStringLiteral("backup"));
    vtest::MbdbBackupSpec params;
    for (const char *path : {"Library/Notes/note.txt", "Library/Preferences/name"}) {
        vtest::MbdbItem item;
        item.record.path = QLatin1String(path);
        item.record.protectionClass = 3;
        item.content = path[8] == 'N' ? QByteArray("a note\n") : kSecret;
        item.encrypt = path[8] == 'N';
        params.items.append(item);
    }
    const vtest::WrittenMbdbBackup written = vtest::writeMbdbBackup(made.backup, params);
    const QString outside = QDir(root).filePath(QStringLiteral("hostname"));
    vtest::writeBytes(outside, kSecret);
    EXPECT_TRUE(replaceByLink(QDir(made.backup).filePath(written.fileIDs[1]), outside));
    made.password = params.password;
    made.linkedID = written.fileIDs[1];
    made.goodID = written.fileIDs[0];
    made.goodOutput = made.goodID;
    made.goodContent = "a note\n";
    return made;
}

// The oldest layout: a plain record whose ".mddata" is a link to the outside file.
LinkCase legacyCase(const QString &root)
{
    LinkCase made;
    made.backup = QDir(root).filePath(QStringLiteral("backup"));
    vtest::LegacyOptions params;
    vtest::LegacyFile good;
    good.path = QStringLiteral("Library/Notes/note.txt");
    good.content = "a note\n";
    vtest::LegacyFile linked;
    linked.path = QStringLiteral("Library/Preferences/name");
    linked.content = kSecret;
    linked.encrypted = 0;
    params.files = {good, linked};
    const vtest::LegacyWritten written = vtest::writeLegacyBackup(made.backup, params);
    const QString outside = QDir(root).filePath(QStringLiteral("hostname"));
    vtest::writeBytes(outside, kSecret);
    EXPECT_TRUE(replaceByLink(QDir(made.backup).filePath(written.files[1].stem + QStringLiteral(".mddata")),
                              outside));
    made.password = params.password;
    made.linkedID = written.files[1].fileID;
    made.goodID = written.files[0].fileID;
    made.goodOutput = written.files[0].stem + QStringLiteral(".mddata");
    made.goodContent = good.content;
    return made;
}

// No file below folder holds the outside bytes.
void expectNoSecretBelow(const QString &folder)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_FALSE(readAll(path).contains("outside-secret")) << path.toStdString();
    }
}

void checkCase(const LinkCase &c, const QString &root, const QString &loadAs)
{
    const FolderSnapshot before = FolderSnapshot::take(c.backup);
    LogCapture log;
    std::unique_ptr<Logger> logger(log.makeLogger());
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(loadAs, logger.get()));
    ASSERT_TRUE(backup);
    ASSERT_TRUE(backup->unlock(c.password));
    const QString single = QDir(root).filePath(QStringLiteral("single"));
    QString path;
    EXPECT_FALSE(backup->decryptFile(c.linkedID, single, path));
    QByteArray data;
    EXPECT_FALSE(backup->readFileData(c.linkedID, 1 << 20, data));
    EXPECT_TRUE(data.isEmpty());
    const QString whole = QDir(root).filePath(QStringLiteral("whole"));
    EXPECT_TRUE(backup->decryptTo(whole, nullptr));
    EXPECT_EQ(readAll(QDir(whole).filePath(c.goodOutput)), c.goodContent);
    backup.reset();
    // Reported as a missing stored file is: a failed copy (a failed read in memory) naming it.
    EXPECT_FALSE(log.lines.filter(c.linkedID).filter(QStringLiteral("copy fail")).isEmpty())
        << log.joined().toStdString();

    const Result decrypt = runWith(c.password, {QStringLiteral("decrypt"), loadAs, QDir(root).filePath("cli-decrypt")});
    EXPECT_EQ(decrypt.exitCode, 4) << decrypt.err.constData();
    EXPECT_TRUE(decrypt.err.contains("1 failed")) << decrypt.err.constData();
    const Result extract = runWith(
        c.password, {QStringLiteral("extract"), loadAs, QDir(root).filePath("cli-extract"), c.linkedID});
    EXPECT_EQ(extract.exitCode, 4) << extract.err.constData();
    const Result exported =
        runWith(c.password, {QStringLiteral("export"), loadAs, QDir(root).filePath("cli-export")});
    EXPECT_EQ(exported.exitCode, 4) << exported.err.constData();
    EXPECT_EQ(readAll(QDir(root).filePath(QStringLiteral("cli-export/HomeDomain/Library/Notes/note.txt"))),
              c.goodContent);

    for (const char *out : {"single", "whole", "cli-decrypt", "cli-extract", "cli-export"})
        expectNoSecretBelow(QDir(root).filePath(QLatin1String(out)));
    const FolderSnapshot after = FolderSnapshot::take(c.backup);
    EXPECT_TRUE(after == before) << after.differences(before).toStdString();
}

TEST(LinksInTheBackup, AreNeverFollowedInAnyLayout)
{
    using Make = LinkCase (*)(const QString &);
    const std::pair<const char *, Make> cases[] = {
        {"Manifest.db, ho -> outside folder", &manifestDbCase},
        {"Manifest.mbdb, stored file -> outside file", &mbdbCase},
        {"per-file metadata, .mddata -> outside file", &legacyCase},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.first);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const LinkCase c = entry.second(dir.path());
        checkCase(c, dir.path(), c.backup);
    }
}

// People point at backups through a link: the backup folder itself may be one.
TEST(LinksInTheBackup, TheBackupFolderItselfMayBeALink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const LinkCase c = manifestDbCase(dir.path());
    const QString pointer = dir.filePath(QStringLiteral("pointer"));
    ASSERT_TRUE(QFile::link(c.backup, pointer));
    checkCase(c, dir.path(), pointer);
}

} // namespace
