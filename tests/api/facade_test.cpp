// SPDX-License-Identifier: Apache-2.0
// The facade's refusal paths: nothing loaded, a folder without a backup, an unencrypted backup,
// and output folders that must never be written to.
#include "backupwriter.h"
#include "foldersnapshot.h"
#include "logcapture.h"
#include "veldrane.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Puts the facade, and the backup object beneath it, into states where nothing may be decrypted or
// written, and checks that each call refuses. A small plain backup on disk gives the tests
// something that loads. Log lines arrive through the callback, and the progress object shows
// whether a run got as far as announcing its total. In the facade tests the log is declared before
// the facade that holds its address, so it is destroyed after it.
class CountingProgress : public DecryptProgress {
public:
    // Counts calls and ignores the amount, so even a total of 0 would show up in the checks that
    // expect no call.
    void setTotal(qint64) override { ++totals; }
    bool advance(qint64) override
    {
        ++advances;
        return true;
    }
    int totals = 0;
    int advances = 0;
};

// A plain backup of the Manifest.mbdb layout with no records.
void writePlainBackup(const QString &folder)
{
    vtest::BackupWriter writer(folder);
    const vtest::DeviceInfo device;
    writer.writeStatus(QStringLiteral("2.4"));
    writer.writeInfo(device);
    writer.writeManifest(vtest::BackupWriter::manifest(device, false));
    // The length is given because the literal holds a zero byte: without it QByteArray would stop
    // there and store 5 bytes instead of 6.
    writer.writeFile(QStringLiteral("Manifest.mbdb"), QByteArray("mbdb\x05\x00", 6));
}

TEST(Facade, WithoutBackupEverythingIsRefusedSilently)
{
    LogCapture log;
    Veldrane facade;
    facade.setLogCallback(&LogCapture::callback, &log);
    CountingProgress progress;
    QTemporaryDir out;
    EXPECT_FALSE(facade.isEncrypted());
    EXPECT_FALSE(facade.unlock(QStringLiteral("pw")));
    EXPECT_FALSE(facade.decryptTo(out.path(), &progress));
    EXPECT_TRUE(facade.decryptFile(out.path(), QStringLiteral("abc")).isEmpty());
    // decryptTo must return before it announces a total, so a host's progress display never starts
    // for a refused run.
    EXPECT_EQ(progress.totals, 0);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST(Facade, AFolderWithoutBackupLoadsAsNothingAndDropsThePreviousBackup)
{
    QTemporaryDir backup;
    QTemporaryDir empty;
    writePlainBackup(backup.path());
    LogCapture log;
    Veldrane facade;
    facade.setLogCallback(&LogCapture::callback, &log);
    ASSERT_TRUE(facade.loadBackup(backup.path()));
    // Proves that the callback is connected and that a good load logs, so the empty log after the
    // second load means something.
    EXPECT_FALSE(log.lines.isEmpty());
    log.lines.clear();
    EXPECT_FALSE(facade.loadBackup(empty.path()));
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_FALSE(facade.unlock(QStringLiteral("pw")));
}

TEST(Facade, AnUnencryptedBackupIsNotWritten)
{
    QTemporaryDir backup;
    QTemporaryDir out;
    writePlainBackup(backup.path());
    LogCapture log;
    Veldrane facade;
    facade.setLogCallback(&LogCapture::callback, &log);
    ASSERT_TRUE(facade.loadBackup(backup.path()));
    // Loading has logged its own lines; they are dropped so that the check below sees only what
    // the refused calls log.
    log.lines.clear();
    CountingProgress progress;
    EXPECT_FALSE(facade.isEncrypted());
    EXPECT_FALSE(facade.unlock(QStringLiteral("pw")));
    EXPECT_FALSE(facade.decryptTo(out.path(), &progress));
    EXPECT_TRUE(facade.decryptFile(out.path(), QStringLiteral("abc")).isEmpty());
    EXPECT_EQ(progress.totals, 0);
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_TRUE(QDir(out.path()).isEmpty());
}

TEST(Facade, SilencedAfterTheCallbackIsRemoved)
{
    QTemporaryDir backup;
    writePlainBackup(backup.path());
    LogCapture log;
    Veldrane facade;
    facade.setLogCallback(&LogCapture::callback, &log);
    // Removed before the load, because that is the step which logs lines while a callback is set.
    facade.setLogCallback(nullptr, nullptr);
    ASSERT_TRUE(facade.loadBackup(backup.path()));
    EXPECT_TRUE(log.lines.isEmpty());
}

// Hosts may call the variants directly, so they refuse an output folder that is the backup
// folder, however it is spelled, and an empty one, before anything is touched.
TEST(Facade, OutputFolderThatIsTheBackupFolderIsRefused)
{
    QTemporaryDir root;
    const QString backupPath = QDir(root.path()).absoluteFilePath(QStringLiteral("backup"));
    writePlainBackup(backupPath);
    const QString link = QDir(root.path()).absoluteFilePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(backupPath, link));
    LogCapture log;
    std::unique_ptr<Logger> logger(log.makeLogger());
    // The backup gets a bare pointer to the logger, so it is declared after it and destroyed
    // first.
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(backupPath, logger.get()));
    ASSERT_TRUE(backup);
    // Taken after loading and before the first refused call, so a difference at the end can only
    // come from those calls.
    const FolderSnapshot before = FolderSnapshot::take(backupPath);
    // As text, the last three differ from the backup path. "sub" is not created here, so that
    // spelling must be refused without such a folder existing.
    const QString spellings[] = {backupPath, backupPath + QStringLiteral("/"),
                                 QDir(root.path()).absoluteFilePath(QStringLiteral("backup/sub/..")), link};
    for (const QString &out : spellings) {
        log.lines.clear();
        QString written;
        EXPECT_FALSE(backup->decryptTo(out, nullptr)) << out.toStdString();
        EXPECT_FALSE(backup->decryptFile(QStringLiteral("abc"), out, written)) << out.toStdString();
        // One line from each of the two calls. The path is the caller's spelling made absolute,
        // with links not resolved, so for the link the message names the link and not its target.
        EXPECT_EQ(log.count(QStringLiteral("output folder is the backup folder: %1")
                               .arg(QFileInfo(out).absoluteFilePath())),
                  2)
            << log.joined().toStdString();
    }
    log.lines.clear();
    QString written;
    EXPECT_FALSE(backup->decryptTo(QString(), nullptr));
    EXPECT_FALSE(backup->decryptFile(QStringLiteral("abc"), QString(), written));
    EXPECT_EQ(log.count(QStringLiteral("no output folder")), 2);
    // The link and the other spellings all lead to this folder, so anything a call had written
    // through them would show here.
    EXPECT_EQ(FolderSnapshot::take(backupPath), before);
}

} // namespace
