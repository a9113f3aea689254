// SPDX-License-Identifier: Apache-2.0
// Chosen records under host-given names (decryptFiles) on worker threads show a host exactly what
// one thread shows it: the same files, bytes and modification times, the same record results,
// progress calls and log lines in the same order, for every layout, with failing records, refused
// targets, names that collide, existing files and a stop at several points; and the rules for
// targets: no link inside the output is followed and nothing lands in the backup folder.
#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "progressrecorder.h"
#include "smalldisk.h"

#include "veldrane.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    case Layout::V10:
        return "V10";
    case Layout::V24:
        return "V24";
    case Layout::V30:
        return "V30";
    }
    return "?";
}

QByteArray filler(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed * 37 + i * 5 + (i >> 10));
    return bytes;
}

// Sizes around the AES block and the workers' copy pieces (1 MiB at the least), and an empty one.
const int kSizes[] = {1, 16, 17, 4095, 0, 30000, (1 << 20) + 33, 3 << 20, 700, 5};
const int kCount = 2 * int(sizeof kSizes / sizeof kSizes[0]);

QString domainOf(int i)
{
    return i % 2 ? QStringLiteral("HomeDomain") : QStringLiteral("CameraRollDomain");
}

QString pathOf(int i)
{
    // Folders shared by several records, and some records alone in theirs, with names as devices
    // write them (accents included).
    switch (i % 4) {
    case 0:
        return QStringLiteral("Media/DCIM/100APPLE/IMG_%1.JPG").arg(1000 + i);
    case 1:
        return QStringLiteral("Library/SMS/Attachments/%1/Fotograf\u00eda %1.heic").arg(i);
    case 2:
        return QStringLiteral("Documents/n%1.txt").arg(i);
    default:
        return QStringLiteral("Library/Notes/%1/deep/er/note.txt").arg(i);
    }
}

void truncateBy(const QString &path, int bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() - bytes));
}

