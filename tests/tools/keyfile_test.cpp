// SPDX-License-Identifier: Apache-2.0
// `veldrane key` and --key-file on written backups of each layout: the key file opens the backup
// as the password does, is made owner-only and never replaced, and is refused with the reason
// for another backup or after the password changed.
#include "cli_support.h"

#include "backupwriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace clitest;

namespace {

// Each test gets its own temporary folder holding a freshly written encrypted backup in the layout
// given by GetParam(). Everything a test makes goes below that folder through path(), so names
// need to be unique only within one test.
class KeyFileTest : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against an
        // unusable folder.
        ASSERT_TRUE(dir.isValid());
        backup = writeBackup(GetParam(), path("backup"), true);
    }
    // Only builds a name and creates nothing, which lets a test name a file in a folder that does
    // not exist.
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
    // Writes a key file of backup at name with the password; returns the exit code.
    int writeKey(const QString &folder, const QString &file) const
    {
        // The password is the fixture backup's, whichever folder is passed.
        const Result result = runWith(backup.password, {QStringLiteral("key"), folder, file});
        // A failing run must give a reason on standard error; whether failure was expected is left
        // to the caller, who gets the exit code.
        EXPECT_TRUE(result.exitCode == 0 || !result.err.isEmpty());
        return result.exitCode;
    }

    // Removes the folder and all that the test wrote there when the fixture is destroyed.
    QTemporaryDir dir;
    WrittenBackup backup;
};

TEST_P(KeyFileTest, TheKeyFileOpensTheBackupAsThePasswordDoes)
{
    const QString keyFile = path("backup.key");
    ASSERT_EQ(writeKey(backup.folder, keyFile), 0);
    struct stat status;
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &status), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600, read and write for
    // the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(readAll(keyFile).contains(backup.password.toUtf8()));

    // decrypt needs the unlock in every layout.
    const QStringList list{QStringLiteral("decrypt"), QStringLiteral("--quiet"), backup.folder, path("decrypted")};
    // No password source at all: only the key file.
    const Result byKey = run(list + QStringList{QStringLiteral("--key-file"), keyFile});
    ASSERT_EQ(byKey.exitCode, 0) << byKey.err.constData();
    // The mode is still 0600 here; the same option must warn further down, once the mode is
    // loosened.
    EXPECT_FALSE(byKey.err.contains("warning")) << byKey.err.constData();
    for (const ExpectedFile &file : backup.files) {
        // Only files with content are compared here; the export loop below also compares the empty
        // ones.
        if (!file.content.isEmpty()) {
            EXPECT_EQ(readAll(QDir(path("decrypted")).filePath(backup.decryptedName(file))), file.content);
        }
    }

    const QString out = path("export");
    const Result exported = run({QStringLiteral("export"), QStringLiteral("--key-file"), keyFile, backup.folder, out});
    ASSERT_EQ(exported.exitCode, 0) << exported.err.constData();
    // Export names files by domain and path, so HomeDomain with Library/a.txt is looked up as
    // export/HomeDomain/Library/a.txt.
    for (const ExpectedFile &file : backup.files)
        EXPECT_EQ(readAll(QDir(out).filePath(file.domain + QLatin1Char('/') + file.relativePath)), file.content);

    // Group- or other-readable: it still opens, with a warning.
    ASSERT_TRUE(QFile(keyFile).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // The mode is now 0644. A separate output folder keeps this run apart from the first
    // decryption.
    const Result readable = run({QStringLiteral("decrypt"), QStringLiteral("--key-file"), keyFile, backup.folder,
                                 path("decrypted-again")});
    EXPECT_EQ(readable.exitCode, 0);
    EXPECT_TRUE(readable.err.contains("can be read by group or others")) << readable.err.constData();
}

