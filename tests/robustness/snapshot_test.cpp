// SPDX-License-Identifier: Apache-2.0
// The folder snapshot that the bad-input tables rely on must see every kind of change: a touched
// modification time, a flipped byte under the old time and size, an added, removed or retargeted
// entry. Otherwise "the backup folder is unchanged" would prove nothing.
#include "harness.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class SnapshotSeesChange : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        writeWhole(path("a.bin"), QByteArray(100, 'a'));
        writeWhole(path("sub/b.bin"), QByteArray(50, 'b'));
        ASSERT_TRUE(QFile::link(path("a.bin"), path("link")));
        before = FolderSnapshot::take(dir.path());
        ASSERT_EQ(before.entries.size(), 4);
        ASSERT_TRUE(FolderSnapshot::take(dir.path()) == before);
    }
    QString path(const char *name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
    void setTime(const char *name, const QDateTime &time)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    void expectChanged(const char *name)
    {
        const FolderSnapshot after = FolderSnapshot::take(dir.path());
        EXPECT_TRUE(after != before);
        EXPECT_TRUE(before.differences(after).contains(QLatin1String(name)))
            << qPrintable(before.differences(after));
    }

    QTemporaryDir dir;
    FolderSnapshot before;
};

TEST_F(SnapshotSeesChange, TouchedModificationTime)
{
    setTime("sub/b.bin", QDateTime::fromSecsSinceEpoch(1000000000));
    expectChanged("sub/b.bin");
}

TEST_F(SnapshotSeesChange, FlippedByteUnderTheSameTimeAndSize)
{
    const QDateTime time = QFileInfo(path("a.bin")).lastModified();
    flipByte(path("a.bin"), 50);
    setTime("a.bin", time);
    ASSERT_EQ(QFileInfo(path("a.bin")).lastModified(), time);
    ASSERT_EQ(QFileInfo(path("a.bin")).size(), 100);
    expectChanged("a.bin");
}

TEST_F(SnapshotSeesChange, AddedFile)
{
    writeWhole(path("sub/new"), QByteArray());
    expectChanged("sub/new");
}

TEST_F(SnapshotSeesChange, RemovedFile)
{
    ASSERT_TRUE(QFile::remove(path("sub/b.bin")));
    expectChanged("sub/b.bin");
}

TEST_F(SnapshotSeesChange, RetargetedLink)
{
    ASSERT_TRUE(QFile::remove(path("link")));
    ASSERT_TRUE(QFile::link(path("sub/b.bin"), path("link")));
    expectChanged("link");
}

} // namespace
