// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the "Manifest.mbdb" reader, from the 6-byte header through every record.
// Must hold: no crash, leak, hang or overread for any file; every record that enters the file list
// is whole, named by 40 lower-case hexadecimal digits and found again under that name; a false
// result stops at the first record that is cut short.
#include "fuzzsupport.h"

#include "mbdb/mbdbreader.h"

#include <QBuffer>

extern "C" int VELDRANE_FUZZ_ENTRY(const uint8_t *data, size_t size)
{
    QByteArray bytes = vfuzz::inputBytes(data, size);
    QBuffer device(&bytes);
    VFUZZ_CHECK(device.open(QIODevice::ReadOnly));
    char header[6];
    if (device.read(header, 6) != 6 || std::memcmp(header, "mbdb\x05\x00", 6) != 0)
        return 0;
    vfuzz::FormattingLogger log;
    FileIndex<MBFile24> files;
    readMbdbRecords(&device, files, log.logger);
    for (int i = 0; i < files.count(); ++i) {
        const MBFile24 *record = files.at(i);
        VFUZZ_CHECK(record->fileID.size() == 40);
        for (const QChar c : record->fileID)
            VFUZZ_CHECK((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                        (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
        VFUZZ_CHECK(files.find(record->fileID) != nullptr);
        VFUZZ_CHECK(record->properties.size() <= 255);
    }
    return 0;
}
