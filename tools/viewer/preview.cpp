// SPDX-License-Identifier: Apache-2.0
// Preview of decrypted bytes held in memory. Everything here treats the bytes as hostile: image
// headers are read before any pixel, SQLite runs read-only and defensive on a copy in memory
// with limits and a time budget, and text shown to people has its control characters escaped.
#include "preview.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>

#include <veldrane.h>

#include <plist/plist.h>
#include <sqlite3.h>

#include <cstdlib>

#include <memory>

namespace viewer {

namespace {

bool looksLikeSqlite(const QByteArray &data)
{
    // The length of 16 makes the closing NUL part of the comparison; built from the literal alone,
    // the array would end before it and 15 matching bytes would be enough. Data shorter than 16
    // bytes does not match.
    return data.startsWith(QByteArray("SQLite format 3\0", 16));
}

bool looksLikeXml(const QByteArray &data)
{
    // Two exact openings count: the declaration at the first byte, or right after a UTF-8 byte
    // order mark. White space before the declaration is enough to fail the test.
    return data.startsWith("<?xml") || data.startsWith("\xef\xbb\xbf<?xml");
}

// Valid UTF-8 with no more control characters than text has (tabs, line ends, form feeds).
bool decodeText(const QByteArray &data, QString &text)
{
    text = QString::fromUtf8(data);
    // Invalid sequences decode to U+FFFD, which encodes to other bytes than the ones it came from,
    // so comparing the round trip with the input finds them.
    if (text.toUtf8() != data)
        return false;
    int controls = 0;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == 0)
            return false;
        if (u < 0x20 && u != '\n' && u != '\r' && u != '\t' && u != '\f')
            ++controls;
    }
    // One unit in ten may be a control character: 100 units with 10 of them pass (100 <= 100),
    // with 11 they fail (110 > 100), and a text of fewer than ten units may hold none.
    return controls * 10 <= text.size();
}

QString hexDump(const QByteArray &data, int shown)
{
    QString out;
    const int n = qMin(shown, data.size());
    // A full line takes 77 characters: 10 for the offset, 49 for the hex, a space, 16 for the text
    // and a line feed. So 80 a line is enough, and the extra 80 covers a partial last line: 20
    // bytes reserve 160 for two lines.
    out.reserve(n / 16 * 80 + 80);
    for (int offset = 0; offset < n; offset += 16) {
        QString hex;
        QString ascii;
        for (int i = 0; i < 16; ++i) {
            if (offset + i < n) {
                // Where char is signed, a byte such as 0xff would be negative without the cast and
                // print as ffffffff.
                const uchar b = static_cast<uchar>(data.at(offset + i));
                hex += QString::asprintf("%02x ", b);
                ascii += (b >= 0x20 && b < 0x7f) ? QChar(b) : QChar('.');
            } else {
                // A missing byte takes the same three columns as a real one, so the text column of
                // a short last line stays aligned.
                hex += QStringLiteral("   ");
            }
            if (i == 7)
                hex += QLatin1Char(' ');
        }
        out += QString::asprintf("%08x  ", offset) + hex + QLatin1Char(' ') + ascii + QLatin1Char('\n');
    }
    return out;
}

bool looksLikePlist(const QByteArray &data)
{
    if (data.startsWith("bplist00"))
        return true;
    if (!looksLikeXml(data))
        return false;
    // The XML declaration alone is not enough: the doctype or the root element must appear within
    // the first 512 bytes. Other XML goes on to the image and text tests in makePreview.
    const QByteArray head = data.left(512);
    return head.contains("<!DOCTYPE plist") || head.contains("<plist");
}

