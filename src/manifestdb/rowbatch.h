// SPDX-License-Identifier: Apache-2.0
// Rows of "Manifest.db" copied out of SQLite by the caller's thread, in order, and made into
// records by whichever thread does the batch: names, the archive's bounds check and parse.
#ifndef VELDRANE_ROWBATCH_H
#define VELDRANE_ROWBATCH_H

#include "backup/batchpipeline.h"
#include "manifestdb/mbfile30.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

struct sqlite3_stmt;
class Logger;

// The four columns a row gives, wherever the query has them.
struct RowColumns {
    int fileID;
    int domain;
    int relativePath;
    int file;
    // The flags column, or -1 when the query has none.
    int flags;
};

// Consecutive rows of one statement: their columns' bytes back to back in one buffer, read as
// columnText and columnBytes read them (text of the text columns, bytes of "file").
class CopiedRows : public WorkBatch {
public:
    // A batch is full at this many rows or bytes (one longer row is still taken whole).
    static constexpr int kMaxRows = 256;
    static constexpr size_t kMaxBytes = 256 * 1024;

    struct Row {
        int start[4];
        int length[4];
        int flags;
    };
    // The buffers of a batch that has been taken back, for the next one: a batch's memory is
    // allocated once and reused, instead of being freed on a worker and made anew here.
    struct Buffers {
        std::vector<char> bytes;
        std::vector<Row> rows;
    };

    CopiedRows(const RowColumns &columns, Buffers buffers);
    // Copies the current row of statement.
    void append(sqlite3_stmt *statement);
    bool full() const { return int(rows.size()) >= kMaxRows || bytes.size() >= kMaxBytes; }
    // Empties the batch and hands its buffers on.
    Buffers release();

protected:
    enum Column { FileID, Domain, RelativePath, File };
    // As columnText: empty for a NULL or empty column.
    QString text(const Row &row, Column column) const;
    // As columnName: the text up to its first NUL.
    QString name(const Row &row, Column column) const;
    // As columnBytes.
    QByteArray data(const Row &row, Column column) const;

    RowColumns columns;
    std::vector<char> bytes;
    std::vector<Row> rows;
};

// Rows of files (flags 1) made into records; a row that gives none (an unsafe fileID, an archive
// that does not parse) logs why, as the load on one thread does.
class FileRows : public CopiedRows {
public:
    // encrypted: the backup is encrypted, so an archive that is not a property list is kept
    // unparsed for the unlock.
    FileRows(const RowColumns &columns, Buffers buffers, bool encrypted, Logger *logger);
    void work() override;

    // After work: the records in row order.
    std::vector<std::unique_ptr<MBFile30>> records;
    // After work: some record waits for its archive to be decrypted.
    bool metaEncrypted = false;

private:
    bool encrypted;
    Logger *logger;
};

// Rows of folders and links, made into the items after the records.
class OtherRows : public CopiedRows {
public:
    OtherRows(const RowColumns &columns, Buffers buffers, Logger *logger);
    void work() override;

    QList<MBFile> entries;

private:
    Logger *logger;
};

// Some writers store an archive as Base64 text; exactly the canonical encoding of some bytes is
// unwrapped, anything else stays.
void unwrapBase64(QByteArray &metadata);

#endif
