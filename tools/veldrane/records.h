// SPDX-License-Identifier: Apache-2.0
// What the host knows about the three layouts through the public interface alone: which records
// a whole-backup decryption handles, where it writes each of them, and what kind of item a
// record's mode describes.
#ifndef VELDRANE_TOOL_RECORDS_H
#define VELDRANE_TOOL_RECORDS_H

#include <veldrane.h>

#include <QString>
#include <QStringList>

namespace cli {

enum class Layout { PerFileMetadata, Mbdb, ManifestDb, Unknown };

Layout layoutOf(const MobileBackup &backup);
// The oldest layout handles every record; the manifest layouts only those of positive size.
bool isHandledByDecryptTo(Layout layout, const MBFile &record);

enum class ItemKind { Regular, Folder, Link, Unknown };
ItemKind itemKind(quint16 mode);

} // namespace cli

#endif