// A property list as XML text, through the library's bounds check before libplist sees a byte.
// False with reason set when the list is not shown as text.
bool plistText(const QByteArray &data, QString &text, QString &reason)
{
    if (!MobileBackup::plistWithinBounds(data)) {
        reason = QStringLiteral("outside the bounds a property list may have");
        return false;
    }
    // The XML form is already text and is returned as it stands; only the binary form goes through
    // libplist below.
    if (!data.startsWith("bplist00")) {
        text = QString::fromUtf8(data);
        return true;
    }
    // Checked before the parser runs, since the XML made from a binary list can be much larger
    // than the list. It also keeps the size well inside the uint32_t that libplist takes.
    if (data.size() > kMaxBinaryPlist) {
        reason = QStringLiteral("too large to be shown as text");
        return false;
    }
    plist_t root = nullptr;
    plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &root);
    if (!root) {
        reason = QStringLiteral("not readable");
        return false;
    }
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    // The XML is a buffer of its own, so the tree can be freed here, once, for both outcomes of
    // the conversion.
    plist_free(root);
    if (!xml) {
        reason = QStringLiteral("not convertible to text");
        return false;
    }
    // The smaller value is taken before the cast, so the length fits an int. The cut counts bytes,
    // not characters, and may fall inside a multi-byte character.
    text = QString::fromUtf8(xml, static_cast<int>(qMin<uint32_t>(length, kMaxPlistText)));
    if (length > kMaxPlistText)
        text += QStringLiteral("\n… (cut at %1)").arg(humanSize(kMaxPlistText));
    // libplist's buffer comes from malloc in every version (plist_mem_free is only a wrapper).
    std::free(xml);
    return true;
}

// False means that the bytes are not an image and lets makePreview go on to the next kind. True
// means that preview is filled, also for an image that was refused or did not decode: that comes
// back as Failed with the reason in text, not as hex.
bool previewImage(const QByteArray &data, Preview &preview)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return false;
    const QByteArray format = reader.format();
    // The product below is taken in 64 bits: 65536 × 65536 would overflow an int, but gives
    // 4294967296 and is refused. 8192 × 8192 is exactly the limit of 67108864 and still passes.
    const QSize declared = reader.size();
    // A few hundred bytes can declare an image of gigabytes: the header decides before a pixel.
    if (!declared.isValid() || qint64(declared.width()) * declared.height() > kMaxImagePixels) {
        preview.kind = Preview::Failed;
        preview.title = QStringLiteral("%1 image").arg(QString::fromLatin1(format).toUpper());
        preview.text = declared.isValid()
                           ? QStringLiteral("The image declares %1 × %2 pixels, more than a preview decodes.")
                                 .arg(declared.width())
                                 .arg(declared.height())
                           : QStringLiteral("The image does not declare its size; it is not decoded.");
        return true;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt counts this limit in MiB: 67108864 pixels at 4 bytes, shifted by 20, give 256. The
    // setting is static, so it holds for every QImageReader in the process from here on.
    QImageReader::setAllocationLimit(int((kMaxImagePixels * 4) >> 20));
#endif
    // Applying the stored orientation can swap width and height, which is why the title below
    // takes its numbers from the decoded image and not from declared.
    reader.setAutoTransform(true);
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        preview.kind = Preview::Failed;
        preview.title = QStringLiteral("%1 image").arg(QString::fromLatin1(format).toUpper());
        preview.text = QStringLiteral("The image cannot be decoded: %1").arg(reader.errorString());
        return true;
    }
    preview.kind = Preview::Image;
    preview.image = image;
    preview.title = QStringLiteral("%1 image, %2 × %3 pixels, %4")
                        .arg(QString::fromLatin1(format).toUpper())
                        .arg(image.width())
                        .arg(image.height())
                        .arg(humanSize(data.size()));
    return true;
}

// sqlite3_close refuses while a statement is still open, so each Stmt must be gone before the
// handle. In sqliteTables they are declared after db and therefore destroyed first.
struct SqliteClose {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct StmtFinalize {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// An empty Stmt means failure, and the caller must read sqlite3_errmsg before its next call on db
// replaces the message. Only the first statement in sql is compiled.
Stmt prepare(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *raw = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), utf8.size(), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Stmt();
    }
    return Stmt(raw);
}

// SQLite calls this in the middle of a statement; a nonzero result ends that statement with
// SQLITE_INTERRUPT.
int pastDeadline(void *timer)
{
    return static_cast<QElapsedTimer *>(timer)->hasExpired(kSqliteTimeLimitMs) ? 1 : 0;
}

