// SPDX-License-Identifier: Apache-2.0
// No plain copy of an encrypted Manifest.db is left on disk when veldrane is killed: SIGKILL
// during the unlock and in the middle of a list (its output held by a pipe that is never read
// past the first record) leaves nothing in the TMPDIR the process was given.
#include "cli_support.h"

#include "manifestdbwriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Everything below folder, hidden entries included.
QStringList everythingBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Starts veldrane with args, TMPDIR and the password, reads the chosen stream (1 or 2) until a
// line holding marker has come, then kills the process with SIGKILL. The other stream goes to
// /dev/null. False when the marker never came (the process ended first).
bool killWhenSeen(const QStringList &args, const QString &tmp, const QString &password, int stream,
                  const QByteArray &marker)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::vector<std::string> argStrings{"veldrane"};
    for (const QString &arg : args)
        argStrings.push_back(arg.toStdString());
    const std::string tmpEnv = "TMPDIR=" + tmp.toStdString();
    const std::string passwordEnv = "VELDRANE_PASSWORD=" + password.toStdString();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(fds[1], stream);
        dup2(null, stream == 1 ? 2 : 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        for (std::string &arg : argStrings)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        char *envp[] = {const_cast<char *>(tmpEnv.c_str()), const_cast<char *>(passwordEnv.c_str()), nullptr};
        execve(VELDRANE_CLI, argv.data(), envp);
        _exit(127);
    }
    close(fds[1]);
    QByteArray line;
    bool seen = false;
    char c;
    // One byte at a time, so that nothing past the marker's line is taken from the pipe.
    while (!seen && read(fds[0], &c, 1) == 1) {
        if (c != '\n') {
            line.append(c);
            continue;
        }
        seen = line.contains(marker);
        line.clear();
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    return seen && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(NoPlaintextLeft, SigkillDuringTheUnlockOrInTheMiddleOfAListLeavesNothingInTmpdir)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    vtest::Backup30Spec params;
    // Enough records that the list's lines overrun the pipe: the program is still listing when
    // the first line has been read.
    for (int i = 0; i < 3000; ++i) {
        vtest::BackupFile file;
        file.domain = QStringLiteral("HomeDomain");
        file.relativePath = QStringLiteral("Library/Messages/Attachments/%1/IMG_%2.HEIC").arg(i % 40).arg(i, 4, 10, QLatin1Char('0'));
        file.content = "x";
        file.writeStored = false;
        params.files.append(file);
    }
    const QString folder = dir.filePath(QStringLiteral("backup"));
    const vtest::Backup30 written = vtest::writeBackup30(folder, params);
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));

    ASSERT_TRUE(killWhenSeen({QStringLiteral("list"), folder}, tmp, params.password, 1,
                             written.fileIDs.first().toLatin1()));
    EXPECT_EQ(everythingBelow(tmp), QStringList()) << "after SIGKILL in the middle of list";

    ASSERT_TRUE(killWhenSeen({QStringLiteral("list"), folder}, tmp, params.password, 2, "unlocking"));
    EXPECT_EQ(everythingBelow(tmp), QStringList()) << "after SIGKILL at the unlock";
}

// The temporary folder takes no decrypted database, so an unwritable one does not stop an
// encrypted backup; only a plain database with a pending write-ahead log needs it, and then the
// host says so instead of calling the backup damaged.
TEST(NoPlaintextLeft, AnUnwritableTmpdirIsReportedAsSuch)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Root writes into any folder, but not into a read-only file system.
    if (geteuid() != 0) {
        if (qgetenv("CI") == "true")
            FAIL() << "CI=true and not root: cannot mount";
        GTEST_SKIP() << "needs root to mount";
    }
    const QString tmp = dir.filePath(QStringLiteral("read-only-tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    const QByteArray target = QFile::encodeName(tmp);
    ASSERT_EQ(::mount("tmpfs", target.constData(), "tmpfs", MS_RDONLY, "size=1m"), 0) << "mount a read-only tmpfs";
    struct Unmount {
        QByteArray target;
        ~Unmount() { ::umount2(target.constData(), MNT_DETACH); }
    } unmount{target};
    QProcessEnvironment env = clitest::environment(QStringLiteral("pass"), true);
    env.insert(QStringLiteral("TMPDIR"), tmp);

    vtest::Backup30Spec encrypted;
    vtest::BackupFile note;
    note.domain = QStringLiteral("HomeDomain");
    note.relativePath = QStringLiteral("Library/Notes/notes.txt");
    note.content = "a note";
    encrypted.files.append(note);
    encrypted.files.append(note);
    encrypted.files[1].relativePath = QStringLiteral("Library/Notes/other.txt");
    const QString encryptedFolder = dir.filePath(QStringLiteral("encrypted"));
    vtest::writeBackup30(encryptedFolder, encrypted);
    const clitest::Result listed = clitest::run({QStringLiteral("list"), encryptedFolder}, env);
    EXPECT_EQ(listed.exitCode, 0) << listed.err.constData();
    EXPECT_TRUE(listed.out.contains("Library/Notes/notes.txt")) << listed.out.constData();

    vtest::Backup30Spec pending = encrypted;
    pending.encrypted = false;
    pending.files[1].pending = true;
    const QString pendingFolder = dir.filePath(QStringLiteral("pending"));
    vtest::writeBackup30(pendingFolder, pending);
    ASSERT_TRUE(QFileInfo(pendingFolder + QStringLiteral("/Manifest.db-wal")).size() > 0);
    const clitest::Result refused = clitest::run({QStringLiteral("list"), pendingFolder}, env);
    EXPECT_EQ(refused.exitCode, 2) << refused.err.constData();
    EXPECT_TRUE(refused.err.contains("could not be made in the temporary folder")) << refused.err.constData();
    EXPECT_FALSE(refused.err.contains("damaged")) << refused.err.constData();
}

} // namespace
