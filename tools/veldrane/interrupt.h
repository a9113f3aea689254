// SPDX-License-Identifier: Apache-2.0
// Ctrl-C handling. During a run that can stop cleanly (a decryption or an export) it only raises a
// flag that is read between files; at any other moment it ends the program at once, restoring the
// terminal's echo first if a password prompt had turned it off.
#ifndef VELDRANE_TOOL_INTERRUPT_H
#define VELDRANE_TOOL_INTERRUPT_H

struct termios;

namespace cli {

void installInterruptHandler();
// While on, Ctrl-C asks the run to stop after the current file instead of ending the program.
void setCooperativeStop(bool on);
bool interruptRequested();
// The terminal settings to put back if the program is ended during a prompt; null forgets them.
void rememberTerminal(const struct termios *settings);

} // namespace cli

#endif
