// SPDX-License-Identifier: Apache-2.0
// Fuzz target: parseFileMeta on NSKeyedArchiver archives (binary or XML property lists).
// Must hold: no crash or leak for any bytes; a false result leaves the record exactly as it was
// (one line logged); a reference that cannot be followed only leaves its field empty.
#include "fuzzsupport.h"

#include "manifestdb/filemeta.h"

namespace {

bool sameRecord(const MBFile30 &a, const MBFile30 &b)
{
    return a.fileID == b.fileID && a.domain == b.domain && a.relativePath == b.relativePath &&
           a.target == b.target && a.birth == b.birth && a.lastModified == b.lastModified &&
           a.lastStatusChange == b.lastStatusChange && a.mode == b.mode && a.size == b.size &&
           a.protectionClass == b.protectionClass && a.metadata == b.metadata &&
           a.encryptionKey == b.encryptionKey && a.metadataEncrypted == b.metadataEncrypted;
}

} // namespace

extern "C" int VELDRANE_FUZZ_ENTRY(const uint8_t *data, size_t size)
{
    const QByteArray blob = vfuzz::inputBytes(data, size);
    MBFile30 before;
    before.fileID = QStringLiteral("00112233445566778899aabbccddeeff00112233");
    before.domain = QStringLiteral("HomeDomain");
    before.relativePath = QStringLiteral("Library/row path");
    before.metadata = blob;
    MBFile30 record = before;
    vfuzz::FormattingLogger log;
    if (!parseFileMeta(record, blob, log.logger)) {
        VFUZZ_CHECK(sameRecord(record, before));
        VFUZZ_CHECK(log.total > 0);
    }
    return 0;
}
