// SPDX-License-Identifier: Apache-2.0
// The bound on the length of the file list: a "Manifest.mbdb" longer than MobileBackup::maxRecords
// records fails its load before a record is kept, also when the excess is a sparse run of zero
// bytes (each 50 of them read as one empty record), and the record count that decides it.
#include "mbdb/mbdbreader.h"
#include "mbdbfixture.h"
#include "mbdbwriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QVector<vtest::MbdbRecord> realRecords()
{
    QVector<vtest::MbdbRecord> records;
    for (const char *path : {"Library/Notes/notes.sqlite", "Media/DCIM/100APPLE/IMG_0001.JPG"}) {
        vtest::MbdbRecord record;
        record.path = QString::fromLatin1(path);
        record.size = 1234;
        record.protectionClass = 3;
        record.properties = {{"com.apple.assetsd.UUID", "0123456789abcdef"}, {"k", QByteArray(300, 'v')}};
        records.append(record);
    }
    return records;
}

// Sparse zero bytes after the records: 50 of them make one empty record.
TEST(RecordLimit, ManifestMbdbLongerThanTheLimitFailsTheLoad)
{
    const qint64 limit = MobileBackup::maxRecords;
    const qint64 real = realRecords().size();
    struct Case {
        const char *name;
        qint64 zeroBytes;
    };
    const Case cases[] = {
        {"one record above the limit", (limit + 1 - real) * kMinMbdbRecordSize},
        {"3 GiB of zero bytes", qint64(3) << 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString folder = tmp.filePath(QStringLiteral("backup"));
        writeMbdbFolder(folder, vtest::mbdbFile(realRecords()));
        QFile manifest(QDir(folder).filePath(QStringLiteral("Manifest.mbdb")));
        ASSERT_TRUE(manifest.resize(manifest.size() + c.zeroBytes));
        LoggedLoad load;
        EXPECT_FALSE(load.load(folder));
        EXPECT_TRUE(load.messages().contains(QStringLiteral("file list longer than 10000000 records")))
            << load.messages().join(QLatin1Char('\n')).toStdString();
    }
}

// The count that decides, on records with strings and properties, with a small limit: it stops
// one above the limit and does not count a record cut short.
TEST(RecordLimit, CountOfManifestMbdbRecords)
{
    QByteArray bytes;
    for (int i = 0; i < 7; ++i)
        bytes += vtest::mbdbRecordBytes(realRecords().at(i % 2));
    struct Case {
        int cut; // bytes taken off the end
        qint64 limit;
        qint64 counted;
    };
    const Case cases[] = {{0, 100, 7}, {0, 7, 7}, {0, 6, 7}, {0, 3, 4}, {1, 100, 6}, {0, 0, 1}};
    for (const Case &c : cases) {
        QByteArray data = bytes.left(bytes.size() - c.cut);
        QBuffer device(&data);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        EXPECT_EQ(countMbdbRecords(&device, c.limit), c.counted) << "cut " << c.cut << " limit " << c.limit;
    }
}

} // namespace