// An encrypted backup of layout with kCount records and three failing ones: record 3's stored
// file is missing, record 5's cut short (its pad check fails), and in the manifest layouts record
// 9's stored file is a folder. Record 4 (size 0) has no stored file in the manifest layouts, as
// devices write empty files. Returns the password.
QString writeBackup(Layout layout, const QString &folder)
{
    if (layout == Layout::V30) {
        vtest::Backup30Spec params;
        for (int i = 0; i < kCount; ++i) {
            vtest::BackupFile file;
            file.domain = domainOf(i);
            file.relativePath = pathOf(i);
            file.content = filler(kSizes[i % (kCount / 2)], i);
            file.protectionClass = 1 + i % 4;
            file.writeStored = i != 3 && i != 4;
            params.files.append(file);
        }
        const vtest::Backup30 w = vtest::writeBackup30(folder, params);
        truncateBy(folder + QLatin1Char('/') + w.fileIDs[5].left(2) + QLatin1Char('/') + w.fileIDs[5], 5);
        const QString folded =
            folder + QLatin1Char('/') + w.fileIDs[9].left(2) + QLatin1Char('/') + w.fileIDs[9];
        QFile::remove(folded);
        QDir().mkpath(folded);
        return params.password;
    }
    if (layout == Layout::V24) {
        vtest::MbdbBackupSpec params;
        for (int i = 0; i < kCount; ++i) {
            vtest::MbdbItem item;
            item.record.domain = domainOf(i);
            item.record.path = pathOf(i);
            item.record.protectionClass = 1 + i % 4;
            // Unix seconds, as devices store them; one record without a time.
            item.record.lastModified = i == 7 ? 0 : 1479020043 + 86400 * i;
            item.content = filler(kSizes[i % (kCount / 2)], i);
            item.storeFile = i != 3 && i != 4;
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
    for (int i = 0; i < kCount; ++i) {
        vtest::LegacyFile file;
        file.domain = domainOf(i);
        file.path = pathOf(i);
        file.content = filler(kSizes[i % (kCount / 2)], i);
        // Property-list dates: seconds since 2001.
        file.modified = 284000000 + 3600 * i;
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
    QStringList calls;              // "total N", "advance N" and the record results, in order
    QStringList log;                // with the output folder written as OUT
    QMap<QString, QByteArray> tree; // relative name -> bytes ("<dir>" for a folder)
    QMap<QString, qint64> times;    // relative name -> modification time of each file

    bool operator==(const Observed &o) const
    {
        return result == o.result && calls == o.calls && log == o.log && tree == o.tree && times == o.times;
    }
};

// The first difference of each part, so that a failure says where the runs part ways.
::testing::AssertionResult sameRun(const Observed &many, const Observed &one)
{
    if (many == one)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (many.result != one.result)
        failure << "result " << many.result << " against " << one.result << "\n";
    for (int i = 0; i < qMax(many.calls.size(), one.calls.size()); ++i) {
        if (many.calls.value(i) != one.calls.value(i)) {
            failure << "call " << i << ": " << many.calls.value(i).toStdString() << " against "
                    << one.calls.value(i).toStdString() << "\n";
            break;
        }
    }
    for (int i = 0; i < qMax(many.log.size(), one.log.size()); ++i) {
        if (many.log.value(i) != one.log.value(i)) {
            failure << "log line " << i << ": " << many.log.value(i).toStdString() << " against "
                    << one.log.value(i).toStdString() << "\n";
            break;
        }
    }
    QStringList names = many.tree.keys() + one.tree.keys();
    names.removeDuplicates();
    for (const QString &name : names) {
        if (many.tree.value(name, "<none>") != one.tree.value(name, "<none>") ||
            many.times.value(name, -1) != one.times.value(name, -1))
            failure << "file " << name.toStdString() << ": " << many.tree.value(name, "<none>").size()
                    << " bytes, time " << many.times.value(name, -1) << " against "
                    << one.tree.value(name, "<none>").size() << " bytes, time " << one.times.value(name, -1)
                    << "\n";
    }
    return failure;
}


struct ResultSink {
    QStringList *calls;
    QString out;
};

void collectResult(const MBFile *record, RecordResult result, const QString &outPath, void *userData)
{
    auto *sink = static_cast<ResultSink *>(userData);
    QString shown = outPath;
    shown.replace(sink->out, QStringLiteral("OUT"));
    sink->calls->append(
        QStringLiteral("result %1 %2 %3").arg(record->fileID).arg(static_cast<int>(result)).arg(shown));
}

void readTree(const QString &folder, const QSet<QString> &untimed, Observed &observed)
{
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString name = root.relativeFilePath(path);
        QByteArray bytes("<dir>");
        if (info.isSymLink()) {
            bytes = "<link>";
        } else if (!info.isDir()) {
            QFile file(path);
            bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
            // A file of a record without a time keeps the time of its writing.
            if (!untimed.contains(name))
                observed.times.insert(name, info.lastModified().toSecsSinceEpoch());
        }
        observed.tree.insert(name, bytes);
    }
}

// Each record under its real name, and entries that fail or collide: an unknown fileID, targets
// the library refuses, one record under a second name, two records under one name, two names that
// differ only in letter case, and a file where another entry needs a folder.
QVector<FileTarget> entriesOf(const MobileBackup &backup)
{
    QVector<FileTarget> entries;
    for (int i = 0; i < backup.fileCount(); ++i) {
        const MBFile &record = *backup.fileAt(i);
        entries.append({record.fileID, record.domain + QLatin1Char('/') + record.relativePath});
    }
    const QString first = backup.fileAt(0)->fileID;
    const QString second = backup.fileAt(1)->fileID.toUpper(); // any letter case
    const QString third = backup.fileAt(2)->fileID;
    entries.insert(6,
                   {QStringLiteral("00112233445566778899aabbccddeeff00112233"), QStringLiteral("unknown/x")});
    for (const QString &bad : {QString(), QStringLiteral("/abs/x"), QStringLiteral("a//b"),
                               QStringLiteral("a/./b"), QStringLiteral("../up"), QStringLiteral("a/.."),
                               QStringLiteral("x/.veldrane-partial-0.0"), QString::fromUtf8("nul\0x", 5)})
        entries.insert(8, {third, bad});
    entries.append({first, QStringLiteral("copies/again.bin")});
    entries.append({second, QStringLiteral("copies/twice.bin")});
    entries.append({third, QStringLiteral("copies/twice.bin")});
    entries.append({first, QStringLiteral("copies/Case.bin")});
    entries.append({third, QStringLiteral("copies/case.bin")});
    entries.insert(3, {third, QStringLiteral("nest/f")});
    entries.append({first, QStringLiteral("nest/f/inner.bin")});
    entries.append({second, QStringLiteral("nest/g/inner.bin")});
    entries.append({first, QStringLiteral("nest/g")});
    return entries;
}

struct RunOptions {
    int threads = 1;
    int stopAt = -1;
    bool overwrite = true;
};

Observed run(const QString &backup, const QString &password, const QString &out, const RunOptions &options,
             QVector<FileTarget> *given = nullptr)
{
    Observed observed;
    std::unique_ptr<Logger, void (*)(Logger *)> logger(Veldrane::createLogger(&collectLogLine, &observed.log),
                                                       &Veldrane::releaseLogger);
    std::unique_ptr<MobileBackup> loaded(MobileBackup::loadFromPath(backup, logger.get()));
    if (!loaded || !loaded->unlock(password)) {
        ADD_FAILURE() << "cannot open " << backup.toStdString();
        return observed;
    }
    const QVector<FileTarget> entries = given ? *given : entriesOf(*loaded);
    QSet<QString> untimedIds;
    for (int i = 0; i < loaded->fileCount(); ++i)
        if (!loaded->modifiedTime(*loaded->fileAt(i)).isValid())
            untimedIds.insert(loaded->fileAt(i)->fileID);
    QSet<QString> untimed;
    for (const FileTarget &entry : entries)
        if (untimedIds.contains(entry.fileID.toLower()))
            untimed.insert(entry.target);
    loaded->setThreads(options.threads);
    loaded->setOverwrite(options.overwrite);
    observed.log.clear();
    ProgressRecorder recorder(options.stopAt);
    ResultSink sink{&recorder.calls, out};
    loaded->setRecordCallback(&collectResult, &sink);
    observed.result = loaded->decryptFiles(out, entries, &recorder);
    loaded.reset();
    observed.calls = recorder.calls;
    for (QString &line : observed.log)
        line.replace(out, QStringLiteral("OUT"));
    readTree(out, untimed, observed);
    return observed;
}

class ChosenIdentity : public ::testing::TestWithParam<Layout> {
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

TEST_P(ChosenIdentity, EveryThreadCountWritesTheSameFilesTimesAndLog)
{
    const Observed one = run(backup, password, out(QStringLiteral("t1")), {});
    EXPECT_FALSE(one.result) << "some entries fail";
    for (int threads : {2, 3, 8}) {
        RunOptions options;
        options.threads = threads;
        const Observed many = run(backup, password, out(QStringLiteral("t%1").arg(threads)), options);
        EXPECT_TRUE(sameRun(many, one)) << threads << " threads";
    }

    // What the one-thread run wrote is what the records hold, under the given names only.
    std::unique_ptr<MobileBackup> loaded(MobileBackup::loadFromPath(backup, nullptr));
    ASSERT_TRUE(loaded && loaded->unlock(password));
    // The records that fail, by their names (the oldest layout lists its records in another order).
    QStringList failing;
    for (int i : {3, 5, 9})
        if (i != 9 || GetParam() != Layout::V10)
            failing.append(domainOf(i) + QLatin1Char('/') + pathOf(i));
    int checked = 0;
    for (int i = 0; i < loaded->fileCount(); ++i) {
        const MBFile &record = *loaded->fileAt(i);
        const QString name = record.domain + QLatin1Char('/') + record.relativePath;
        if (failing.contains(name)) {
            EXPECT_FALSE(one.tree.contains(name)) << name.toStdString();
            continue;
        }
        ASSERT_TRUE(one.tree.contains(name)) << name.toStdString();
        QByteArray content;
        ASSERT_TRUE(loaded->readFileData(record.fileID, 1 << 26, content)) << name.toStdString();
        EXPECT_EQ(one.tree.value(name), content) << name.toStdString();
        const QDateTime modified = loaded->modifiedTime(record);
        if (modified.isValid()) {
            EXPECT_EQ(one.times.value(name), modified.toSecsSinceEpoch()) << name.toStdString();
        }
        ++checked;
    }
    EXPECT_GE(checked, kCount - 3);
    for (auto it = one.tree.cbegin(); it != one.tree.cend(); ++it) {
        EXPECT_FALSE(it.key().endsWith(QLatin1String(".mdinfo"), Qt::CaseInsensitive))
            << it.key().toStdString();
        EXPECT_FALSE(it.key().contains(QLatin1String(".veldrane-partial"))) << it.key().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(temp.path() + QStringLiteral("/up")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs/x")));
    const QString log = one.log.join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("no file 00112233445566778899aabbccddeeff00112233")))
        << log.toStdString();
    EXPECT_EQ(one.log.filter(QStringLiteral(" refused: ")).size(), 8) << log.toStdString();
    // The empty record without a stored file is an empty file (the manifest layouts).
    EXPECT_EQ(one.tree.value(domainOf(4) + QLatin1Char('/') + pathOf(4), "<none>"), QByteArray());
}

TEST_P(ChosenIdentity, StopAtSeveralPointsLeavesTheSameOutput)
{
    const Observed whole = run(backup, password, out(QStringLiteral("whole")), {});
    const int handled = whole.calls.filter(QStringLiteral("advance ")).size();
    ASSERT_GT(handled, 20);
    for (int stopAt : {1, 2, 7, handled / 2, handled - 3, handled - 1}) {
        const QString tag = QStringLiteral("s%1-").arg(stopAt);
        RunOptions options;
        options.stopAt = stopAt;
        const Observed one = run(backup, password, out(tag + QStringLiteral("1")), options);
        ASSERT_EQ(one.calls.filter(QStringLiteral("advance ")).size(), stopAt);
        for (int threads : {2, 8}) {
            options.threads = threads;
            const Observed many = run(backup, password, out(tag + QString::number(threads)), options);
            EXPECT_TRUE(sameRun(many, one)) << threads << " threads, stop at " << stopAt;
        }
    }
}

TEST_P(ChosenIdentity, ExistingFilesAreReplacedOrKeptAlike)
{
    for (int threads : {1, 4}) {
        RunOptions options;
        options.threads = threads;
        const QString folder = out(QStringLiteral("again%1").arg(threads));
        run(backup, password, folder, options);
        QFile mine(folder + QStringLiteral("/copies/again.bin"));
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly | QIODevice::Truncate));
        mine.write("mine");
        ASSERT_TRUE(mine.flush());
        // The same time in both folders, as the library gives its own files.
        mine.setFileTime(QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC),
                         QFileDevice::FileModificationTime);
        mine.close();
    }
    RunOptions keep;
    keep.overwrite = false;
    const Observed keptOne = run(backup, password, out(QStringLiteral("again1")), keep);
    keep.threads = 4;
    const Observed keptMany = run(backup, password, out(QStringLiteral("again4")), keep);
    EXPECT_TRUE(sameRun(keptMany, keptOne));
    EXPECT_EQ(keptOne.tree.value(QStringLiteral("copies/again.bin")), QByteArray("mine"));
    const QString existing = QStringLiteral(" %1 ").arg(static_cast<int>(RecordResult::Existing));
    EXPECT_GT(keptOne.calls.filter(existing).size(), kCount / 2);

    RunOptions replace;
    const Observed replacedOne = run(backup, password, out(QStringLiteral("again1")), replace);
    replace.threads = 4;
    const Observed replacedMany = run(backup, password, out(QStringLiteral("again4")), replace);
    EXPECT_TRUE(sameRun(replacedMany, replacedOne));
    EXPECT_NE(replacedOne.tree.value(QStringLiteral("copies/again.bin")), QByteArray("mine"));
}