QString columnText(sqlite3_stmt *stmt, int column)
{
    // The text must be fetched before the byte count: fetching may convert the value to UTF-8, and
    // the count then belongs to the converted form. An SQL NULL gives a null QString.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

// "name" with every " doubled: a name from the file is never SQL text of its own.
QString quotedIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

// Works in two passes: the schema is listed first, then each ordinary table is counted. When it
// returns false, tables may already hold some rows, so they mean something only after true.
bool sqliteTables(const QByteArray &data, QVector<QStringList> &tables, QString &error)
{
    tables.clear();
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    // SQLite can hand out a handle even when opening fails, so it is owned before the result is
    // looked at.
    std::unique_ptr<sqlite3, SqliteClose> db(raw);
    if (opened != SQLITE_OK) {
        error = QStringLiteral("SQLite cannot open a database in memory");
        return false;
    }
    // Defensive: no writes to the schema or to shadow tables, no schema functions that are unsafe.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, 1 << 20);
    sqlite3_limit(db.get(), SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
    sqlite3_limit(db.get(), SQLITE_LIMIT_COLUMN, 2000);
    sqlite3_limit(db.get(), SQLITE_LIMIT_EXPR_DEPTH, 100);
    sqlite3_limit(db.get(), SQLITE_LIMIT_COMPOUND_SELECT, 10);
    sqlite3_limit(db.get(), SQLITE_LIMIT_VDBE_OP, 100000);
    sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db.get(), SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    // One timer serves the schema query and all counts together, so the 2000 ms are for the whole
    // database and not for each table. SQLite looks at it about every 1000 virtual machine
    // instructions.
    QElapsedTimer timer;
    timer.start();
    sqlite3_progress_handler(db.get(), 1000, &pastDeadline, &timer);

    // SQLite reads the bytes where they are, read-only; they stay ours and outlive the handle.
    QByteArray copy = data;
    auto *bytes = reinterpret_cast<unsigned char *>(copy.data());
    if (sqlite3_deserialize(db.get(), "main", bytes, copy.size(), copy.size(), SQLITE_DESERIALIZE_READONLY) !=
        SQLITE_OK) {
        error = QStringLiteral("SQLite does not take these bytes as a database");
        return false;
    }
    Stmt list = prepare(db.get(), QStringLiteral("SELECT type, name, sql FROM main.sqlite_schema "
                                                  "WHERE type IN ('table', 'view') ORDER BY name"));
    if (!list) {
        error = QStringLiteral("the database's schema cannot be read: %1").arg(QString::fromUtf8(sqlite3_errmsg(db.get())));
        return false;
    }
    int step;
    while ((step = sqlite3_step(list.get())) == SQLITE_ROW) {
        const QString type = columnText(list.get(), 0);
        const QString name = columnText(list.get(), 1);
        // A virtual table runs its module's code for a count; it is listed, not counted.
        const bool isVirtual = columnText(list.get(), 2).trimmed().startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive);
        tables.append({name, isVirtual ? QStringLiteral("virtual table") : type, QString()});
    }
    // An error or an interrupt in the middle of the list also ends here; a partial list is
    // reported as a failure, not shown as complete.
    if (step != SQLITE_DONE) {
        error = QStringLiteral("the database's schema cannot be read: %1").arg(QString::fromUtf8(sqlite3_errmsg(db.get())));
        return false;
    }
    list.reset();
    for (QStringList &table : tables) {
        if (table.at(1) != QLatin1String("table")) {
            table[2] = QStringLiteral("(not counted)");
            continue;
        }
        // A count over a small table can finish before the progress handler is called at all, so
        // the limit is also tested between tables. The remaining tables stay in the list with this
        // note.
        if (timer.hasExpired(kSqliteTimeLimitMs)) {
            table[2] = QStringLiteral("(time limit reached)");
            continue;
        }
        Stmt count = prepare(db.get(), QStringLiteral("SELECT count(*) FROM main.%1").arg(quotedIdentifier(table.at(0))));
        if (!count) {
            table[2] = QStringLiteral("(not counted: %1)").arg(QString::fromUtf8(sqlite3_errmsg(db.get())));
            continue;
        }
        // count(*) yields exactly one row, so SQLITE_ROW is the success case. Other results are
        // noted in this table's own cell and the loop goes on.
        const int rc = sqlite3_step(count.get());
        if (rc == SQLITE_ROW)
            table[2] = QString::number(sqlite3_column_int64(count.get(), 0));
        else if (rc == SQLITE_INTERRUPT)
            table[2] = QStringLiteral("(time limit reached)");
        else
            table[2] = QStringLiteral("(not counted: %1)").arg(QString::fromUtf8(sqlite3_errmsg(db.get())));
    }
    return true;
}

QString escapeControls(const QString &text, bool keepLines)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // A carriage return is not among the kept ones: with keepLines, CR LF becomes \x0d
        // followed by a real line feed; without it, \x0d\x0a.
        const bool line = u == '\n' || u == '\t';
        if ((u < 0x20 && !(keepLines && line)) || (u >= 0x7f && u < 0xa0))
            out += QString::asprintf("\\x%02x", u);
        else if ((u >= 0x200e && u <= 0x200f) || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) ||
                 u == 0x2028 || u == 0x2029 || u == 0x061c || u == 0xfeff)
            out += QString::asprintf("\\u{%04x}", u);
        else
            out += c;
    }
    return out;
}

