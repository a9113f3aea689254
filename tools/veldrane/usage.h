// SPDX-License-Identifier: Apache-2.0
// The command line: the commands, their options and their help texts, parsed with
// QCommandLineParser one command at a time.
#ifndef VELDRANE_TOOL_USAGE_H
#define VELDRANE_TOOL_USAGE_H

#include "options.h"

#include <QStringList>

namespace cli {

// Fills options from the program's arguments (the first being the program). Returns true when a
// command is to be run; otherwise exitCode holds the result (help, version or a usage error,
// already reported).
bool parseCommandLine(const QStringList &arguments, Options &options, int &exitCode);

} // namespace cli

#endif
