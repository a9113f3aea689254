// SPDX-License-Identifier: Apache-2.0
// MobileBackup::readFileData on a written backup of each layout: the plain content in memory and
// no file anywhere, the size bound judged before a byte is read, and every refusal (unknown
// record, no unlock, a wrong password, a key that does not open, a damaged or swapped stored file).
#include "harness.h"
#include "logcapture.h"

#include "mbdbwriter.h"
#include "veldrane.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

namespace {

struct Opened {
    LogCapture log;
    std::unique_ptr<Logger, void (*)(Logger *)> logger{nullptr, &Veldrane::releaseLogger};
    std::unique_ptr<MobileBackup> backup;
};

void open(Opened &o, const QString &folder)
{
    o.logger.reset(o.log.makeLogger());
    o.backup.reset(MobileBackup::loadFromPath(folder, o.logger.get()));
    ASSERT_TRUE(o.backup) << qPrintable(o.log.joined());
}

class ReadFileData : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        pristine = writePristine(GetParam(), dir.filePath(QStringLiteral("pristine")));
    }
    QTemporaryDir dir;
    Pristine pristine;
};

TEST_P(ReadFileData, EveryFileReadsAsItsPlainContentAndNothingIsWritten)
{
    Case c(pristine);
    Opened o;
    open(o, c.backup());
    ASSERT_TRUE(o.backup->unlock(pristine.password));
    // Whatever the unlock itself keeps for its own work is there now; the reads add nothing.
    const FolderSnapshot backupBefore = FolderSnapshot::take(c.backup());
    const FolderSnapshot tmpBefore = FolderSnapshot::take(c.backup() + QStringLiteral("/../tmp"));
    for (auto it = pristine.outputOf.cbegin(); it != pristine.outputOf.cend(); ++it) {
        const QByteArray plain = pristine.plain.value(it.value());
        QByteArray out;
        EXPECT_TRUE(o.backup->readFileData(it.key(), 64 << 20, out)) << qPrintable(o.log.joined());
        EXPECT_EQ(out, plain) << qPrintable(it.key());
        // The bound is the plain size: exactly that much is enough, any file ID letter case.
        out.clear();
        EXPECT_TRUE(o.backup->readFileData(it.key().toUpper(), plain.size(), out));
        EXPECT_EQ(out, plain);
    }
    EXPECT_TRUE(FolderSnapshot::take(c.backup()) == backupBefore);
    EXPECT_TRUE(FolderSnapshot::take(c.backup() + QStringLiteral("/../tmp")) == tmpBefore);
    for (const QString &line : o.log.lines)
        EXPECT_TRUE(isDocumentedMessage(line)) << qPrintable(line);
}

TEST_P(ReadFileData, ContentAboveTheBoundIsRefused)
{
    Case c(pristine);
    Opened o;
    open(o, c.backup());
    ASSERT_TRUE(o.backup->unlock(pristine.password));
    for (auto it = pristine.outputOf.cbegin(); it != pristine.outputOf.cend(); ++it) {
        const int size = pristine.plain.value(it.value()).size();
        const QString line = QStringLiteral("file %1 larger than %2 bytes").arg(it.key()).arg(size - 1);
        QByteArray out("left over");
        EXPECT_FALSE(o.backup->readFileData(it.key(), size - 1, out));
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(o.log.contains(line)) << qPrintable(o.log.joined());
    }
    QByteArray out;
    EXPECT_FALSE(o.backup->readFileData(pristine.outputOf.firstKey(), -5, out));
    EXPECT_TRUE(out.isEmpty());
}

