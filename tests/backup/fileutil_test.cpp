// SPDX-License-Identifier: Apache-2.0
// Whole-file helpers: what counts as unreadable, checked writes, and copies into an output tree.
#include "backup/fileutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class FileUtil : public ::testing::Test {
protected:
    QString at(const QString &name) const { return QDir(tmp.path()).absoluteFilePath(name); }
    QTemporaryDir tmp;
};

TEST_F(FileUtil, ReadFileGivesNothingForWhatIsNotARegularFile)
{
    put(at("empty"), QByteArray());
    put(at("real"), "content");
    QDir().mkpath(at("folder"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(at("real"), at("link")));
    for (const char *name : {"missing", "empty", "folder", "pipe", "link"})
        EXPECT_TRUE(readFile(at(name)).isEmpty()) << name;
    EXPECT_EQ(readFile(at("real")), QByteArray("content"));
    EXPECT_TRUE(isRegularFile(at("real")));
    EXPECT_FALSE(isRegularFile(at("link")));
    EXPECT_FALSE(isRegularFile(at("pipe")));
}

TEST_F(FileUtil, WriteFileReplacesAndCreatesNoFolder)
{
    put(at("file"), "a much longer old content");
    EXPECT_TRUE(writeFile(at("file"), "new"));
    EXPECT_EQ(readFile(at("file")), QByteArray("new"));
    EXPECT_FALSE(writeFile(at("no/such/folder/file"), "x"));
    EXPECT_FALSE(QFileInfo::exists(at("no")));
}

TEST_F(FileUtil, WriteFileReportsAFullDisk)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    // The bytes fit QFile's buffer, so only the flush can tell that nothing was written.
    EXPECT_FALSE(writeFile(QStringLiteral("/dev/full"), "small"));
}

TEST_F(FileUtil, CopyFileReplacesTargetAndCreatesFolders)
{
    put(at("src"), "payload");
    put(at("out/old"), "something else entirely");
    EXPECT_TRUE(copyFile(at("src"), at("out/old")));
    EXPECT_EQ(readFile(at("out/old")), QByteArray("payload"));
    EXPECT_TRUE(copyFile(at("src"), at("a/b/c/d")));
    EXPECT_EQ(readFile(at("a/b/c/d")), QByteArray("payload"));
    EXPECT_TRUE(copyNamedFile(QDir(tmp.path()), QDir(at("named")), QStringLiteral("a/b/c/d")));
    EXPECT_EQ(readFile(at("named/a/b/c/d")), QByteArray("payload"));
}

TEST_F(FileUtil, FailedCopyLeavesNoTarget)
{
    put(at("target"), "old");
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);
    put(at("secret"), "outside");
    ASSERT_TRUE(QFile::link(at("secret"), at("link")));
    for (const char *source : {"missing", "pipe", "link"}) {
        put(at("target"), "old");
        EXPECT_FALSE(copyFile(at(source), at("target"))) << source;
        EXPECT_FALSE(QFileInfo::exists(at("target"))) << source;
    }
}

