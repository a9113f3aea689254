// SPDX-License-Identifier: Apache-2.0
// Redirects file descriptor 1 into an anonymous temporary file for the length of one call and
// reads it back afterwards.
#include "stdoutcapture.h"

#include <QByteArray>

#include <iostream>
#include <unistd.h>

namespace cli {

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    std::cout.flush();
    sink = std::tmpfile();
    if (!sink)
        return;
    savedFd = dup(STDOUT_FILENO);
    if (savedFd < 0 || dup2(fileno(sink), STDOUT_FILENO) < 0) {
        if (savedFd >= 0)
            close(savedFd);
        savedFd = -1;
        std::fclose(sink);
        sink = nullptr;
    }
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

QString StdoutCapture::finish()
{
    if (!sink)
        return QString();
    std::fflush(stdout);
    std::cout.flush();
    dup2(savedFd, STDOUT_FILENO);
    close(savedFd);
    savedFd = -1;

    QByteArray text;
    std::rewind(sink);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0 && text.size() < 64 * 1024)
        text.append(buffer, static_cast<int>(n));
    std::fclose(sink);
    sink = nullptr;
    return QString::fromUtf8(text).trimmed();
}

} // namespace cli
