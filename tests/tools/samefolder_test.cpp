// SPDX-License-Identifier: Apache-2.0
// The backup folder under another name: a bind mount of it, another spelling of it on a
// case-insensitive file system (exFAT through FUSE, where each spelling has its own inode), and an
// export whose record names lead into it. Every run is refused by the library and by the host,
// and the backup's tree (names, types, modes, sizes, times, contents) is the same afterwards. The
// mounting cases need root; they skip without it, except under CI=true, where a case that cannot
// set itself up fails.
#include "cli_support.h"

#include "foldersnapshot.h"
#include "logcapture.h"

#include "veldrane.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace clitest;

namespace {

bool underCi()
{
    return qgetenv("CI") == "true";
}

#define SKIP_OR_FAIL(why)                                                                                    \
    do {                                                                                                     \
        if (underCi())                                                                                       \
            FAIL() << "CI=true and the case cannot set itself up: " << (why);                              \
        GTEST_SKIP() << (why);                                                                               \
    } while (0)

const Layout kLayouts[] = {Layout::Legacy, Layout::Mbdb, Layout::ManifestDb};

// Runs a program of the system; its output when it fails.
bool system(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return ok;
}

// Every refusal of one backup reached under another name: the library's whole-backup and
// single-file decryption, and the host's decrypt and extract, into the other name and below it.
void expectRefusedEverywhere(const WrittenBackup &written, const QString &loadedAs, const QString &other)
{
    const FolderSnapshot before = FolderSnapshot::take(loadedAs);
    Veldrane facade;
    LogCapture log;
    facade.setLogCallback(&LogCapture::callback, &log);
    ASSERT_TRUE(facade.loadBackup(loadedAs));
    ASSERT_TRUE(facade.unlock(written.password));
    const QString below = QDir(other).filePath(QStringLiteral("out/deeper"));
    EXPECT_TRUE(facade.isInBackup(other));
    EXPECT_TRUE(facade.isInBackup(below));
    EXPECT_TRUE(facade.isInBackup(QDir(other).filePath(written.decryptedName(written.files[0]))));
    EXPECT_FALSE(facade.isInBackup(QFileInfo(loadedAs).path()));

    EXPECT_FALSE(facade.decryptTo(other, nullptr));
    EXPECT_EQ(log.count(QStringLiteral("output folder is the backup folder: %1")
                            .arg(QFileInfo(other).absoluteFilePath())),
              1)
        << log.joined().toStdString();
    EXPECT_FALSE(facade.decryptTo(below, nullptr));
    EXPECT_TRUE(facade.decryptFile(other, written.files[0].fileID).isEmpty());
    EXPECT_TRUE(facade.decryptFile(below, written.files[0].fileID).isEmpty());
    EXPECT_EQ(log.lines.filter(QStringLiteral("output folder is inside the backup folder: ")).size(), 2)
        << log.joined().toStdString();

    const Result decrypt = runWith(written.password, {QStringLiteral("decrypt"), loadedAs, other});
    EXPECT_EQ(decrypt.exitCode, 1) << decrypt.err.constData();
    EXPECT_TRUE(decrypt.err.contains("the output folder is the backup folder")) << decrypt.err.constData();
    const Result inside = runWith(written.password, {QStringLiteral("decrypt"), loadedAs, below});
    EXPECT_EQ(inside.exitCode, 1) << inside.err.constData();
    EXPECT_TRUE(inside.err.contains("inside the backup folder")) << inside.err.constData();
    const Result extract =
        runWith(written.password, {QStringLiteral("extract"), loadedAs, other, written.files[0].fileID});
    EXPECT_EQ(extract.exitCode, 1) << extract.err.constData();
    const Result exported = runWith(written.password, {QStringLiteral("export"), loadedAs, below});
    EXPECT_EQ(exported.exitCode, 1) << exported.err.constData();

    const FolderSnapshot after = FolderSnapshot::take(loadedAs);
    EXPECT_TRUE(after == before) << after.differences(before).toStdString();
}

// A bind mount shows the backup folder under a second path with the same device and inode.
TEST(SameFolder, BindMountOfTheBackupIsRefused)
{
    if (geteuid() != 0)
        SKIP_OR_FAIL("needs root to mount");
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(layoutName(layout));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString backup = dir.filePath(QStringLiteral("backup"));
        const QString alias = dir.filePath(QStringLiteral("alias"));
        const WrittenBackup written = writeBackup(layout, backup, true);
        ASSERT_TRUE(QDir().mkpath(alias));
        if (::mount(QFile::encodeName(backup).constData(), QFile::encodeName(alias).constData(), nullptr,
                    MS_BIND, nullptr) != 0)
            SKIP_OR_FAIL(std::string("cannot bind-mount: ") + std::strerror(errno));
        expectRefusedEverywhere(written, backup, alias);
        ::umount2(QFile::encodeName(alias).constData(), MNT_DETACH);
    }
}