TEST_F(FileUtil, CopyOfAReadOnlyFileIsWritableByItsOwner)
{
    put(at("ro"), "locked");
    ASSERT_TRUE(QFile::setPermissions(at("ro"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    ASSERT_TRUE(copyFile(at("ro"), at("copy")));
    EXPECT_TRUE(QFileInfo(at("copy")).permissions() & QFileDevice::WriteOwner);
    QFile copy(at("copy"));
    EXPECT_TRUE(copy.open(QIODevice::ReadWrite));
}

} // namespace

namespace {

// A copy of one named file from folder "src" into folder "out" through cache.
bool copyThrough(FolderCache &cache, const QString &root, const QString &name, qint64 *written = nullptr)
{
    CopyOptions options;
    options.folders = &cache;
    return copyFile(SourceFile(QDir(root + "/src"), name), TargetFile(QDir(root + "/out"), name), nullptr, &options,
                    written);
}

TEST_F(FileUtil, CopyReportsTheSizeItWrote)
{
    for (const QByteArray &bytes : {QByteArray(), QByteArray("seven b"), QByteArray(100000, 'x')}) {
        put(at("src/a/file"), bytes);
        FolderCache cache;
        qint64 written = -1;
        ASSERT_TRUE(copyThrough(cache, tmp.path(), "a/file", &written));
        EXPECT_EQ(written, bytes.size());
        EXPECT_EQ(readFile(at("out/a/file")), bytes);
    }
}

// What a run's cache remembered never leads through a link that takes a folder's place later,
// on either side, and a remembered output folder that is removed is made again.
TEST_F(FileUtil, RememberedFoldersNeverLeadThroughALinkPutInTheirPlace)
{
    put(at("src/ab/one"), "first");
    put(at("src/ab/two"), "second");
    put(at("outside/two"), "outside's own");
    QDir().mkpath(at("elsewhere"));
    FolderCache cache;
    ASSERT_TRUE(copyThrough(cache, tmp.path(), "ab/one"));

    // Both folders swapped for links to other places.
    ASSERT_TRUE(QDir().rename(at("src/ab"), at("src/moved")));
    ASSERT_TRUE(QFile::link(at("outside"), at("src/ab")));
    ASSERT_TRUE(QDir().rename(at("out/ab"), at("out/moved")));
    ASSERT_TRUE(QFile::link(at("elsewhere"), at("out/ab")));
    copyThrough(cache, tmp.path(), "ab/two");
    EXPECT_TRUE(QDir(at("elsewhere")).isEmpty()) << "written through a link in the output";
    EXPECT_NE(readFile(at("out/moved/two")), QByteArray("outside's own")) << "read through a link in the backup";
    // A fresh run's walk refuses both links.
    FolderCache fresh;
    EXPECT_FALSE(copyThrough(fresh, tmp.path(), "ab/two"));
    EXPECT_TRUE(QDir(at("elsewhere")).isEmpty());

    // A remembered output folder removed meanwhile is made again for the next file.
    ASSERT_TRUE(QFile::remove(at("src/ab")));
    ASSERT_TRUE(QDir().rename(at("src/moved"), at("src/ab")));
    ASSERT_TRUE(QFile::remove(at("out/ab")));
    ASSERT_TRUE(QDir(at("out/moved")).removeRecursively());
    FolderCache again;
    ASSERT_TRUE(copyThrough(again, tmp.path(), "ab/one"));
    ASSERT_TRUE(QDir(at("out/ab")).removeRecursively());
    EXPECT_TRUE(copyThrough(again, tmp.path(), "ab/two"));
    EXPECT_EQ(readFile(at("out/ab/two")), QByteArray("second"));
    EXPECT_EQ(QFileInfo(at("out/ab")).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                  | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                                                  | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// A cache lets nothing through that the walk from the top refuses: a link as a folder or as the
// file, beside folders it already remembers.
TEST_F(FileUtil, RememberedFoldersDoNotOpenTheWayForTheirSiblings)
{
    put(at("src/ab/file"), "real");
    put(at("outside/file"), "outside");
    ASSERT_TRUE(QFile::link(at("outside"), at("src/cd")));
    ASSERT_TRUE(QFile::link(at("outside/file"), at("src/ab/link")));
    FolderCache cache;
    ASSERT_TRUE(copyThrough(cache, tmp.path(), "ab/file"));
    struct Case {
        const char *name;
        SourceOpen opened;
    } cases[] = {{"cd/file", SourceOpen::Failed},
                 {"ab/link", SourceOpen::Failed},
                 {"ab/missing", SourceOpen::Missing},
                 {"ef/missing", SourceOpen::Missing},
                 {"ab/../ab/file", SourceOpen::Failed},
                 {"ab/./file", SourceOpen::Failed},
                 {"..", SourceOpen::Failed},
                 {"ab//file", SourceOpen::Opened},
                 {"ab/file/", SourceOpen::Opened},
                 {"ab/file", SourceOpen::Opened}};
    for (const Case &c : cases) {
        OpenSource opened;
        EXPECT_EQ(openSource(SourceFile(QDir(at("src")), c.name), opened, &cache), c.opened) << c.name;
        EXPECT_EQ(opened.isOpen(), c.opened == SourceOpen::Opened) << c.name;
        EXPECT_FALSE(copyThrough(cache, tmp.path(), c.name) && c.opened != SourceOpen::Opened) << c.name;
    }
    EXPECT_FALSE(QFileInfo::exists(at("out/cd")));
    EXPECT_FALSE(QFileInfo::exists(at("out/ab/link")));
}

// Whether anything is at a stored file's name, as the open found it.
TEST_F(FileUtil, NothingAtAStoredNameIsTellsLinksFromNothing)
{
    put(at("src/ab/file"), "real");
    ASSERT_TRUE(QFile::link(at("nowhere"), at("src/ab/dangling")));
    ASSERT_TRUE(QFile::link(at("src/ab/file"), at("src/ab/link")));
    ASSERT_TRUE(QFile::link(at("nowhere"), at("src/gone")));
    ASSERT_TRUE(QFile::link(at("src/ab"), at("src/cd")));
    struct Case {
        const char *name;
        bool nothing;
    } cases[] = {{"ab/file", false}, {"ab/missing", true}, {"ef/missing", true}, {"ab/dangling", false},
                 {"ab/link", false},  {"gone/file", true},  {"cd/file", false},   {"cd/missing", true}};
    FolderCache cache;
    for (const Case &c : cases) {
        const SourceFile source(QDir(at("src")), c.name);
        OpenSource opened;
        EXPECT_EQ(nothingAt(source, openSource(source, opened, &cache)), c.nothing) << c.name;
    }
}

// Owner read and write on a copy also when the process's mask would take them away.
TEST_F(FileUtil, CopyThroughACacheIsWritableByItsOwnerUnderAnyMask)
{
    put(at("src/ro"), "locked");
    ASSERT_TRUE(QFile::setPermissions(at("src/ro"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    for (const mode_t mask : {mode_t(022), mode_t(0277), mode_t(0777)}) {
        const mode_t old = ::umask(mask);
        FolderCache cache;
        const bool copied = copyThrough(cache, tmp.path(), "ro");
        ::umask(old);
        ASSERT_TRUE(copied) << mask;
        const QFileDevice::Permissions owner = QFileInfo(at("out/ro")).permissions();
        EXPECT_TRUE(owner & QFileDevice::ReadOwner) << mask;
        EXPECT_TRUE(owner & QFileDevice::WriteOwner) << mask;
        EXPECT_FALSE(owner & QFileDevice::WriteGroup) << mask;
        ASSERT_TRUE(QFile::remove(at("out/ro")));
    }
}

} // namespace

namespace {

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

// Caches that live at the same time (one per worker of a run, or several runs) together keep a
// bounded number of descriptors, and every copy still finds its own.
TEST_F(FileUtil, CachesTogetherKeepABoundedNumberOfDescriptors)
{
    if (!QFileInfo::exists(QStringLiteral("/proc/self/fd")))
        GTEST_SKIP() << "no /proc/self/fd";
    const int folders = 400;
    for (int i = 0; i < folders; ++i)
        put(at(QStringLiteral("src/%1/file").arg(i)), QByteArray::number(i));
    const int before = openDescriptors();
    std::vector<std::unique_ptr<FolderCache>> caches;
    int copied = 0;
    for (int c = 0; c < 6; ++c) {
        caches.emplace_back(new FolderCache);
        CopyOptions options;
        options.folders = caches.back().get();
        for (int i = 0; i < folders; ++i) {
            const QString name = QStringLiteral("%1/file").arg(i);
            copied += copyFile(SourceFile(QDir(at("src")), name),
                               TargetFile(QDir(at(QStringLiteral("out%1").arg(c))), name), nullptr, &options);
        }
    }
    EXPECT_EQ(copied, 6 * folders);
    // Each cache alone could keep both sides of its 400 folders; together they keep at most a
    // few hundred.
    EXPECT_LE(openDescriptors() - before, 530);
    caches.clear();
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(readFile(at("out5/399/file")), QByteArray("399"));
}

} // namespace