TEST_P(KeyFileTest, WhereAKeyFileIsNeverWritten)
{
    const QString existing = path("existing.key");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("something else\n");
    file.close();
    const QString link = path("link.key");
    // This target is never created, so the link dangles. Opening the link for writing in the
    // ordinary way would create the target, which the check after the loop would notice.
    const QString linkTarget = path("link-target");
    ASSERT_TRUE(QFile::link(linkTarget, link));

    const struct {
        const char *name;
        QString target;
        const char *says;
    } cases[] = {
        {"an existing file", existing, "already exists"},
        {"a link, even to nothing", link, "already exists"},
        {"inside the backup", QDir(backup.folder).filePath(QStringLiteral("backup.key")), "inside the backup folder"},
        {"in a folder that is missing", path("missing/backup.key"), "cannot be written"},
    };
    // The password is the right one in each case, so only the target differs from a run that
    // succeeds.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = runWith(backup.password, {QStringLiteral("key"), backup.folder, c.target});
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.err.contains(c.says)) << result.err.constData();
    }
    // A refusal must also leave no trace: the old content stays, the link's target is not created,
    // the backup gains no file and the missing folder is not made.
    EXPECT_EQ(readAll(existing), QByteArray("something else\n"));
    EXPECT_FALSE(QFileInfo::exists(linkTarget));
    EXPECT_FALSE(QFileInfo::exists(QDir(backup.folder).filePath(QStringLiteral("backup.key"))));
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
}

TEST_P(KeyFileTest, AKeyOfAnotherBackupOrAnOldPasswordIsRefusedWithItsReason)
{
    const QString keyFile = path("backup.key");
    ASSERT_EQ(writeKey(backup.folder, keyFile), 0);
    // A new backup of the same device (same identifier) made after the password was changed: a
    // new key bag with new salts.
    const WrittenBackup renewed = writeBackup(GetParam(), path("renewed"), true);
    // A backup of another device.
    const WrittenBackup other = writeBackup(GetParam(), path("other"), true);
    // Only the identifier in this backup's info changes. Without this step it would match the key
    // file's backup, and the case would look like a changed password.
    vtest::DeviceInfo device;
    device.uniqueIdentifier = QStringLiteral("00008030-00AAAAAAAAAAAAAA");
    vtest::BackupWriter(other.folder).writeInfo(device);
    const QString notAKey = path("not-a-key");
    QFile file(notAKey);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("veldrane key file 9\n");
    file.close();

    // Exit code 3 goes with a well-formed key file that does not open the given backup, 1 with a
    // file that is no key file or does not exist.
    const struct {
        const char *name;
        QString folder;
        QString key;
        int exitCode;
        const char *says;
    } cases[] = {
        {"password changed", renewed.folder, keyFile, 3, "no longer opens"},
        {"another backup", other.folder, keyFile, 3, "key file of another backup (identifier"},
        {"not a key file", backup.folder, notAKey, 1, "not a veldrane key file"},
        {"no such key file", backup.folder, path("nowhere.key"), 1, "nowhere.key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No password is supplied, so nothing but the key file could open the backup. The cases
        // can share one output name because each is expected to fail.
        const Result result =
            run({QStringLiteral("decrypt"), QStringLiteral("--key-file"), c.key, c.folder, path("never")});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.constData();
        EXPECT_TRUE(result.err.contains(c.says)) << result.err.constData();
    }
    // The key file fits this backup on its own, so the failure expected here comes from giving a
    // password file beside it.
    const Result both = runWith(backup.password, {QStringLiteral("list"), QStringLiteral("--key-file"), keyFile,
                                                  QStringLiteral("--password-file"), notAKey, backup.folder});
    EXPECT_EQ(both.exitCode, 1);

    // Without encryption there is nothing for a key file to unlock, so the command must fail and
    // leave no file behind.
    const WrittenBackup plain = writeBackup(GetParam(), path("plain"), false);
    const Result unencrypted = run({QStringLiteral("key"), plain.folder, path("plain.key")});
    EXPECT_EQ(unencrypted.exitCode, 1);
    EXPECT_TRUE(unencrypted.err.contains("not encrypted")) << unencrypted.err.constData();
    EXPECT_FALSE(QFileInfo::exists(path("plain.key")));
}

// Runs each of the three tests once per layout, nine in all. A new layout is covered only once it
// is added here; appending it keeps the index in the existing test names unchanged.
INSTANTIATE_TEST_SUITE_P(Layouts, KeyFileTest, ::testing::Values(Layout::Legacy, Layout::Mbdb, Layout::ManifestDb));

} // namespace
