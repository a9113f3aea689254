// SPDX-License-Identifier: Apache-2.0
// Whole-backup decryption on worker threads shows a host exactly what one thread shows it: the
// same output files and bytes, the same progress calls and log lines in the same order, for
// every layout, with failing records, a stop at several points and a full output disk.
#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "progressrecorder.h"
#include "smalldisk.h"

#include "veldrane.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

namespace {

enum class Layout { V10, V24, V30 };

const char *layoutName(Layout layout)
{
    switch (layout) {
    case Layout::V10: return "V10";
    case Layout::V24: return "V24";
    case Layout::V30: return "V30";
    }
    return "?";
}

QByteArray filler(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed * 31 + i * 7 + (i >> 9));
    return bytes;
}

// Sizes around the AES block, the decryptor's pieces and the smallest worker piece (1 MiB), and
// an empty file (which the manifest layouts pass over).
const int kSizes[] = {1, 15, 16, 17, 4095, 8192, 0, 20000, 1 << 20, (1 << 20) + 33, 3 << 20, 600000};

void truncateBy(const QString &path, int bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() - bytes));
}

// Writes an encrypted backup of layout with records of the sizes above (twice over) and three
// failing records: one whose stored file is missing, one cut short (its pad check fails) and, in
// the manifest layouts, one whose stored file is a folder. Returns the password.
QString writeBackup(Layout layout, const QString &folder, int rounds = 2)
{
    const int count = rounds * int(sizeof kSizes / sizeof kSizes[0]);
    if (layout == Layout::V30) {
        vtest::Backup30Spec params;
        for (int i = 0; i < count; ++i) {
            vtest::BackupFile file;
            file.relativePath = QStringLiteral("Media/f%1.bin").arg(i);
            file.content = filler(kSizes[i % (count / rounds)], i);
            file.protectionClass = 1 + i % 4;
            if (i == 3)
                file.writeStored = false;
            params.files.append(file);
        }
        const vtest::Backup30 w = vtest::writeBackup30(folder, params);
        const QString cut = w.fileIDs[5].left(2) + QLatin1Char('/') + w.fileIDs[5];
        truncateBy(folder + QLatin1Char('/') + cut, 5);
        const QString folded = folder + QLatin1Char('/') + w.fileIDs[9].left(2) + QLatin1Char('/') + w.fileIDs[9];
        QFile::remove(folded);
        QDir().mkpath(folded);
        return params.password;
    }
    if (layout == Layout::V24) {
        vtest::MbdbBackupSpec params;
        for (int i = 0; i < count; ++i) {
            vtest::MbdbItem item;
            item.record.path = QStringLiteral("Media/f%1.bin").arg(i);
            item.record.protectionClass = 1 + i % 4;
            item.content = filler(kSizes[i % (count / rounds)], i);
            if (i == 3)
                item.storeFile = false;
            params.items.append(item);
        }
        const vtest::WrittenMbdbBackup w = vtest::writeMbdbBackup(folder, params);
        truncateBy(folder + QLatin1Char('/') + w.fileIDs[5], 5);
        const QString folded = folder + QLatin1Char('/') + w.fileIDs[9];
        QFile::remove(folded);
        QDir().mkpath(folded);
        return params.password;
    }
    vtest::LegacyOptions opts;
    for (int i = 0; i < count; ++i) {
        vtest::LegacyFile file;
        file.path = QStringLiteral("Media/f%1.bin").arg(i);
        file.content = filler(kSizes[i % (count / rounds)], i);
        opts.files.append(file);
    }
    const vtest::LegacyWritten w = vtest::writeLegacyBackup(folder, opts);
    QFile::remove(folder + QLatin1Char('/') + w.files[3].stem + QStringLiteral(".mddata"));
    truncateBy(folder + QLatin1Char('/') + w.files[5].stem + QStringLiteral(".mddata"), 5);
    return opts.password;
}

// Everything a host can observe of one run.
struct Observed {
    bool result = false;
    QStringList calls; // "total N" and "advance N", in order
    QStringList log;   // with the output folder written as OUT
    QMap<QString, QByteArray> tree; // relative name -> bytes ("<dir>" for a folder)

    bool operator==(const Observed &o) const
    {
        return result == o.result && calls == o.calls && log == o.log && tree == o.tree;
    }
};

