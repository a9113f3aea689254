// SPDX-License-Identifier: Apache-2.0
// Manifest.db files made to exhaust the reader: a view or a virtual table in place of Files or
// Properties, a row above SQLite's length bound and more rows than the file-list bound. Each is
// a clean failed load with its message, never an endless read or a throw.
#include "backup30fixture.h"

#include "manifestdb/sqlitedb.h"

using vtest::Backup30Spec;

namespace {

Backup30Spec plainSpec()
{
    Backup30Spec params;
    params.encrypted = false;
    params.files = sampleFiles();
    return params;
}

// Runs sql on the database at path, read-write; fails the test on an error.
void change(const QString &path, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

const char kFilesColumns[] = "(fileID TEXT, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)";

TEST_F(Backup30Test, HostileDatabasesFailTheLoadWithTheirMessage)
{
    struct Case {
        const char *name;
        bool encryptedMeta; // an iOS 10.0 backup, whose Properties are read at load
        QByteArray sql;
        QString message;
    };
    const QByteArray endlessView =
        "drop table Files; create view Files as with recursive c(x) as (select 1 union all select x + 1 "
        "from c) select printf('%040x', x) as fileID, 'HomeDomain' as domain, 'a' as relativePath, 1 as "
        "flags, zeroblob(1000000000) as file from c;";
    const QByteArray bigRow = "insert into Files values ('" + QByteArray(40, 'e') + "', 'HomeDomain', 'big', 1, "
        "zeroblob(" + QByteArray::number(kMaxSqliteValueBytes + 1) + "));";
    const QByteArray manyRows = QByteArray("drop table Files; create table Files ") + kFilesColumns
        + "; with recursive c(x) as (select 1 union all select x + 1 from c where x < "
        + QByteArray::number(MobileBackup::maxRecords + 1)
        + ") insert into Files select null, null, null, 1, null from c;";
    const Case cases[] = {
        {"Files as a view over an endless recursive query", false, endlessView,
         QStringLiteral("Manifest.db Files is not a table")},
        {"Files as a virtual table", false,
         "drop table Files; create virtual table Files using fts5(fileID, domain, relativePath, flags, file);",
         QStringLiteral("Manifest.db Files is not a table")},
        {"Properties as a view", true,
         "drop table Properties; create view Properties as select 'salt' as key, zeroblob(100) as value;",
         QStringLiteral("Manifest.db Properties is not a table")},
        {"a row above the length bound", false, bigRow,
         QStringLiteral("Manifest.db row larger than %1 bytes").arg(kMaxSqliteValueBytes)},
        {"one row more than the file-list bound", false, "pragma journal_mode = delete; " + manyRows,
         QStringLiteral("file list longer than %1 records").arg(MobileBackup::maxRecords)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(backupFolder()).removeRecursively();
        Backup30Spec params = plainSpec();
        if (c.encryptedMeta) {
            params.encrypted = true;
            params.encryptDatabase = false;
            params.encryptMeta = true;
        }
        write(params);
        change(QDir(backupFolder()).absoluteFilePath(QStringLiteral("Manifest.db")), c.sql);
        capture.lines.clear();
        EXPECT_FALSE(load());
        EXPECT_EQ(capture.count(c.message), 1) << capture.joined().toStdString();
    }
}

} // namespace
