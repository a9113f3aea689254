// SPDX-License-Identifier: Apache-2.0
// Drawing the progress of a run. The terminal line is redrawn at most ten times a second; the
// plain form for logs and pipes writes its first line at the first file and then every few
// seconds, so that a long run shows it is alive without flooding a log.
#include "progress.h"

#include "console.h"
#include "interrupt.h"

#include <cstdio>
#include <unistd.h>

namespace cli {

namespace {

constexpr qint64 kTerminalIntervalMs = 100;
constexpr qint64 kPlainIntervalMs = 3000;

QString duration(qint64 seconds)
{
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

ConsoleProgress::ConsoleProgress(int files, bool quiet) : files(files)
{
    if (quiet)
        mode = Mode::Silent;
    else
        mode = isatty(STDERR_FILENO) ? Mode::Terminal : Mode::Plain;
}

ConsoleProgress::~ConsoleProgress()
{
    finish();
}

void ConsoleProgress::setTotal(qint64 bytes)
{
    total = bytes;
    clock.start();
}

bool ConsoleProgress::advance(qint64 bytes)
{
    if (!clock.isValid())
        clock.start();
    if (bytes > 0)
        done += bytes;
    ++advanced;
    if (afterAdvance)
        afterAdvance(advanced);
    draw(false);
    return !interruptRequested();
}

QString ConsoleProgress::statusText() const
{
    const qint64 shownDone = total > 0 && done > total ? total : done;
    const int percent = total > 0 ? static_cast<int>(shownDone * 100 / total) : 100;
    const double seconds = clock.isValid() ? clock.elapsed() / 1000.0 : 0.0;
    QString text = QStringLiteral("%1%  %2 of %3  %4/%5 files")
                       .arg(percent, 3)
                       .arg(humanBytes(shownDone), humanBytes(total))
                       .arg(advanced)
                       .arg(files);
    if (seconds > 0.5 && shownDone > 0) {
        const double rate = shownDone / seconds;
        text += QStringLiteral("  %1/s").arg(humanBytes(static_cast<qint64>(rate)));
        const qint64 left = static_cast<qint64>((total - shownDone) / rate);
        text += QStringLiteral("  %1 left").arg(duration(left));
    }
    return text;
}

void ConsoleProgress::draw(bool force)
{
    if (mode == Mode::Silent)
        return;
    const qint64 now = clock.elapsed();
    const qint64 interval = mode == Mode::Terminal ? kTerminalIntervalMs : kPlainIntervalMs;
    if (!force && lastDraw >= 0 && now - lastDraw < interval)
        return;
    lastDraw = now;
    const QByteArray text = statusText().toUtf8();
    if (mode == Mode::Terminal) {
        std::fprintf(stderr, "\r%s\033[K", text.constData());
        lineOpen = true;
    } else {
        std::fprintf(stderr, "veldrane: progress: %s\n", text.constData());
    }
    std::fflush(stderr);
}

void ConsoleProgress::finish()
{
    if (mode == Mode::Terminal && advanced > 0 && lineOpen) {
        draw(true);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    } else if (mode == Mode::Plain && advanced > 0 && !finished) {
        // Off a terminal the lines come every few seconds; the last one (100%) is always shown.
        draw(true);
    }
    finished = true;
    lineOpen = false;
}

void ConsoleProgress::message(const QString &line)
{
    if (lineOpen) {
        std::fputs("\r\033[K", stderr);
        lineOpen = false;
    }
    error(line);
    if (mode == Mode::Terminal)
        lastDraw = -1;
}

} // namespace cli
