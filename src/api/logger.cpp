// SPDX-License-Identifier: Apache-2.0
// The library's log sink: a host callback fed with printf-formatted lines from a buffer of the
// call, or, on a worker thread, the record's held-back lines. Nothing is formatted while no
// callback is set.
#include "veldrane.h"

#include "backup/workerlog.h"

#include <cstdarg>
#include <cstdio>

namespace {

thread_local WorkerLog *tCapture = nullptr;

} // namespace

void setWorkerLog(WorkerLog *capture)
{
    tCapture = capture;
}

WorkerLog *currentWorkerLog()
{
    return tCapture;
}

Logger::Logger() : callback(nullptr), userData(nullptr) {}

void Logger::setCallback(LogCallback cb, void *data)
{
    callback = cb;
    userData = data;
}

void Logger::log(const char *format, ...)
{
    if (!callback)
        return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts at 2047 bytes and always terminates; a cut may split a UTF-8 sequence.
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0)
        buffer[0] = '\0';
    if (tCapture && tCapture->logger == this) {
        tCapture->lines.append(QByteArray(buffer));
        return;
    }
    callback(buffer, userData);
}
