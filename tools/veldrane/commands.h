// SPDX-License-Identifier: Apache-2.0
// The host's commands. Each takes the parsed command line and returns the process exit code,
// having reported every failure itself.
#ifndef VELDRANE_TOOL_COMMANDS_H
#define VELDRANE_TOOL_COMMANDS_H

#include "options.h"

namespace cli {

int runInfo(const Options &options);
int runList(const Options &options);
int runDecrypt(const Options &options);
int runExtract(const Options &options);
int runExport(const Options &options);
int runKey(const Options &options);
int runBackups(const Options &options);

class Session;
// The records that options choose, each under its real name OUT/<domain>/<relative path> with
// its modification time, in a loaded, unlocked backup with a checked output folder (export, and
// extract by name). printWritten prints each written file's path on standard output.
int exportChosen(Session &session, const Options &options, bool printWritten);

} // namespace cli

#endif