TEST_P(ReadFileData, AHugeStoredFileIsNotRead)
{
    Case c(pristine);
    const QString id = pristine.outputOf.firstKey();
    // Sparse: the size a small file can claim costs no disk, and reading it would cost 4 GiB.
    QFile stored(c.path(pristine.outputOf.value(id)));
    ASSERT_TRUE(stored.resize(qint64(4) << 30));
    Opened o;
    open(o, c.backup());
    ASSERT_TRUE(o.backup->unlock(pristine.password));
    QByteArray out;
    EXPECT_FALSE(o.backup->readFileData(id, 1 << 20, out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(o.log.contains(QStringLiteral("file %1 larger than 1048576 bytes").arg(id)))
        << qPrintable(o.log.joined());
    // Also with the largest bound: more than one buffer holds is never attempted.
    EXPECT_FALSE(o.backup->readFileData(id, std::numeric_limits<qint64>::max(), out));
    EXPECT_TRUE(out.isEmpty());
}

TEST_P(ReadFileData, WithoutTheRightPasswordNothingIsRead)
{
    Opened o;
    open(o, pristine.folder);
    const QString id = pristine.outputOf.firstKey();
    QByteArray out;
    EXPECT_FALSE(o.backup->readFileData(id, 1 << 20, out)) << "before any unlock";
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(o.backup->unlock(QStringLiteral("not the password")));
    EXPECT_FALSE(o.backup->readFileData(id, 1 << 20, out)) << "after a wrong password";
    EXPECT_TRUE(out.isEmpty());
    for (const QString &line : o.log.lines)
        EXPECT_TRUE(isDocumentedMessage(line)) << qPrintable(line);
    // The right password then opens it.
    ASSERT_TRUE(o.backup->unlock(pristine.password));
    EXPECT_TRUE(o.backup->readFileData(id, 1 << 20, out));
    EXPECT_EQ(out, pristine.plain.value(pristine.outputOf.value(id)));
}

TEST_P(ReadFileData, RefusedStoredFiles)
{
    struct Damage {
        const char *name;
        std::function<void(Case &, const QString &stored)> apply;
        const char *line; // the line logged; %1: fileID, %2: stored path
    };
    const QVector<Damage> damages = {
        {"unknown fileID", [](Case &, const QString &) {}, nullptr},
        {"missing", [](Case &, const QString &stored) { ASSERT_TRUE(QFile::remove(stored)); }, "read %2 fail"},
        {"link to a file outside",
         [](Case &c, const QString &stored) {
             ASSERT_TRUE(QFile::remove(stored));
             ASSERT_TRUE(QFile::link(c.outsideFile(), stored));
         },
         "read %2 fail"},
        {"folder in its place",
         [](Case &, const QString &stored) {
             ASSERT_TRUE(QFile::remove(stored));
             ASSERT_TRUE(QDir().mkdir(stored));
         },
         "read %2 fail"},
        // Cut inside the last block: no whole blocks, so the content cannot be decrypted.
        {"cut inside a block", [](Case &, const QString &stored) { truncateTo(stored, QFileInfo(stored).size() - 5); },
         "file %1 decrypt fail"},
    };
    for (const Damage &damage : damages) {
        Case c(pristine);
        const QString id = pristine.outputOf.firstKey();
        const QString stored = c.path(pristine.outputOf.value(id));
        damage.apply(c, stored);
        Opened o;
        open(o, c.backup());
        ASSERT_TRUE(o.backup->unlock(pristine.password));
        const QString asked = damage.line ? id : QStringLiteral("00000000000000000000000000000000000000ff");
        QByteArray out("left over");
        EXPECT_FALSE(o.backup->readFileData(asked, 1 << 20, out)) << damage.name;
        EXPECT_TRUE(out.isEmpty()) << damage.name;
        EXPECT_FALSE(out.contains(outsideSecret()));
        QString expected = QString::fromLatin1(damage.line ? damage.line : "no file %1");
        expected.replace(QLatin1String("%1"), asked).replace(QLatin1String("%2"), QFileInfo(stored).absoluteFilePath());
        EXPECT_TRUE(o.log.contains(expected)) << damage.name << "\n" << qPrintable(o.log.joined());
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReadFileData, ::testing::Values(Layout::V10, Layout::V24, Layout::V30),
                         [](const ::testing::TestParamInfo<Layout> &info) { return std::string(layoutName(info.param)); });

// A key blob that names another class than the one its key was wrapped under: the key does not
// unwrap (RFC 3394's integrity check), and the record reads as nothing.
TEST(ReadFileDataKeys, AKeyThatDoesNotOpenIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    vtest::MbdbBackupSpec params;
    vtest::MbdbItem item;
    item.record.path = QStringLiteral("Library/Notes/a.txt");
    item.record.protectionClass = 3;
    item.content = QByteArrayLiteral("content under a class-3 key, with a blob that says class 4");
    params.items = {item};
    vtest::WrittenMbdbBackup written = vtest::writeMbdbBackup(dir.path(), params);
    ASSERT_EQ(written.records.at(0).encryptionKey.at(0), 3);
    written.records[0].encryptionKey[0] = 4;
    writeWhole(dir.filePath(QStringLiteral("Manifest.mbdb")), vtest::mbdbFile(written.records));
    Opened o;
    open(o, dir.path());
    ASSERT_TRUE(o.backup->unlock(params.password));
    QByteArray out;
    EXPECT_FALSE(o.backup->readFileData(written.fileIDs.at(0), 1 << 20, out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(o.log.contains(QStringLiteral("file %1 has no key").arg(written.fileIDs.at(0))))
        << qPrintable(o.log.joined());
}

} // namespace