TEST_P(ChosenIdentity, FullOutputDiskGivesTheSameOutputAndLog)
{
    if (geteuid() != 0) {
        if (qgetenv("CI") == "true")
            FAIL() << "CI=true and not root: cannot mount";
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    // About half of the entries fit: later ones fail, small ones after a failed large one fit
    // again, and the entries written on the caller's thread (shared names) meet the same disk.
    Observed one;
    {
        SmallDisk disk;
        ASSERT_TRUE(disk.mount(out(QStringLiteral("full1")), "size=5m")) << std::strerror(errno);
        one = run(backup, password, out(QStringLiteral("full1")), {});
    }
    ASSERT_TRUE(one.log.join(QLatin1Char('\n')).contains(QStringLiteral("fail")));
    for (int threads : {2, 8}) {
        SmallDisk disk;
        const QString folder = out(QStringLiteral("full%1").arg(threads));
        ASSERT_TRUE(disk.mount(folder, "size=5m")) << std::strerror(errno);
        RunOptions options;
        options.threads = threads;
        const Observed many = run(backup, password, folder, options);
        EXPECT_TRUE(sameRun(many, one)) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChosenIdentity, ::testing::Values(Layout::V10, Layout::V24, Layout::V30),
                         [](const ::testing::TestParamInfo<Layout> &info) { return layoutName(info.param); });

// The rules for targets on disk, on one thread and on several: a link already inside the output
// is never followed (neither as a folder on the way nor at the name itself), and a target that
// reaches the backup folder through the output's own parent is refused.
TEST(ChosenTargets, NoLinkInsideTheOutputIsFollowedAndNothingLandsInTheBackup)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // The backup lies inside the output folder's tree: the output is its parent.
    const QString parent = temp.path() + QStringLiteral("/parent");
    const QString backup = parent + QStringLiteral("/backup");
    const QString password = writeBackup(Layout::V24, backup);
    const QString outside = temp.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(outside, parent + QStringLiteral("/linked")));
    QFile secret(outside + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("untouched");
    secret.close();
    ASSERT_TRUE(
        QFile::link(outside + QStringLiteral("/secret.txt"), parent + QStringLiteral("/at-name.bin")));

    std::unique_ptr<MobileBackup> probe(MobileBackup::loadFromPath(backup, nullptr));
    ASSERT_TRUE(probe && probe->unlock(password));
    const QString id = probe->fileAt(0)->fileID;
    probe.reset();
    const QVector<FileTarget> entries = {
        {id, QStringLiteral("linked/through.bin")},   // a folder on the way is a link
        {id, QStringLiteral("linked/deeper/x.bin")},  // and below it
        {id, QStringLiteral("backup/planted.bin")},   // the backup folder by its name in the output
        {id, QStringLiteral("backup/Manifest.mbdb")}, // one of its own files
        {id, QStringLiteral("at-name.bin")},          // a link at the name: replaced, not followed
        {id, QStringLiteral("fine/ok.bin")},
    };
    const QByteArray manifest = [&] {
        QFile file(backup + QStringLiteral("/Manifest.mbdb"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const QStringList backupBefore =
        QDir(backup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    Observed first;
    for (int threads : {1, 4}) {
        std::unique_ptr<Logger, void (*)(Logger *)> logger(Veldrane::createLogger(&collectLogLine, &first.log),
                                                           &Veldrane::releaseLogger);
        std::unique_ptr<MobileBackup> loaded(MobileBackup::loadFromPath(backup, logger.get()));
        ASSERT_TRUE(loaded && loaded->unlock(password));
        loaded->setThreads(threads);
        QStringList calls;
        ResultSink sink{&calls, parent};
        loaded->setRecordCallback(&collectResult, &sink);
        first.log.clear();
        EXPECT_FALSE(loaded->decryptFiles(parent, entries, nullptr));
        const QString log = first.log.join(QLatin1Char('\n'));
        const QString failed = QStringLiteral(" %1 ").arg(static_cast<int>(RecordResult::Failed));
        const QString written = QStringLiteral(" %1 ").arg(static_cast<int>(RecordResult::Written));
        ASSERT_EQ(calls.size(), entries.size());
        for (int i : {0, 1, 2, 3})
            EXPECT_TRUE(calls.at(i).contains(failed)) << calls.at(i).toStdString() << "\n"
                                                      << log.toStdString();
        EXPECT_TRUE(calls.at(4).contains(written)) << calls.at(4).toStdString();
        EXPECT_TRUE(calls.at(5).contains(written)) << calls.at(5).toStdString();
        EXPECT_EQ(first.log.filter(QStringLiteral("is in the backup folder")).size(), 2) << log.toStdString();
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("secret.txt")});
        QFile check(outside + QStringLiteral("/secret.txt"));
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        EXPECT_EQ(check.readAll(), QByteArray("untouched"));
        const QFileInfo atName(parent + QStringLiteral("/at-name.bin"));
        EXPECT_FALSE(atName.isSymLink());
        EXPECT_TRUE(atName.isFile());
        EXPECT_EQ(QDir(backup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  backupBefore);
        QFile again(backup + QStringLiteral("/Manifest.mbdb"));
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), manifest);
        ASSERT_TRUE(QFile::remove(parent + QStringLiteral("/at-name.bin")));
        ASSERT_TRUE(
            QFile::link(outside + QStringLiteral("/secret.txt"), parent + QStringLiteral("/at-name.bin")));
    }
}

TEST(ChosenTargets, OutputFolderInTheBackupIsRefusedBeforeAnything)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString backup = temp.path() + QStringLiteral("/backup");
    const QString password = writeBackup(Layout::V30, backup);
    Veldrane veldrane;
    ASSERT_TRUE(veldrane.loadBackup(backup));
    ASSERT_TRUE(veldrane.unlock(password));
    std::unique_ptr<MobileBackup> loaded(MobileBackup::loadFromPath(backup, nullptr));
    ASSERT_TRUE(loaded && loaded->unlock(password));
    const QVector<FileTarget> entries = {{loaded->fileAt(0)->fileID, QStringLiteral("a.bin")}};
    for (const QString &folder : {backup, backup + QStringLiteral("/sub"), QString()}) {
        ProgressRecorder recorder(-1);
        EXPECT_FALSE(veldrane.decryptFiles(folder, entries, &recorder)) << folder.toStdString();
        EXPECT_TRUE(recorder.calls.isEmpty()) << folder.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(backup + QStringLiteral("/sub")));
    EXPECT_FALSE(QFileInfo::exists(backup + QStringLiteral("/a.bin")));
    // Through the facade into a real folder: every entry written.
    ProgressRecorder recorder(-1);
    EXPECT_TRUE(veldrane.decryptFiles(temp.path() + QStringLiteral("/out"), entries, &recorder));
    EXPECT_TRUE(QFileInfo(temp.path() + QStringLiteral("/out/a.bin")).isFile());
}

} // namespace
