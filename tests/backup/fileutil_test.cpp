// SPDX-License-Identifier: Apache-2.0
// Whole-file helpers: what counts as unreadable, checked writes, and copies into an output tree.
#include "backup/fileutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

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
