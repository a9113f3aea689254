// SPDX-License-Identifier: Apache-2.0
// Collects the library's log lines for assertions.
#ifndef VELDRANE_TESTS_LOGCAPTURE_H
#define VELDRANE_TESTS_LOGCAPTURE_H

#include <QString>
#include <QStringList>

#include "veldrane.h"

struct LogCapture {
    QStringList lines;

    static void callback(const char *message, void *userData)
    {
        static_cast<LogCapture *>(userData)->lines.append(QString::fromUtf8(message));
    }
    // A Logger that feeds this capture; owned by the caller.
    Logger *makeLogger() { return Veldrane::createLogger(&LogCapture::callback, this); }
    bool contains(const QString &line) const { return lines.contains(line); }
    int count(const QString &line) const { return lines.count(line); }
    QString joined() const { return lines.join(QLatin1Char('\n')); }
};

#endif
