// SPDX-License-Identifier: Apache-2.0
// Faults on disk, for real: an output file system that fills up part way (a small tmpfs), a
// read-only backup on a read-only bind mount opened by an unprivileged user, and a stored file
// that disappears between load and decryption. The mounting cases need root; they skip without
// it, except under CI=true, where a case that cannot set itself up fails.
#include "../robustness/harness.h"

#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"

#include "veldrane.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// Creates real disk faults around the library and checks that each one stays contained: no
// half-written output, a log line for what failed, and an unchanged backup. Test data travels as a
// Pristine, whose outputOf maps a file ID to its output path and whose plain maps that path to the
// expected bytes; the tests go back from path to ID to search the log. Log lines reach a
// QStringList through a callback. The read-only case starts a copy of this same program as another
// user, and the child test takes its folders and password from environment variables.
bool underCi()
{
    return qgetenv("CI") == "true";
}

// Skips (or fails under CI) when the case cannot run as root.
#define REQUIRE_ROOT()                                                                                       \
    do {                                                                                                     \
        if (geteuid() != 0) {                                                                                \
            if (underCi())                                                                                   \
                FAIL() << "CI=true and not root: cannot mount";                                              \
            GTEST_SKIP() << "needs root to mount";                                                           \
        }                                                                                                    \
    } while (0)

// A mount that is detached again when the case ends.
struct Mount {
    // Kept as encoded bytes because mount and umount2 both take a C string, and the detaching call
    // must name the same path as the mounting one.
    QByteArray target;
    // Set only after a mount has succeeded, so a case that leaves early through a skip or a
    // failure does not detach something it never mounted.
    bool mounted = false;
    ~Mount()
    {
        // MNT_DETACH takes the mount out of the tree even while a file on it is still open, so the
        // temporary folder around it can be removed afterwards.
        if (mounted)
            ::umount2(target.constData(), MNT_DETACH);
    }
};

// Mounts or fails the case (also outside CI: root that cannot mount is a broken set-up).
#define MOUNT_OR_FAIL(call, what)                                                                            \
    do {                                                                                                     \
        if ((call) != 0) {                                                                                   \
            if (underCi())                                                                                   \
                FAIL() << "cannot " << what << ": " << strerror(errno);                                      \
            GTEST_SKIP() << "cannot " << what << ": " << strerror(errno);                                    \
        }                                                                                                    \
    } while (0)

QByteArray filler(int size, char seed)
{
    QByteArray bytes(size, '\0');
    // The shift changes the pattern from one 512-byte block to the next, so a lost or swapped
    // block shows in a comparison. Without it the bytes would repeat every 256: byte 512 would
    // equal byte 0, whereas here it is seed + 1, as 512 * 7 is a multiple of 256.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + (i >> 9));
    return bytes;
}

// Keys are paths relative to the folder, in the same form as the keys of Pristine::plain, so the
// two maps can be compared directly. Hidden files are included, so that a leftover with a leading
// dot is seen too; empty folders are not.
QMap<QString, QByteArray> readOutput(const QString &folder)
{
    QMap<QString, QByteArray> tree;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(root.relativeFilePath(path), readWhole(path));
    }
    return tree;
}

// userData is the QStringList given to setLogCallback. The tests declare that list before the
// Veldrane object, so it is destroyed after it and the pointer stays good for as long as the
// object can log.
void collect(const char *message, void *userData)
{
    static_cast<QStringList *>(userData)->append(QString::fromUtf8(message));
}

