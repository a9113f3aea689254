// SPDX-License-Identifier: Apache-2.0
// Holds back what the library prints on standard output while it unlocks a key bag, so that the
// host can report it as an error line and keep its own standard output (JSON, lists) clean.
#ifndef VELDRANE_TOOL_STDOUTCAPTURE_H
#define VELDRANE_TOOL_STDOUTCAPTURE_H

#include <QString>

#include <cstdio>

namespace cli {

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Puts standard output back and returns what was written meanwhile.
    QString finish();

private:
    int savedFd = -1;
    FILE *sink = nullptr;
};

} // namespace cli

#endif
