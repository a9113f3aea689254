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

} // namespace cli

#endif