// Five stored files of 700 KiB do not all fit on a 3 MiB file system.
Pristine largeBackup(Layout layout, const QString &folder)
{
    // Both maps are filled by the branch of the layout: outputOf from file ID to relative path,
    // plain from the same path to the content. They must agree on the path, because the tests look
    // up the ID with outputOf.key().
    QMap<QString, QString> outputOf;
    QMap<QString, QByteArray> plain;
    QString password;
    if (layout == Layout::V24) {
        vtest::MbdbBackupSpec params;
        password = params.password;
        for (int i = 0; i < 5; ++i) {
            vtest::MbdbItem item;
            item.record.path = QStringLiteral("Media/big%1.bin").arg(i);
            item.record.protectionClass = 3;
            // One file is 716,800 bytes, so four take 2,867,200 of the 3,145,728 bytes available
            // and a fifth no longer fits. The seed differs per file, so content stored under the
            // wrong name does not compare equal.
            item.content = filler(700 * 1024, char('a' + i));
            params.items.append(item);
        }
        const vtest::WrittenMbdbBackup w = vtest::writeMbdbBackup(folder, params);
        // Pairs by index: fileIDs has to be in the order in which the items were appended. In this
        // layout the file ID is itself the output path.
        for (int i = 0; i < w.fileIDs.size(); ++i) {
            outputOf.insert(w.fileIDs[i], w.fileIDs[i]);
            plain.insert(w.fileIDs[i], params.items[i].content);
        }
    } else if (layout == Layout::V30) {
        vtest::Backup30Spec params;
        password = params.password;
        params.journal = vtest::Journal::Delete;
        for (int i = 0; i < 5; ++i) {
            vtest::BackupFile file;
            file.relativePath = QStringLiteral("Media/big%1.bin").arg(i);
            file.content = filler(700 * 1024, char('a' + i));
            params.files.append(file);
        }
        const vtest::Backup30 w = vtest::writeBackup30(folder, params);
        for (int i = 0; i < w.fileIDs.size(); ++i) {
            // Here a file lies in a subfolder named after the first two characters of its ID, so
            // an ID starting with "ab" gives "ab/ab...".
            const QString rel = w.fileIDs[i].left(2) + QLatin1Char('/') + w.fileIDs[i];
            outputOf.insert(w.fileIDs[i], rel);
            plain.insert(rel, params.files[i].content);
        }
    } else {
        // Takes every layout other than V24 and V30, which for the suite below means V10.
        vtest::LegacyOptions opts;
        password = opts.password;
        for (int i = 0; i < 5; ++i) {
            vtest::LegacyFile file;
            file.path = QStringLiteral("Media/big%1.bin").arg(i);
            file.content = filler(700 * 1024, char('a' + i));
            opts.files.append(file);
        }
        const vtest::LegacyWritten w = vtest::writeLegacyBackup(folder, opts);
        for (int i = 0; i < w.files.size(); ++i) {
            // The name on disk comes from the stem while the log is searched for the file ID, so
            // outputOf is needed here to get from one to the other.
            const QString rel = w.files[i].stem + QStringLiteral(".mddata");
            outputOf.insert(w.files[i].fileID, rel);
            plain.insert(rel, opts.files[i].content);
        }
    }
    return describe(folder, password, outputOf, plain);
}

// Lets every record through and, after the last one, fills the output file system to the last
// page, so that the closing copies that follow find no space.
class FillBeforeClosingCopies : public DecryptProgress {
public:
    // records has to be the number of advance() calls expected, or the filling starts too early or
    // not at all. In the initialiser the outer name is the member and the inner one the parameter.
    FillBeforeClosingCopies(int records, const QString &filler) : remaining(records), filler(filler) {}
    void setTotal(qint64) override {}
    bool advance(qint64) override
    {
        // True exactly once: with five records, on the fifth call. Earlier calls leave the disk
        // alone, so the records compete only with each other for space.
        if (--remaining == 0) {
            QFile file(filler);
            if (file.open(QIODevice::WriteOnly)) {
                const QByteArray chunk(4096, 'f');
                // The flush is what finds the full disk: QFile buffers, so write() alone can
                // succeed for bytes that never reach the file system. The loop ends at the first
                // chunk that cannot be stored.
                while (file.write(chunk) == chunk.size() && file.flush())
                    ++pages;
            }
        }
        return true;
    }
    // Chunks that were stored. The test requires more than zero, which shows that there was still
    // room for the filler to take.
    int pages = 0;

private:
    int remaining;
    QString filler;
};

class DiskFaultLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(DiskFaultLayouts, FullOutputFileSystemLeavesNoTruncatedFile)
{
    // Has to stand in the test body itself, since the skip and the failure inside the macro return
    // from the function they are in.
    REQUIRE_ROOT();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The backup is written outside the folder that becomes the tmpfs, so the size limit applies
    // to the output alone.
    const Pristine p = largeBackup(GetParam(), dir.path() + QStringLiteral("/backup"));
    const QString out = dir.path() + QStringLiteral("/small");
    ASSERT_TRUE(QDir().mkpath(out));
    // Declared after dir and therefore destroyed before it: the tmpfs is detached first, then the
    // temporary folder is deleted.
    Mount mount{QFile::encodeName(out)};
    MOUNT_OR_FAIL(::mount("tmpfs", mount.target.constData(), "tmpfs", 0, "size=3m"), "mount a tmpfs");
    mount.mounted = true;
    const FolderSnapshot before = FolderSnapshot::take(p.folder);

    QStringList log;
    bool decrypted = false;
    {
        Veldrane veldrane;
        veldrane.setLogCallback(&collect, &log);
        ASSERT_TRUE(veldrane.loadBackup(p.folder));
        ASSERT_TRUE(veldrane.unlock(p.password));
        // One advance() is counted per expected file, five here. The filler lies on the tmpfs
        // itself, so it uses up the same space as the output.
        FillBeforeClosingCopies progress(p.plain.size(), out + QStringLiteral("/filler"));
        decrypted = veldrane.decryptTo(out, &progress);
        EXPECT_GT(progress.pages, 0);
    }
    QMap<QString, QByteArray> written = readOutput(out);
    // The filler belongs to the test; without it the map holds only what the library wrote.
    written.remove(QStringLiteral("filler"));
    int whole = 0;
    // An expected file has two permitted outcomes: present with exactly its content, or absent
    // with its ID in the log. A shortened file fails the comparison.
    for (auto it = p.plain.cbegin(); it != p.plain.cend(); ++it) {
        if (written.contains(it.key())) {
            EXPECT_EQ(written.value(it.key()), it.value())
                << "truncated output kept: " << qPrintable(it.key());
            ++whole;
            continue;
        }
        const QString id = p.outputOf.key(it.key());
        bool reported = false;
        for (const QString &line : log)
            reported = reported || line.contains(id);
        EXPECT_TRUE(reported) << "failed file not reported: " << qPrintable(id) << "\n"
                              << qPrintable(log.join(QLatin1Char('\n')));
    }
    // The file system fills part way: some files are written, some fail.
    EXPECT_GT(whole, 0);
    // Together with the check before, this asks for one to four whole files out of five. All or
    // none would mean that the disk did not fill up part way, and the loop above would have shown
    // little.
    EXPECT_LT(whole, p.plain.size());
    // Single files that fail do not make the whole run fail; the log is where they show.
    EXPECT_TRUE(decrypted);
    // The closing copies found the file system full: none is left behind, each one is logged.
    for (const char *name : {"Status.plist", "Info.plist", "Manifest.plist", "Manifest.mbdb"}) {
        const QString n = QLatin1String(name);
        // The layouts do not share one set of these files, so only those the backup has are
        // expected in the log.
        if (!QFileInfo::exists(p.folder + QLatin1Char('/') + n))
            continue;
        EXPECT_FALSE(written.contains(n)) << "closing copy on a full file system: " << name;
        // contains() on a list compares whole entries, so the line has to be exactly this, for
        // example "file Info.plist copy fail".
        EXPECT_TRUE(log.contains(QStringLiteral("file %1 copy fail").arg(n))) << name;
    }
    // Concerns files in subfolders: each must be an expected output or end in .mdinfo. Names at
    // the top level pass here.
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        EXPECT_TRUE(p.plain.contains(it.key()) || !it.key().contains(QLatin1Char('/')) ||
                    it.key().endsWith(QLatin1String(".mdinfo")))
            << "stray output " << qPrintable(it.key());
    }
    // The source folder has to look the same after a run that met errors as it did before.
    EXPECT_TRUE(FolderSnapshot::take(p.folder) == before);
}

