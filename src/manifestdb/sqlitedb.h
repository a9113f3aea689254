// SPDX-License-Identifier: Apache-2.0
// SQLite access for "Manifest.db": owned connection and statement handles, read-only opening that
// creates nothing beside the database, and the column and property readers.
#ifndef VELDRANE_SQLITEDB_H
#define VELDRANE_SQLITEDB_H

#include <QByteArray>
#include <QString>
#include <memory>
#include <sqlite3.h>

struct SqliteCloser {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct SqliteFinalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// "file:" URI of path with every character that URIs reserve, except "/" and ":", percent-encoded,
// so that names holding "?", "#" or "%" reach SQLite unchanged.
QByteArray sqliteFileUri(const QString &path);
// The most bytes one string, blob or row of the database may hold, and the longest SQL text the
// connection parses (its schema included). Real archives are a few KiB; a longer value fails the
// statement with SQLITE_TOOBIG instead of making the library hold it.
constexpr int kMaxSqliteValueBytes = 16 * 1024 * 1024;
constexpr int kMaxSqliteSqlBytes = 1024 * 1024;
// Sets those bounds, and tighter ones on expression depth and compound selects, on db.
void limitDatabase(sqlite3 *db);

enum class SchemaObject { Missing, Table, Other, Unreadable };
// What name is in the database's schema: an ordinary table, missing, anything else (a view, a
// virtual table), or Unreadable when the schema cannot be read (the statements that follow then
// fail with their own codes).
SchemaObject schemaObject(sqlite3 *db, const char *name);

// Opens path read-only, with the bounds of limitDatabase. immutable tells SQLite that nobody changes the file while it is open: it
// then takes no locks and reads no write-ahead log, so no "-wal" or "-shm" file is made beside it.
// Without it the write-ahead log beside the file is read (and SQLite may make its side files).
// Null when SQLite gives no connection handle; other errors show up at the first statement. The
// connection takes no lock of its own around each call: one thread at a time uses it.
SqliteDb openDatabase(const QString &path, bool immutable);
// The value stored under key in the Properties table; empty bytes when there is none or the
// table cannot be read.
QByteArray queryProperty(sqlite3 *db, const char *key);
// The column as UTF-8 text, or its bytes, with the length SQLite reports; NULL gives empty.
QString columnText(sqlite3_stmt *statement, int column);
// A name column (domain, relative path): its text up to the first NUL, as names read from
// property lists and from Manifest.mbdb end there too.
QString columnName(sqlite3_stmt *statement, int column);
QByteArray columnBytes(sqlite3_stmt *statement, int column);

#endif
