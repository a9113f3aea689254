// SPDX-License-Identifier: Apache-2.0
// The layout facts the host relies on, derived from formatName() and the records' fields.
#include "records.h"

namespace cli {

namespace {

// Classifies backups and records by exact format name, record size and mode bits. The functions
// keep no state, and an unrecognised format name or file type becomes Unknown.
constexpr quint16 kTypeMask = 0170000;
constexpr quint16 kTypeFolder = 0040000;
constexpr quint16 kTypeLink = 0120000;
constexpr quint16 kTypeRegular = 0100000;

} // namespace

Layout layoutOf(const MobileBackup &backup)
{
    const QString name = backup.formatName();
    if (name == QLatin1String("MobileBackup 10"))
        return Layout::PerFileMetadata;
    if (name == QLatin1String("MobileBackup 24"))
        return Layout::Mbdb;
    if (name == QLatin1String("MobileBackup 30"))
        return Layout::ManifestDb;
    return Layout::Unknown;
}

bool isHandledByDecryptTo(Layout layout, const MBFile &record)
{
    // Unknown is treated like the manifest layouts here: a record of size 0 is not handled.
    return layout == Layout::PerFileMetadata || record.size > 0;
}

ItemKind itemKind(quint16 mode)
{
    // The mask drops the permission bits: 0100644 becomes 0100000, a regular file.
    switch (mode & kTypeMask) {
    case kTypeFolder:
        return ItemKind::Folder;
    case kTypeLink:
        return ItemKind::Link;
    case kTypeRegular:
        return ItemKind::Regular;
    default:
        return ItemKind::Unknown;
    }
}

} // namespace cli
