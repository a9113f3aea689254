// SPDX-License-Identifier: Apache-2.0
// Holding back the log lines of a record decrypted on a worker thread, so that the caller's
// thread can hand them to the host in record order.
#ifndef VELDRANE_WORKERLOG_H
#define VELDRANE_WORKERLOG_H

#include <QByteArray>
#include <QList>

class Logger;

// While a capture is set on a thread, lines that logger formats on that thread are appended to
// lines instead of reaching the callback; lines of other loggers pass as usual.
struct WorkerLog {
    const Logger *logger = nullptr;
    QList<QByteArray> lines;
};

// Sets (or with null clears) the capture of the calling thread.
void setWorkerLog(WorkerLog *capture);
// The capture of the calling thread, or null.
WorkerLog *currentWorkerLog();

#endif