void PrintTo(const Observed &o, std::ostream *os)
{
    *os << "result " << o.result << "\ncalls: " << o.calls.join(QStringLiteral(", ")).toStdString()
        << "\nlog:\n  " << o.log.join(QStringLiteral("\n  ")).toStdString() << "\nfiles:";
    for (auto it = o.tree.cbegin(); it != o.tree.cend(); ++it)
        *os << "\n  " << it.key().toStdString() << " " << it.value().size();
}


// The per-record results, in the order they arrive, among the progress calls.
void collectResult(const MBFile *record, RecordResult result, const QString &outPath, void *userData)
{
    auto *observed = static_cast<QStringList *>(userData);
    observed->append(QStringLiteral("result %1 %2 %3")
                         .arg(record->fileID)
                         .arg(static_cast<int>(result))
                         .arg(QFileInfo(outPath).fileName()));
}

QMap<QString, QByteArray> readTree(const QString &folder)
{
    QMap<QString, QByteArray> tree;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray bytes("<dir>");
        if (!info.isDir()) {
            QFile file(path);
            bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
        tree.insert(root.relativeFilePath(path), bytes);
    }
    return tree;
}

// Loads, unlocks and decrypts backup into out with threads workers; advance returns false at
// its stopAt-th call (-1: never).
Observed run(const QString &backup, const QString &password, const QString &out, int threads, int stopAt,
             bool overwrite = true)
{
    Observed observed;
    std::unique_ptr<Logger, void (*)(Logger *)> logger(Veldrane::createLogger(&collectLogLine, &observed.log),
                                                       &Veldrane::releaseLogger);
    std::unique_ptr<MobileBackup> loaded(MobileBackup::loadFromPath(backup, logger.get()));
    if (!loaded || !loaded->unlock(password)) {
        ADD_FAILURE() << "cannot open " << backup.toStdString();
        return observed;
    }
    loaded->setThreads(threads);
    loaded->setOverwrite(overwrite);
    observed.log.clear();
    ProgressRecorder recorder(stopAt);
    loaded->setRecordCallback(&collectResult, &recorder.calls);
    observed.result = loaded->decryptTo(out, &recorder);
    loaded.reset();
    observed.calls = recorder.calls;
    for (QString &line : observed.log)
        line.replace(out, QStringLiteral("OUT"));
    observed.tree = readTree(out);
    return observed;
}

class ThreadIdentity : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        backup = temp.path() + QStringLiteral("/backup");
        password = writeBackup(GetParam(), backup);
    }
    QString out(const QString &name) const { return temp.path() + QLatin1Char('/') + name; }

    QTemporaryDir temp;
    QString backup;
    QString password;
};

TEST_P(ThreadIdentity, WholeRunWithFailingRecordsIsTheSameOnEveryThreadCount)
{
    const Observed one = run(backup, password, out(QStringLiteral("t1")), 1, -1);
    ASSERT_TRUE(one.result);
    // The failing records did fail, and the others were written.
    ASSERT_GE(one.log.size(), 2) << one.log.join(QLatin1Char('\n')).toStdString();
    ASSERT_GE(one.tree.size(), 10);
    for (int threads : {2, 3, 8}) {
        const Observed many = run(backup, password, out(QStringLiteral("t%1").arg(threads)), threads, -1);
        EXPECT_EQ(many, one) << threads << " threads";
    }
}

TEST_P(ThreadIdentity, StopAtSeveralPointsLeavesTheSameOutput)
{
    const Observed whole = run(backup, password, out(QStringLiteral("whole")), 1, -1);
    const int handled = whole.calls.filter(QStringLiteral("advance ")).size();
    ASSERT_GT(handled, 8);
    for (int stopAt : {1, 2, 5, handled / 2, handled - 1}) {
        const QString tag = QStringLiteral("s%1-").arg(stopAt);
        const Observed one = run(backup, password, out(tag + QStringLiteral("1")), 1, stopAt);
        ASSERT_EQ(one.calls.filter(QStringLiteral("advance ")).size(), stopAt);
        for (int threads : {2, 8}) {
            const Observed many = run(backup, password, out(tag + QString::number(threads)), threads, stopAt);
            EXPECT_EQ(many, one) << threads << " threads, stop at " << stopAt;
        }
    }
}

