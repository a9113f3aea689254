// SPDX-License-Identifier: Apache-2.0
// Micro-benchmarks of the file-list inner pieces: the parse of one NSKeyedArchiver file archive
// of a Manifest.db row (against bare libplist), and the parse of "Manifest.mbdb" records.
#include "manifestdb/filemeta.h"
#include "mbdb/mbdbreader.h"

#include "keys.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"

#include <QBuffer>

#include <benchmark/benchmark.h>

namespace {

// Builds inputs in memory with the test writers and times the parsers on them, so disk access
// stays out of the figures. One sample archive serves two benchmarks, the project's own parse and
// the bare libplist parse, and the gap between them is the cost added on top of libplist. The
// record benchmark parses one prepared list again in each iteration.
QByteArray sampleArchive()
{
    vtest::FileArchive meta;
    meta.relativePath = QStringLiteral("Library/SMS/Attachments/0a/10/IMG_1234.jpeg");
    meta.size = 123456;
    // Random bytes suffice as the wrapped key, as parseFileMeta() is given no key bag to unwrap it
    // with.
    meta.encryptionKey = vtest::fileKeyBlob(3, vtest::randomBytes(40));
    return vtest::fileArchiveBinary(meta);
}

void BM_ArchiveParse(benchmark::State &state)
{
    const QByteArray archive = sampleArchive();
    Logger logger;
    for (auto _ : state) {
        MBFile30 record;
        benchmark::DoNotOptimize(parseFileMeta(record, archive, &logger));
    }
}
BENCHMARK(BM_ArchiveParse);

void BM_ArchivePlistOnly(benchmark::State &state)
{
    const QByteArray archive = sampleArchive();
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_bin(archive.constData(), static_cast<uint32_t>(archive.size()), &root);
        benchmark::DoNotOptimize(root);
        // Freeing the tree is part of the measured time, so the figure covers a whole parse and
        // release.
        plist_free(root);
    }
}
BENCHMARK(BM_ArchivePlistOnly);

// A thousand records of a typical mix, parsed from memory.
void BM_MbdbRecords(benchmark::State &state)
{
    QVector<vtest::MbdbRecord> records;
    for (int i = 0; i < 1000; ++i) {
        vtest::MbdbRecord record;
        // The remainder is 0 for every third record: 334 of the 1000 get the camera roll domain,
        // 666 the home domain. Likewise 100 paths contain non-ASCII characters and 50 records
        // carry a property.
        record.domain = i % 3 ? QStringLiteral("HomeDomain") : QStringLiteral("CameraRollDomain");
        record.path = i % 10 == 0 ? QStringLiteral("Library/Notes/Zo\u00eb\u2019s cr\u00e8me %1.txt").arg(i)
                                  : QStringLiteral("Library/Preferences/com.apple.settings.%1.plist").arg(i);
        record.digest = vtest::randomBytes(20);
        record.encryptionKey = vtest::fileKeyBlob(3, vtest::randomBytes(40));
        record.size = 4000 + i;
        record.protectionClass = 3;
        if (i % 20 == 0)
            record.properties.append({QByteArray("com.apple.assetsd.UUID"), vtest::randomBytes(16)});
        records.append(record);
    }
    // Drops the first six bytes of the file, so that the buffer starts at the first record, where
    // readMbdbRecords() begins.
    QByteArray bytes = vtest::mbdbFile(records).mid(6);
    Logger logger;
    for (auto _ : state) {
        // The buffer refers to bytes without copying them. A new one per iteration starts reading
        // at position 0 again, and a new index keeps records from piling up.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        FileIndex<MBFile24> files;
        if (!readMbdbRecords(&buffer, files, &logger))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(files.count());
    }
    // Counts records rather than iterations, so the reported rate is records per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_MbdbRecords);

} // namespace