TEST_P(DiskFaultLayouts, StoredFileThatDisappearsFailsAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Pristine p = writePristine(GetParam(), dir.path() + QStringLiteral("/backup"));
    const QString out = dir.path() + QStringLiteral("/out");
    QStringList log;
    Veldrane veldrane;
    veldrane.setLogCallback(&collect, &log);
    ASSERT_TRUE(veldrane.loadBackup(p.folder));
    ASSERT_TRUE(veldrane.unlock(p.password));
    // The map is sorted, so this is the smallest path and the same file on each run over the same
    // data. plain must not be empty.
    const QString gone = p.plain.firstKey();
    const QString goneID = p.outputOf.key(gone);
    // Removed only after load and unlock, so the library already knows the record and meets the
    // gap when it reads the content. The path works for the backup as well because the output
    // mirrors its layout.
    ASSERT_TRUE(QFile::remove(p.folder + QLatin1Char('/') + gone));
    EXPECT_TRUE(veldrane.decryptTo(out, nullptr));
    const QMap<QString, QByteArray> written = readOutput(out);
    EXPECT_FALSE(written.contains(gone));
    for (auto it = p.plain.cbegin(); it != p.plain.cend(); ++it) {
        if (it.key() != gone) {
            EXPECT_EQ(written.value(it.key()), it.value()) << qPrintable(it.key());
        }
    }
    // ID and ending must be in the same line; a "copy fail" about another file does not count.
    bool reported = false;
    for (const QString &line : log)
        reported = reported || (line.contains(goneID) && line.endsWith(QLatin1String("copy fail")));
    EXPECT_TRUE(reported) << qPrintable(log.join(QLatin1Char('\n')));
    // The single-file call meets the same gap and answers with an empty result.
    EXPECT_TRUE(veldrane.decryptFile(dir.path() + QStringLiteral("/single"), goneID).isEmpty());
}

// The unprivileged half of the read-only case: run by the parent through setpriv as nobody, with
// the folders in the environment; fails when anything cannot be loaded, unlocked or decrypted.
TEST(DiskFaultChild, DecryptAsGivenUser)
{
    // Unset in an ordinary run of the whole program, where the case skips. Only the parent test
    // sets it.
    const QString backup = qEnvironmentVariable("VELDRANE_RO_BACKUP");
    if (backup.isEmpty())
        GTEST_SKIP() << "run by DiskFaultLayouts.WriteProtectedBackupOnABindMountForNobody";
    QStringList log;
    Veldrane veldrane;
    veldrane.setLogCallback(&collect, &log);
    ASSERT_TRUE(veldrane.loadBackup(backup)) << qPrintable(log.join(QLatin1Char('\n')));
    ASSERT_TRUE(veldrane.unlock(qEnvironmentVariable("VELDRANE_RO_PASSWORD")));
    ASSERT_TRUE(veldrane.decryptTo(qEnvironmentVariable("VELDRANE_RO_OUT"), nullptr))
        << qPrintable(log.join(QLatin1Char('\n')));
    // Stricter than the return value: decryptTo can succeed although single files failed, so any
    // line with "fail" in it counts here.
    EXPECT_TRUE(log.filter(QStringLiteral("fail")).isEmpty()) << qPrintable(log.join(QLatin1Char('\n')));
}

// Files become 0444 and folders 0555: a folder keeps its execute bit, without which another user
// could not reach what is in it. An assertion that fails here ends this helper, not the test
// calling it.
void makeReadOnly(const QString &folder)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QStringList dirs;
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).isDir())
            dirs << path;
        else
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    }
    dirs << folder;
    for (const QString &d : dirs)
        ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), 0555), 0);
}

