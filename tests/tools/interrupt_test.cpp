// SPDX-License-Identifier: Apache-2.0
// Ctrl-C during a whole-backup decryption: the run stops after the current file, the closing
// copies are made, no partial file is left and the exit code is 130.
#include "cli_support.h"

#include "mbdbwriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace clitest;

namespace {

// Reads what is in the pipe now, waiting for at least one byte; false at the end of the pipe.
bool readSome(int fd, QByteArray &into)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<int>(n));
        return true;
    }
}

// The run is held by its standard error, a pipe of one page that the test drains only when it
// chooses. The backup holds some files, then far more records whose stored files are missing
// (each failure is a line on standard error) than one page of lines, then more files. Once the
// first failure line has been read, the run cannot reach the files after the failures until the
// test reads again, so the signal always lands inside the failures, and exactly the files before
// them are written: no timing is assumed.
TEST(Interrupt, SigintStopsAfterTheCurrentFileWithClosingCopies)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kBefore = 12;
    constexpr int kMissing = 600;
    constexpr int kAfter = 12;
    constexpr int kSize = 64 * 1024;
    vtest::MbdbBackupSpec params;
    for (int i = 0; i < kBefore + kMissing + kAfter; ++i) {
        vtest::MbdbItem item;
        item.record.path = QStringLiteral("Media/file-%1.bin").arg(i);
        item.record.protectionClass = 3;
        item.content = QByteArray(kSize, static_cast<char>(i));
        // What a backup cut short leaves: records whose stored files never arrived.
        item.storeFile = i < kBefore || i >= kBefore + kMissing;
        params.items.append(item);
    }
    const QString backup = dir.filePath(QStringLiteral("backup"));
    const vtest::WrittenMbdbBackup written = vtest::writeMbdbBackup(backup, params);
    const QString out = dir.filePath(QStringLiteral("out"));

    int errPipe[2];
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    // One page: a page of failure lines is far less than the failures write.
    ASSERT_GE(::fcntl(errPipe[1], F_SETPIPE_SZ, 4096), 4096);
    ASSERT_LE(::fcntl(errPipe[1], F_GETPIPE_SZ), 4096);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, devNull, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, devNull, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    const QByteArray program = QByteArrayLiteral(VELDRANE_CLI);
    const QByteArray backupArg = QFile::encodeName(backup);
    const QByteArray outArg = QFile::encodeName(out);
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>("decrypt"),
                    const_cast<char *>(backupArg.constData()), const_cast<char *>(outArg.constData()),
                    nullptr};
    QVector<QByteArray> envBytes;
    for (const QString &entry : environment(params.password, true).toStringList())
        envBytes.append(entry.toLocal8Bit());
    QVector<char *> envp;
    for (QByteArray &entry : envBytes)
        envp.append(entry.data());
    envp.append(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    ::close(devNull);
    ASSERT_EQ(spawned, 0);

    // The first failure line: the run is inside the decryption, where Ctrl-C stops it cleanly.
    QByteArray err;
    bool open = true;
    while (open && !err.contains("could not write"))
        open = readSome(errPipe[0], err);
    if (open)
        ::kill(pid, SIGINT);
    while (open)
        open = readSome(errPipe[0], err);
    ::close(errPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(err.contains("could not write")) << err.constData();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 130) << err.constData();
    EXPECT_TRUE(err.contains("interrupted after")) << err.constData();

    for (const char *name : {"Status.plist", "Info.plist", "Manifest.plist", "Manifest.mbdb"})
        EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(QLatin1String(name)))) << name;
    for (int i = 0; i < written.fileIDs.size(); ++i) {
        const QFileInfo file(QDir(out).filePath(written.fileIDs[i]));
        if (i < kBefore) {
            EXPECT_TRUE(file.exists()) << i;
            EXPECT_EQ(file.size(), kSize) << "partial file " << i;
        } else {
            EXPECT_FALSE(file.exists()) << "written past the stop: " << i;
        }
    }
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), kBefore + 4) << "nothing else written";
}

} // namespace