// An exFAT image on a loop device, mounted through FUSE; detached again when the case ends.
class ExfatMount {
public:
    ~ExfatMount()
    {
        if (mounted)
            system(QStringLiteral("fusermount"), {QStringLiteral("-u"), point});
        if (!device.isEmpty())
            system(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    }
    // An empty string on success, else what went wrong.
    QString mount(const QString &folder)
    {
        const QString image = QDir(folder).filePath(QStringLiteral("exfat.img"));
        point = QDir(folder).filePath(QStringLiteral("mnt"));
        QString output;
        if (!system(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("64M"), image}, &output))
            return QStringLiteral("truncate: ") + output;
        if (!system(QStringLiteral("mkfs.exfat"), {image}, &output))
            return QStringLiteral("mkfs.exfat (exfatprogs): ") + output;
        if (!system(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &device)) {
            const QString why = device;
            device.clear();
            return QStringLiteral("losetup: ") + why;
        }
        if (!QDir().mkpath(point))
            return QStringLiteral("mkdir ") + point;
        if (!system(QStringLiteral("mount.exfat-fuse"), {device, point}, &output))
            return QStringLiteral("mount.exfat-fuse (exfat-fuse): ") + output;
        mounted = true;
        return QString();
    }
    QString point;

private:
    QString device;
    bool mounted = false;
};

// exFAT is case-insensitive, and through FUSE each spelling of a folder has an inode of its own:
// only the name, compared without case on the same device, tells that they are one folder.
TEST(SameFolder, OtherSpellingOnACaseInsensitiveFileSystemIsRefused)
{
    if (geteuid() != 0)
        SKIP_OR_FAIL("needs root to mount");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ExfatMount exfat;
    const QString problem = exfat.mount(dir.path());
    if (!problem.isEmpty())
        SKIP_OR_FAIL(problem.toStdString());
    const QDir mnt(exfat.point);
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(layoutName(layout));
        const QString name = QStringLiteral("UDID-%1").arg(static_cast<int>(layout));
        const QString backup = mnt.filePath(QStringLiteral("Backups/") + name);
        const WrittenBackup written = writeBackup(layout, backup, true);
        const QString lower = mnt.filePath(QStringLiteral("backups/") + name.toLower());
        ASSERT_TRUE(QFileInfo(lower).isDir()) << "the file system is not case-insensitive";
        expectRefusedEverywhere(written, backup, lower);
        expectRefusedEverywhere(written, backup, mnt.filePath(QStringLiteral("BACKUPS/") + name.toUpper()));

        // A folder beside it on the same file system is not the backup.
        const QString beside = mnt.filePath(QStringLiteral("backups/") + name.toLower() + QStringLiteral("-out"));
        Veldrane facade;
        ASSERT_TRUE(facade.loadBackup(backup));
        ASSERT_TRUE(facade.unlock(written.password));
        EXPECT_FALSE(facade.isInBackup(beside));
        EXPECT_TRUE(facade.decryptTo(beside, nullptr));
        EXPECT_EQ(readAll(QDir(beside).filePath(written.decryptedName(written.files[0]))),
                  written.files[0].content);
    }
}

// A record whose domain is the backup folder's own name (its identifier), exported (or extracted
// by name) into the backup's parent folder, would land inside the backup.
TEST(SameFolder, ExportAndExtractIntoTheParentNeverWriteIntoTheBackup)
{
    const QString identifier = QStringLiteral("00008030-001A2B3C4D5E6F70");
    const QString paths[] = {QStringLiteral("Snapshot/new.txt"), QStringLiteral("Manifest.plist")};
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(layoutName(layout));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QVector<ExpectedFile> extra;
        for (const QString &path : paths)
            extra.append({QString(), identifier, path, QByteArrayLiteral("planted ") + path.toUtf8()});
        const QString backup = dir.filePath(identifier);
        const WrittenBackup written = writeBackup(layout, backup, true, extra);
        const FolderSnapshot before = FolderSnapshot::take(backup);

        const Result result = runWith(written.password, {QStringLiteral("export"), backup, dir.path()});
        EXPECT_EQ(result.exitCode, 4) << result.err.constData();
        EXPECT_EQ(result.err.count("the path would lead into the backup folder"), 2) << result.err.constData();
        // extract by name writes real names as export does.
        const Result extracted = runWith(written.password, {QStringLiteral("extract"), backup, dir.path(),
                                                            QStringLiteral("--domain"), identifier,
                                                            QStringLiteral("--path"), QStringLiteral("**")});
        EXPECT_EQ(extracted.exitCode, 4) << extracted.err.constData();
        EXPECT_EQ(extracted.err.count("the path would lead into the backup folder"), 2) << extracted.err.constData();
        const FolderSnapshot after = FolderSnapshot::take(backup);
        EXPECT_TRUE(after == before) << after.differences(before).toStdString();
        // The other records came out.
        EXPECT_EQ(readAll(dir.filePath(QStringLiteral("HomeDomain/Library/Notes/note.txt"))), "a note\n");
    }
}

} // namespace
