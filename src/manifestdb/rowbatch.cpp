// SPDX-License-Identifier: Apache-2.0
// Copying a row's columns out of SQLite (the caller's thread, which steps the statement) and
// making records of them (any thread): each row reads exactly as the columns would read directly.
#include "manifestdb/rowbatch.h"

#include "backup/fileid.h"
#include "backup/plist.h"
#include "manifestdb/filemeta.h"

#include "veldrane.h"

#include <sqlite3.h>

namespace {

constexpr quint16 kModeFolder = 0040000;
constexpr quint16 kModeLink = 0120000;

bool isBase64Text(const QByteArray &bytes)
{
    const int n = bytes.size();
    if (n == 0 || n % 4 != 0)
        return false;
    int padding = 0;
    while (padding < 2 && bytes.at(n - 1 - padding) == '=')
        ++padding;
    for (int i = 0; i < n - padding; ++i) {
        const char c = bytes.at(i);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

void unwrapBase64(QByteArray &metadata)
{
    // The alphabet test first keeps binary archives from being decoded.
    if (!isBase64Text(metadata))
        return;
    QByteArray decoded = QByteArray::fromBase64(metadata);
    if (decoded.toBase64() == metadata)
        metadata.swap(decoded);
}

CopiedRows::CopiedRows(const RowColumns &columns, Buffers buffers)
    : columns(columns), bytes(std::move(buffers.bytes)), rows(std::move(buffers.rows))
{
    bytes.clear();
    rows.clear();
    bytes.reserve(kMaxBytes + kMaxBytes / 8);
    rows.reserve(kMaxRows);
}

CopiedRows::Buffers CopiedRows::release()
{
    Buffers buffers;
    buffers.bytes.swap(bytes);
    buffers.rows.swap(rows);
    return buffers;
}

void CopiedRows::append(sqlite3_stmt *statement)
{
    Row row;
    const int sources[4] = {columns.fileID, columns.domain, columns.relativePath, columns.file};
    for (int c = 0; c < 4; ++c) {
        // The same calls as columnText and columnBytes: text is SQLite's conversion of the value.
        const void *value = c == File ? sqlite3_column_blob(statement, sources[c])
                                      : static_cast<const void *>(sqlite3_column_text(statement, sources[c]));
        const int length = sqlite3_column_bytes(statement, sources[c]);
        row.start[c] = int(bytes.size());
        row.length[c] = value && length > 0 ? length : 0;
        if (row.length[c] > 0) {
            const char *from = static_cast<const char *>(value);
            bytes.insert(bytes.end(), from, from + length);
        }
    }
    row.flags = columns.flags >= 0 ? sqlite3_column_int(statement, columns.flags) : 0;
    rows.push_back(row);
}

QString CopiedRows::text(const Row &row, Column column) const
{
    if (row.length[column] <= 0)
        return QString();
    return QString::fromUtf8(bytes.data() + row.start[column], row.length[column]);
}

QString CopiedRows::name(const Row &row, Column column) const
{
    const QString value = text(row, column);
    const int end = value.indexOf(QChar(0));
    return end < 0 ? value : value.left(end);
}

QByteArray CopiedRows::data(const Row &row, Column column) const
{
    if (row.length[column] <= 0)
        return QByteArray();
    return QByteArray(bytes.data() + row.start[column], row.length[column]);
}

FileRows::FileRows(const RowColumns &columns, Buffers buffers, bool encrypted, Logger *logger)
    : CopiedRows(columns, std::move(buffers)), encrypted(encrypted), logger(logger)
{
}

void FileRows::work()
{
    records.reserve(rows.size());
    for (const Row &row : rows) {
        std::unique_ptr<MBFile30> record(new MBFile30);
        const QString fileID = text(row, FileID);
        record->fileID = fileID.toLower();
        if (!isSafeFileID(record->fileID)) {
            logger->log("invalid fileID %s", fileID.toUtf8().constData());
            continue;
        }
        record->domain = name(row, Domain);
        record->metadata = data(row, File);
        unwrapBase64(record->metadata);
        if (encrypted && !isPlistData(record->metadata)) {
            // Encrypted with the password-derived key; read at unlock. Until then the row's own
            // path stands in for the archive's; a parsed archive sets the path itself, so the
            // column is read only here.
            metaEncrypted = true;
            record->metadataEncrypted = true;
            record->relativePath = name(row, RelativePath);
        } else if (!parseFileMeta(*record, record->metadata, logger)) {
            continue;
        }
        records.push_back(std::move(record));
    }
}

OtherRows::OtherRows(const RowColumns &columns, Buffers buffers, Logger *logger)
    : CopiedRows(columns, std::move(buffers)), logger(logger)
{
}

void OtherRows::work()
{
    for (const Row &row : rows) {
        MBFile30 record;
        record.fileID = text(row, FileID).toLower();
        if (!isSafeFileID(record.fileID))
            continue;
        record.domain = text(row, Domain);
        QByteArray metadata = data(row, File);
        unwrapBase64(metadata);
        // An archive that cannot be read yet (encrypted with the password) leaves the row's own
        // path and a mode of the row's kind.
        if (!isPlistData(metadata) || !parseFileMeta(record, metadata, logger)) {
            record.relativePath = text(row, RelativePath);
            record.mode = row.flags == 2 ? kModeFolder : row.flags == 4 ? kModeLink : 0;
        }
        entries.append(static_cast<const MBFile &>(record));
    }
}