TEST_P(DiskFaultLayouts, WriteProtectedBackupOnABindMountForNobody)
{
    REQUIRE_ROOT();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // QTemporaryDir makes its folder accessible to the owner only; nobody has to pass through it
    // to reach the backup, the program and the output.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const Pristine p = writePristine(GetParam(), dir.path() + QStringLiteral("/backup"));
    // The writable run, as the reference.
    const QString reference = dir.path() + QStringLiteral("/reference");
    {
        Veldrane veldrane;
        ASSERT_TRUE(veldrane.loadBackup(p.folder));
        ASSERT_TRUE(veldrane.unlock(p.password));
        ASSERT_TRUE(veldrane.decryptTo(reference, nullptr));
    }
    // Comes after the reference run, which works on the writable folder.
    makeReadOnly(p.folder);
    const QString view = dir.path() + QStringLiteral("/view");
    ASSERT_TRUE(QDir().mkpath(view));
    Mount mount{QFile::encodeName(view)};
    MOUNT_OR_FAIL(
        ::mount(QFile::encodeName(p.folder).constData(), mount.target.constData(), nullptr, MS_BIND, nullptr),
        "bind-mount the backup");
    // Set before the remount, so the bind mount is detached even when the next step fails.
    mount.mounted = true;
    // A second call is needed because Linux ignores MS_RDONLY when a bind mount is first made; the
    // remount applies it to this mount.
    MOUNT_OR_FAIL(
        ::mount(nullptr, mount.target.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
        "make the bind mount read-only");
    const FolderSnapshot before = FolderSnapshot::take(view);

    // nobody gets a copy of this program, a folder to write into and a temporary folder.
    const QString exe = dir.path() + QStringLiteral("/test_program");
    // The build folder may be closed to nobody, so the running program is copied to where the
    // child can reach and execute it.
    ASSERT_TRUE(QFile::copy(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), exe));
    ASSERT_EQ(::chmod(QFile::encodeName(exe).constData(), 0755), 0);
    const QString out = dir.path() + QStringLiteral("/out");
    const QString tmp = dir.path() + QStringLiteral("/tmp");
    for (const QString &d : {out, tmp}) {
        ASSERT_TRUE(QDir().mkpath(d));
        // The child writes as this user and group, so it must own both folders; they were created
        // by root.
        ASSERT_EQ(::chown(QFile::encodeName(d).constData(), 65534, 65534), 0);
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELDRANE_RO_BACKUP"), view);
    env.insert(QStringLiteral("VELDRANE_RO_OUT"), out);
    env.insert(QStringLiteral("VELDRANE_RO_PASSWORD"), p.password);
    // Sends temporary files to a folder of their own, which is checked for leftovers at the end.
    env.insert(QStringLiteral("TMPDIR"), tmp);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(tmp);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The options up to exe are for setpriv, the last one is for the test program. The filter
    // selects only the child test, so the child does not start this case again.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                 QStringLiteral("--clear-groups"), exe,
                 QStringLiteral("--gtest_filter=DiskFaultChild.*")});
    // Waits up to two minutes. It is also false when setpriv could not be started.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray childLog = child.readAll();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << childLog.constData();
    EXPECT_EQ(child.exitCode(), 0) << childLog.constData();
    // The exit code is not enough: a skipped test also ends with 0, but then no test is counted as
    // passed.
    EXPECT_TRUE(childLog.contains("[  PASSED  ] 1 test")) << childLog.constData();

    // Same paths and same bytes as the writable run, so write protection made no difference to the
    // result.
    EXPECT_EQ(readOutput(out), readOutput(reference));
    EXPECT_TRUE(FolderSnapshot::take(view) == before);
    EXPECT_TRUE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // Let the temporary folder be removed.
    ::chmod(QFile::encodeName(p.folder).constData(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DiskFaultLayouts, ::testing::Values(Layout::V10, Layout::V24, Layout::V30),
                         [](const ::testing::TestParamInfo<Layout> &info) {
                             // The name becomes part of the test name, so it has to be unique per
                             // layout and use only characters that GoogleTest accepts there.
                             return std::string(layoutName(info.param));
                         });

} // namespace