TEST_P(ThreadIdentity, OutputOfAnEarlierRunIsReplacedAlike)
{
    // A second run into the same folder replaces every file and removes the outputs of records
    // that fail now, on one thread and on several.
    for (int threads : {1, 4}) {
        const QString folder = out(QStringLiteral("again%1").arg(threads));
        run(backup, password, folder, threads, -1);
        QFile stale(folder + QStringLiteral("/stale.txt"));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("kept");
        stale.close();
    }
    const Observed one = run(backup, password, out(QStringLiteral("again1")), 1, -1);
    const Observed many = run(backup, password, out(QStringLiteral("again4")), 4, -1);
    EXPECT_EQ(many, one);
    EXPECT_TRUE(one.tree.contains(QStringLiteral("stale.txt")));
    // Without overwrite every existing file stays and its record is reported as Existing alike.
    const Observed keptOne = run(backup, password, out(QStringLiteral("again1")), 1, -1, false);
    const Observed keptMany = run(backup, password, out(QStringLiteral("again4")), 4, -1, false);
    EXPECT_EQ(keptMany, keptOne);
    EXPECT_TRUE(keptOne.calls.join(QLatin1Char('\n')).contains(QStringLiteral(" 3 ")));
}

TEST_P(ThreadIdentity, FullOutputDiskGivesTheSameOutputAndLog)
{
    if (geteuid() != 0) {
        if (qgetenv("CI") == "true")
            FAIL() << "CI=true and not root: cannot mount";
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    // About half of the backup fits: the records that come later fail, some of the small ones
    // after a failed large one fit again.
    Observed one;
    {
        SmallDisk disk;
        ASSERT_TRUE(disk.mount(out(QStringLiteral("full1")), "size=6m")) << std::strerror(errno);
        one = run(backup, password, out(QStringLiteral("full1")), 1, -1);
    }
    ASSERT_TRUE(one.log.join(QLatin1Char('\n')).contains(QStringLiteral("fail")));
    for (int threads : {2, 8}) {
        SmallDisk disk;
        const QString folder = out(QStringLiteral("full%1").arg(threads));
        ASSERT_TRUE(disk.mount(folder, "size=6m")) << std::strerror(errno);
        const Observed many = run(backup, password, folder, threads, -1);
        EXPECT_EQ(many, one) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ThreadIdentity, ::testing::Values(Layout::V10, Layout::V24, Layout::V30),
                         [](const ::testing::TestParamInfo<Layout> &info) { return layoutName(info.param); });

TEST(ThreadSetting, FacadeSettingsReachTheBackupLoadedLater)
{
    QTemporaryDir temp;
    const QString backup = temp.path() + QStringLiteral("/b");
    const QString password = writeBackup(Layout::V30, backup, 1);
    const QString out = temp.path() + QStringLiteral("/out");
    for (bool overwrite : {true, false}) {
        QStringList results;
        Veldrane veldrane;
        // Set before the load: the facade keeps them for the backup it loads.
        veldrane.setThreads(4);
        veldrane.setOverwrite(overwrite);
        veldrane.setRecordCallback(&collectResult, &results);
        ASSERT_TRUE(veldrane.loadBackup(backup));
        ASSERT_TRUE(veldrane.unlock(password));
        veldrane.decryptTo(out, nullptr);
        const QString existing = QStringLiteral(" %1 ").arg(static_cast<int>(RecordResult::Existing));
        const QString written = QStringLiteral(" %1 ").arg(static_cast<int>(RecordResult::Written));
        ASSERT_FALSE(results.isEmpty());
        // The first run writes into an empty folder; the second, without overwrite, keeps it.
        EXPECT_EQ(results.filter(existing).isEmpty(), overwrite) << results.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(results.filter(written).isEmpty(), !overwrite) << results.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(ThreadSetting, CountsBelowOneMeanOneAndLargeCountsAreCapped)
{
    Veldrane facade;
    facade.setThreads(0); // no backup loaded: kept for the next load, no crash
    QTemporaryDir temp;
    const QString backup = temp.path() + QStringLiteral("/b");
    writeBackup(Layout::V24, backup, 1);
    MobileBackup *loaded = MobileBackup::loadFromPath(backup, nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->threads(), 1);
    loaded->setThreads(-5);
    EXPECT_EQ(loaded->threads(), 1);
    loaded->setThreads(1000);
    EXPECT_EQ(loaded->threads(), 64);
    loaded->setThreads(6);
    EXPECT_EQ(loaded->threads(), 6);
    delete loaded;
}

} // namespace
