// SPDX-License-Identifier: Apache-2.0
// The viewer tests' backups, made with the project's backup writer: real key bags, file keys,
// AES and SQLite, with each layout's own time origin as devices write them.
#include "viewerfixture.h"

#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdlib>

namespace viewertest {

// Builds four files in memory and hands the same list to the backup writer of the layout asked
// for, with one password for all three. The tests call fixtureFiles again later and compare its
// bytes with what the viewer saved, so each generator has to give the same bytes on every call: no
// clock and no random values. A generator step that is checked and fails aborts the program, so no
// test runs on half a fixture.
const char kPassword[] = "viewer-pass";

namespace {

// The factors keep each channel within a byte: red ends at 47 * 5 = 235 and green at 31 * 7 = 217.
// The 48 by 32 size is repeated in the widget test, which looks for it in the preview's title.
QByteArray pngPhoto()
{
    QImage image(48, 32, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 5, y * 7, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        std::abort();
    return bytes;
}

QByteArray database()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        std::abort();
    // DELETE journalling leaves the whole database in one file, which is all that is read back
    // below. The quoted table name holds a space and a double quote, to test the quoting of names.
    // The view joins three persons with themselves twice over, 3 * 3 * 3 = 27 rows, and the
    // preview is expected to list it without a count.
    const char *sql = "PRAGMA journal_mode=DELETE;"
                      "CREATE TABLE person (id INTEGER PRIMARY KEY, name TEXT);"
                      "INSERT INTO person (name) VALUES ('Ada'), ('Grace'), ('Emile');"
                      "CREATE TABLE \"odd \"\"name\" (x);"
                      "INSERT INTO \"odd \"\"name\" VALUES (1);"
                      "CREATE VIEW everyone AS SELECT a.name FROM person a, person b, person c;";
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
    // Closed before the file is read, so that SQLite has finished with it; the temporary folder
    // goes when the function returns.
    sqlite3_close(db);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

QByteArray appData()
{
    QByteArray bytes(20000, '\0');
    // The shifted term changes every 128 bytes, so the pattern does not simply repeat after 256.
    // Byte 0 is 0x00, byte 1 is 0x83 and byte 128 is 0x80 ^ 1 = 0x81: plainly not text, which the
    // hex preview test relies on.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    return bytes;
}

} // namespace

// The names serve both as test row tags and as the backups' folder names, so they have to differ
// from each other.
const char *layoutName(Layout layout)
{
    switch (layout) {
    case Layout::V10:
        return "v10";
    case Layout::V24:
        return "v24";
    case Layout::V30:
        return "v30";
    }
    return "?";
}

QVector<FixtureFile> fixtureFiles()
{
    return {
        {QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/note.txt"),
         QByteArrayLiteral("A note for the viewer.\nSecond line.\n")},
        {QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/100APPLE/IMG_0001.PNG"), pngPhoto()},
        {QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"), database()},
        {QStringLiteral("AppDomain-com.example.notes"), QStringLiteral("Documents/data.bin"), appData()},
    };
}

void writeFixture(Layout layout, const QString &folder)
{
    const QVector<FixtureFile> files = fixtureFiles();
    switch (layout) {
    case Layout::V10: {
        vtest::LegacyOptions opts;
        opts.password = QString::fromLatin1(kPassword);
        for (const FixtureFile &f : files) {
            vtest::LegacyFile file;
            file.domain = f.domain;
            file.path = f.relativePath;
            file.content = f.content;
            opts.files.append(file);
        }
        vtest::writeLegacyBackup(folder, opts);
        break;
    }
    case Layout::V24: {
        vtest::MbdbBackupSpec params;
        params.password = QString::fromLatin1(kPassword);
        for (const FixtureFile &f : files) {
            vtest::MbdbItem item;
            item.record.domain = f.domain;
            item.record.path = f.relativePath;
            item.record.protectionClass = 3;
            item.content = f.content;
            params.items.append(item);
        }
        vtest::writeMbdbBackup(folder, params);
        break;
    }
    case Layout::V30: {
        vtest::Backup30Spec params;
        params.password = QString::fromLatin1(kPassword);
        params.journal = vtest::Journal::Delete;
        for (const FixtureFile &f : files) {
            vtest::BackupFile file;
            file.domain = f.domain;
            file.relativePath = f.relativePath;
            file.content = f.content;
            params.files.append(file);
        }
        vtest::writeBackup30(folder, params);
        break;
    }
    }
}

} // namespace viewertest
