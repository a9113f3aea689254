// SPDX-License-Identifier: Apache-2.0
// SQLite access for "Manifest.db": opening by URI, and reading columns and properties with the
// byte lengths that SQLite reports (texts may hold NUL characters).
#include "manifestdb/sqlitedb.h"

#include <QUrl>

// Opens a SQLite file read-only through a percent-encoded URI and caps what the connection accepts
// before handing it out. Schema and property lookups then run a short statement on that connection
// and take only its first row. The column readers copy values out of the row a statement currently
// stands on, so they need a preceding step that returned a row.
QByteArray sqliteFileUri(const QString &path)
{
    QString absolute = path;
    // A drive letter path ("C:/x") needs the empty authority form "file:///C:/x".
    if (!absolute.startsWith(QLatin1Char('/')))
        absolute.prepend(QLatin1Char('/'));
    return QByteArrayLiteral("file://") + QUrl::toPercentEncoding(absolute, "/:");
}

void limitDatabase(sqlite3 *db)
{
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxSqliteValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kMaxSqliteSqlBytes);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 100);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 50);
    // With zero attachments allowed, an ATTACH statement on this connection fails.
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
}

SchemaObject schemaObject(sqlite3 *db, const char *name)
{
    sqlite3_stmt *handle = nullptr;
    const int prepared = sqlite3_prepare_v2(
        db, "select type, sql from sqlite_master where name = ?1 collate nocase", -1, &handle, nullptr);
    // Owns the handle before the check, so the early returns below need no cleanup of their own.
    SqliteStatement statement(handle);
    if (prepared != SQLITE_OK || sqlite3_bind_text(handle, 1, name, -1, SQLITE_STATIC) != SQLITE_OK)
        return SchemaObject::Unreadable;
    const int rc = sqlite3_step(handle);
    if (rc == SQLITE_DONE)
        return SchemaObject::Missing;
    if (rc != SQLITE_ROW)
        return SchemaObject::Unreadable;
    const QByteArray type = columnBytes(handle, 0);
    // A virtual table is listed as a table; its SQL tells it apart.
    const QByteArray sql = columnBytes(handle, 1).simplified().toLower();
    if (type != "table" || !sql.startsWith("create table"))
        return SchemaObject::Other;
    return SchemaObject::Table;
}

SqliteDb openDatabase(const QString &path, bool immutable)
{
    QByteArray uri = sqliteFileUri(path);
    // Added after the encoding, so this "?" still separates the parameter from the path.
    if (immutable)
        uri += "?immutable=1";
    sqlite3 *handle = nullptr;
    // The connection serves the one thread that reads the rows: no lock around each call.
    sqlite3_open_v2(uri.constData(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually returns a handle even when opening fails, so a non-null result does not prove
    // that the database opened.
    if (handle)
        limitDatabase(handle);
    return SqliteDb(handle);
}

QByteArray queryProperty(sqlite3 *db, const char *key)
{
    struct TextFree {
        void operator()(char *text) const { sqlite3_free(text); }
    };
    // %Q adds the quotes and doubles those inside the key: it's becomes 'it''s'.
    std::unique_ptr<char, TextFree> sql(sqlite3_mprintf("select value from Properties where key = %Q", key));
    if (!sql)
        return QByteArray();
    sqlite3_stmt *handle = nullptr;
    if (sqlite3_prepare_v2(db, sql.get(), -1, &handle, nullptr) != SQLITE_OK) {
        sqlite3_finalize(handle);
        return QByteArray();
    }
    SqliteStatement statement(handle);
    if (sqlite3_step(statement.get()) != SQLITE_ROW)
        return QByteArray();
    // An empty value looks the same to the caller as a missing key or a failed query.
    return columnBytes(statement.get(), 0);
}

QString columnText(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    // Asked after the text call, since that call may convert the value and change its length.
    const int length = sqlite3_column_bytes(statement, column);
    if (!text || length <= 0)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(text), length);
}

QString columnName(sqlite3_stmt *statement, int column)
{
    const QString text = columnText(statement, column);
    const int end = text.indexOf(QChar(0));
    return end < 0 ? text : text.left(end);
}

QByteArray columnBytes(sqlite3_stmt *statement, int column)
{
    const void *bytes = sqlite3_column_blob(statement, column);
    const int length = sqlite3_column_bytes(statement, column);
    if (!bytes || length <= 0)
        return QByteArray();
    // Copies the bytes, because SQLite's pointer lasts only until the statement moves on or is
    // finalized.
    return QByteArray(static_cast<const char *>(bytes), length);
}
