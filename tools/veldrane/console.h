// SPDX-License-Identifier: Apache-2.0
// Exit codes and the one-line messages of the command-line host, so that every command reports
// success and failure in the same words and with the same codes.
#ifndef VELDRANE_TOOL_CONSOLE_H
#define VELDRANE_TOOL_CONSOLE_H

#include <QString>

namespace cli {

enum Exit {
    ExitOk = 0,
    ExitUsage = 1,
    ExitBackup = 2,
    ExitPassword = 3,
    ExitSomeFailed = 4,
    ExitInterrupted = 130,
};

// text with every control character (C0, DEL, C1: newline, carriage return, tab, ESC, ...) shown
// as "\xNN", so that a name from a backup can neither forge a line nor drive the terminal.
QString printable(const QString &text);
// One line on standard error, prefixed "veldrane: ", through printable().
void error(const QString &line);
// One line on standard error unless quiet.
void note(const QString &line, bool quiet);
// One line on standard output, as it is: callers pass names through printable() (a line may
// hold tabs between fields, and the JSON of list its own newlines).
void out(const QString &line);

// "12.3 MiB" style sizes for people.
QString humanBytes(qint64 bytes);
// The closing summary of a run: "<done> into <folder>: N files written, N failed, N skipped,
// <bytes>, <seconds> s".
// shorts (files written whole but of another length than their records say) are named only when
// there are any.
QString summaryLine(const QString &done, const QString &folder, int written, int failed, int skipped,
                    qint64 bytes, double seconds, int shorts = 0);
// A relative name as shown in messages: "domain/path", through printable().
QString shownName(const QString &domain, const QString &relativePath);

} // namespace cli

#endif
