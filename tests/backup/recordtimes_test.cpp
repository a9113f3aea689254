// SPDX-License-Identifier: Apache-2.0
// Records' times as dates: Unix seconds in the two manifest layouts, property-list dates (from
// 2001) in the oldest layout, each read from a backup written as devices write it.
#include "backupwriter.h"
#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "veldrane.h"
#include "backup/utctime.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <memory>

namespace {

// A real iOS 10 record's LastModified: 2016-11-13 06:54:03 UTC.
constexpr quint32 kRealRecordTime = 1479020043;
// Spelled out as calendar fields so the expectation does not depend on the conversion under test.
// 1479020043 is 17118 days of 86400 seconds plus 24843 seconds, and 24843 seconds is 6:54:03.
const QDateTime kRealRecordDate = utcDateTime(QDate(2016, 11, 13), QTime(6, 54, 3));

// Takes ownership of the raw pointer from loadFromPath. A folder that does not load gives a null
// pointer, which is why the tests assert the result before using it.
std::unique_ptr<MobileBackup> load(const QString &folder)
{
    return std::unique_ptr<MobileBackup>(MobileBackup::loadFromPath(folder, nullptr));
}

TEST(RecordTimes, ManifestMbdbRecordsHoldUnixSeconds)
{
    QTemporaryDir tmp;
    vtest::MbdbBackupSpec params;
    params.encrypted = false;
    vtest::MbdbItem item;
    item.record.path = QStringLiteral("Library/SMS/sms.db");
    item.record.lastModified = kRealRecordTime;
    // One hour before the modification time, so that reading one field in place of the other would
    // show.
    item.record.birth = kRealRecordTime - 3600;
    item.content = "SQLite format 3";
    params.items.append(item);
    // Same content under another path, with both times zero. Zero stands for a time that was not
    // recorded and has to come back as an invalid date, not as 1970.
    vtest::MbdbItem undated = item;
    undated.record.path = QStringLiteral("Library/undated");
    undated.record.lastModified = 0;
    undated.record.birth = 0;
    params.items.append(undated);
    vtest::writeMbdbBackup(tmp.path(), params);

    const auto backup = load(tmp.path());
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->fileCount(), 2);
    const MBFile &record = *backup->fileAt(0);
    EXPECT_EQ(record.lastModified, kRealRecordTime) << "the raw field stays as stored";
    EXPECT_EQ(backup->modifiedTime(record), kRealRecordDate);
    EXPECT_EQ(backup->birthTime(record), kRealRecordDate.addSecs(-3600));
    EXPECT_FALSE(backup->statusChangeTime(record).isValid()) << "Manifest.mbdb keeps no such time here";
    // QDateTime equality compares instants, so a local-time value for the same moment would pass
    // the checks above. The time spec therefore needs a check of its own.
    EXPECT_EQ(backup->modifiedTime(record).timeSpec(), Qt::UTC);
    const MBFile &none = *backup->fileAt(1);
    EXPECT_FALSE(backup->modifiedTime(none).isValid());
    EXPECT_FALSE(backup->birthTime(none).isValid());
}

TEST(RecordTimes, ManifestDbArchivesHoldUnixSeconds)
{
    QTemporaryDir tmp;
    vtest::Backup30Spec params;
    params.encrypted = false;
    vtest::BackupFile file;
    file.relativePath = QStringLiteral("Library/SMS/sms.db");
    file.content = "SQLite format 3";
    params.files.append(file);
    vtest::writeBackup30(tmp.path(), params);

    const auto backup = load(tmp.path());
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->fileCount(), 1);
    const MBFile &record = *backup->fileAt(0);
    // The spec above sets no times, so the expectations come from a default-constructed archive.
    // This holds only while the writer uses these same defaults.
    vtest::FileArchive written; // the writer's archive times, those of a real record
    EXPECT_EQ(record.lastModified, kRealRecordTime);
    EXPECT_EQ(backup->modifiedTime(record), kRealRecordDate);
    EXPECT_EQ(backup->birthTime(record), utcFromSecsSinceEpoch(written.birth));
    EXPECT_EQ(backup->statusChangeTime(record),
              utcFromSecsSinceEpoch(written.lastStatusChange));
}

TEST(RecordTimes, OldestLayoutHoldsPropertyListDates)
{
    // Stored values count from 2001-01-01 UTC. 284000000 is 3287 days, which reaches 2010-01-01,
    // plus 3200 seconds, which is 0:53:20.
    const struct {
        // Signed, because dates before 2001 are stored as negative numbers.
        qint32 stored;
        QDateTime expected;
    } cases[] = {
        {284000000, utcDateTime(QDate(2010, 1, 1), QTime(0, 53, 20))},
        {-86400, utcDateTime(QDate(2000, 12, 31), QTime(0, 0, 0))}, // before the origin
        {0, QDateTime()},                                                  // not recorded
    };
    for (const auto &c : cases) {
        // A new folder for each case, so no manifest from the previous pass is left to be read.
        QTemporaryDir tmp;
        vtest::LegacyOptions opts;
        opts.encrypted = false;
        vtest::LegacyFile file;
        file.path = QStringLiteral("Library/Notes/notes.db");
        file.content = "notes";
        file.modified = c.stored;
        opts.files.append(file);
        vtest::writeLegacyBackup(tmp.path(), opts);
        const auto backup = load(tmp.path());
        ASSERT_TRUE(backup);
        ASSERT_EQ(backup->fileCount(), 1);
        // For the stored zero both sides are invalid dates, which compare equal.
        EXPECT_EQ(backup->modifiedTime(*backup->fileAt(0)), c.expected) << c.stored;
        EXPECT_FALSE(backup->birthTime(*backup->fileAt(0)).isValid());
    }
}

TEST(RecordTimes, LastBackupIsAPropertyListDateInEveryLayout)
{
    QTemporaryDir tmp;
    vtest::Backup30Spec params;
    params.encrypted = false;
    vtest::BackupFile file;
    file.relativePath = QStringLiteral("a");
    file.content = "a";
    params.files.append(file);
    vtest::writeBackup30(tmp.path(), params);
    const auto backup = load(tmp.path());
    ASSERT_TRUE(backup);
    vtest::DeviceInfo device; // the writer's "Last Backup Date": 630720000 since 2001
    // 630720000 seconds is 7300 days, or 20 times 365. The five leap days from 2004 to 2020 are
    // not covered by that, so the date falls five days short of 2021-01-01.
    EXPECT_EQ(backup->lastBackupTime(), utcDateTime(QDate(2020, 12, 27), QTime(0, 0)));
    // The info field keeps the stored number, and only lastBackupTime() applies the 2001 origin.
    EXPECT_EQ(backup->backupInfo().lastBackupDate, device.lastBackupDate);
}

} // namespace
