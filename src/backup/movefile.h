// SPDX-License-Identifier: Apache-2.0
// Moving a finished file to its own name inside the output, replacing what stands there, on every
// platform (std::rename refuses an existing target on Windows).
#ifndef VELDRANE_MOVEFILE_H
#define VELDRANE_MOVEFILE_H

#include <QString>

enum class MoveResult { Moved, NoFolder, Failed };

// Moves the file from to the name to on the same file system, replacing a file at to in one
// step. NoFolder when a folder on the way to to is missing.
MoveResult moveReplacing(const QString &from, const QString &to);

#endif