QString humanSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    const char *units[] = {"KiB", "MiB", "GiB", "TiB"};
    // At least 1024 bytes arrive here, so the loop runs at least once and unit is a valid index
    // afterwards; it stops at TiB. 1536 gives "1.5 KiB", and 20480 gives "20 KiB", as values from
    // 10 up lose the decimal.
    double value = bytes;
    int unit = -1;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 10 ? 1 : 0).arg(QLatin1String(units[unit]));
}

// The tests run from the most specific signature to the loosest. A title that is set without a
// return marks a recognised format that could not be read, and sends the bytes to the hex view.
// The fileID is left for the caller to fill.
Preview makePreview(const QByteArray &data, const QString &name)
{
    Preview preview;
    if (data.isEmpty()) {
        preview.kind = Preview::Empty;
        preview.title = QStringLiteral("Empty file");
        preview.text = QStringLiteral("%1 holds no bytes.").arg(escapeControls(name, false));
        return preview;
    }
    if (looksLikeSqlite(data)) {
        QString error;
        if (sqliteTables(data, preview.tables, error)) {
            preview.kind = Preview::Tables;
            preview.title = QStringLiteral("SQLite database, %1, %2 tables and views")
                                .arg(humanSize(data.size()))
                                .arg(preview.tables.size());
            // Escaped only now, because the counting queries needed the names exactly as the
            // database has them.
            for (QStringList &row : preview.tables)
                row[0] = escapeControls(row.at(0), false);
            return preview;
        }
        preview.title = QStringLiteral("SQLite database, %1 (%2); shown as bytes").arg(humanSize(data.size()), error);
    } else if (looksLikePlist(data)) {
        QString text;
        QString reason;
        const bool binary = data.startsWith("bplist00");
        if (plistText(data, text, reason)) {
            preview.kind = Preview::Text;
            preview.title = QStringLiteral("%1 property list, %2")
                                .arg(binary ? QStringLiteral("Binary") : QStringLiteral("XML"), humanSize(data.size()));
            preview.text = escapeControls(text, true);
            return preview;
        }
        preview.title = QStringLiteral("Property list, %1, %2; shown as bytes").arg(humanSize(data.size()), reason);
    } else if (previewImage(data, preview)) {
        return preview;
    }
    QString text;
    // The empty title matters: an XML property list that was refused above is often valid UTF-8,
    // and would otherwise appear as plain text without the reason.
    if (preview.title.isEmpty() && decodeText(data, text)) {
        preview.kind = Preview::Text;
        preview.title = looksLikeXml(data) ? QStringLiteral("XML text, %1").arg(humanSize(data.size()))
                                           : QStringLiteral("Text, %1").arg(humanSize(data.size()));
        preview.text = escapeControls(text, true);
        return preview;
    }
    preview.kind = Preview::Hex;
    if (preview.title.isEmpty())
        preview.title = data.size() > kHexShown
                            ? QStringLiteral("Binary, %1; the first %2 as hex").arg(humanSize(data.size()), humanSize(kHexShown))
                            : QStringLiteral("Binary, %1, as hex").arg(humanSize(data.size()));
    preview.text = hexDump(data, kHexShown);
    return preview;
}

} // namespace viewer
