// SPDX-License-Identifier: Apache-2.0
// The SIGINT handler and its flags. Only async-signal-safe calls are made inside the handler:
// write, tcsetattr and _exit.
#include "interrupt.h"

#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t cooperative = 0;
volatile sig_atomic_t haveTerminal = 0;
struct termios savedTerminal;

void writeError(const char *text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void onInterrupt(int)
{
    if (cooperative) {
        if (!stopRequested)
            writeError("\nveldrane: interrupted, stopping after the current file\n");
        stopRequested = 1;
        return;
    }
    if (haveTerminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    writeError("\nveldrane: interrupted\n");
    _exit(130);
}

} // namespace

void installInterruptHandler()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Restarted calls keep the library's file I/O undisturbed while the flag waits to be read.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

void setCooperativeStop(bool on)
{
    cooperative = on ? 1 : 0;
}

bool interruptRequested()
{
    return stopRequested != 0;
}

void rememberTerminal(const struct termios *settings)
{
    haveTerminal = 0;
    if (settings) {
        savedTerminal = *settings;
        haveTerminal = 1;
    }
}

} // namespace cli
