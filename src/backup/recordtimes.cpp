// SPDX-License-Identifier: Apache-2.0
// Records' times as dates: the one place that knows each layout's time origin (Unix seconds in the
// two manifest layouts, property-list dates from 2001 in the oldest layout and in every plist).
#include "veldrane.h"

#include "backup/utctime.h"

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds: the origin of property-list dates.
constexpr qint64 kPlistEpoch = 978307200;

QDateTime plistDateTime(qint32 seconds)
{
    return utcFromSecsSinceEpoch(kPlistEpoch + seconds);
}

} // namespace

QDateTime MobileBackup::recordTime(quint32 stored) const
{
    if (stored == 0)
        return QDateTime();
    if (recordTimes == RecordTimes::PlistDate)
        return plistDateTime(static_cast<qint32>(stored)); // the field holds the signed date's bits
    return utcFromSecsSinceEpoch(static_cast<qint64>(stored));
}

QDateTime MobileBackup::modifiedTime(const MBFile &record) const
{
    return recordTime(record.lastModified);
}

QDateTime MobileBackup::birthTime(const MBFile &record) const
{
    return recordTime(record.birth);
}

QDateTime MobileBackup::statusChangeTime(const MBFile &record) const
{
    return recordTime(record.lastStatusChange);
}

QDateTime MobileBackup::lastBackupTime() const
{
    return info.lastBackupDate == 0 ? QDateTime() : plistDateTime(info.lastBackupDate);
}
