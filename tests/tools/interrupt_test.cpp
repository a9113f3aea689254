// Ctrl-C during a whole-backup decryption: the run stops after the current file, the closing
// copies are made, no partial file is left and the exit code is 130.
#include "cli_support.h"

#include "mbdbwriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

using namespace clitest;

namespace {

TEST(Interrupt, SigintStopsAfterTheCurrentFileWithClosingCopies)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kFiles = 800;
    constexpr int kSize = 128 * 1024;
    vtest::MbdbBackupSpec params;
    for (int i = 0; i < kFiles; ++i) {
        vtest::MbdbItem item;
        item.record.path = QStringLiteral("Media/file-%1.bin").arg(i);
        item.record.protectionClass = 3;
        item.content = QByteArray(kSize, static_cast<char>(i));
        params.items.append(item);
    }
    const QString backup = dir.filePath(QStringLiteral("backup"));
    const vtest::WrittenMbdbBackup written = vtest::writeMbdbBackup(backup, params);
    const QString out = dir.filePath(QStringLiteral("out"));

    QProcess process;
    process.setProcessEnvironment(environment(params.password, true));
    process.start(QStringLiteral(VELDRANE_CLI), {QStringLiteral("decrypt"), backup, out});
    ASSERT_TRUE(process.waitForStarted(10000));
    process.closeWriteChannel();
    QByteArray err;
    while (!err.contains("veldrane: progress:") && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    ASSERT_EQ(process.state(), QProcess::Running) << "finished before it could be interrupted";
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    err += process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130) << err.constData();
    EXPECT_TRUE(err.contains("interrupted after")) << err.constData();

    for (const char *name : {"Status.plist", "Info.plist", "Manifest.plist", "Manifest.mbdb"})
        EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(QLatin1String(name)))) << name;
    int present = 0;
    for (const QString &id : written.fileIDs) {
        const QFileInfo file(QDir(out).filePath(id));
        if (!file.exists())
            continue;
        ++present;
        EXPECT_EQ(file.size(), kSize) << "partial file " << id.toStdString();
    }
    EXPECT_GT(present, 0);
    EXPECT_LT(present, kFiles);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), present + 4) << "nothing else written";
}

} // namespace
