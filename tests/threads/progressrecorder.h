// SPDX-License-Identifier: Apache-2.0
// What the thread tests observe of a run besides its files: the progress calls in order (with a
// stop after a chosen advance) and the log lines.
#ifndef VELDRANE_TESTS_PROGRESSRECORDER_H
#define VELDRANE_TESTS_PROGRESSRECORDER_H

#include "veldrane.h"

#include <QString>
#include <QStringList>

// Records "total N" and "advance N" in order; the advance numbered stopAt (from 1) returns false,
// none does for a negative stopAt.
class ProgressRecorder : public DecryptProgress {
public:
    explicit ProgressRecorder(int stopAt) : stopAt(stopAt) {}
    void setTotal(qint64 total) override { calls.append(QStringLiteral("total %1").arg(total)); }
    bool advance(qint64 bytes) override
    {
        calls.append(QStringLiteral("advance %1").arg(bytes));
        return stopAt < 0 || ++advances < stopAt;
    }
    QStringList calls;

private:
    int stopAt;
    int advances = 0;
};

// A LogCallback that appends each line to the QStringList at userData.
inline void collectLogLine(const char *message, void *userData)
{
    static_cast<QStringList *>(userData)->append(QString::fromUtf8(message));
}

#endif
