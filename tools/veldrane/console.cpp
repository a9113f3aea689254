// SPDX-License-Identifier: Apache-2.0
// Writing the host's lines to standard output and standard error, and the formatting of sizes,
// in one place so that output is flushed the same way everywhere.
#include "console.h"

#include <cstdio>

namespace cli {

// Replaces the control characters below 0x20 and from 0x7f to 0x9f, so a tab becomes \x09. Other
// characters, a backslash included, stay as they are, so the result cannot be turned back with
// certainty.
QString printable(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// Escaping keeps each message on one line whatever names it holds.
void error(const QString &line)
{
    std::fprintf(stderr, "veldrane: %s\n", printable(line).toUtf8().constData());
    std::fflush(stderr);
}

// Uses standard error, which keeps standard output for results alone.
void note(const QString &line, bool quiet)
{
    if (!quiet)
        error(line);
}

// Neither escapes nor flushes: JSON needs its newlines kept, so callers pass names through
// printable() themselves.
void out(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// Below 1024 the count is exact, as in "1023 B"; 1536 gives "1.5 KiB".
QString humanBytes(qint64 bytes)
{
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = static_cast<double>(bytes);
    // Starts at -1 because the first division leads to KiB, at index 0. The limit of 3 keeps the
    // index inside the table, so larger values stay in TiB.
    int unit = -1;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString shownName(const QString &domain, const QString &relativePath)
{
    // Avoids a trailing slash when there is no path.
    if (relativePath.isEmpty())
        return printable(domain);
    return printable(domain + QLatin1Char('/') + relativePath);
}

QString summaryLine(const QString &done, const QString &folder, int written, int failed, int skipped,
                    qint64 bytes, double seconds, int shorts)
{
    // Appears only when there are short files: 2 of them give "1 failed, 2 short".
    const QString shortText = shorts > 0 ? QStringLiteral(", %1 short").arg(shorts) : QString();
    return QStringLiteral("%1 into %2: %3 files written, %4 failed%5, %6 skipped (folders, links, empty records), %7, %8 s")
        .arg(done, folder)
        .arg(written)
        .arg(failed)
        .arg(shortText)
        .arg(skipped)
        .arg(humanBytes(bytes))
        .arg(seconds, 0, 'f', 1);
}

} // namespace cli
