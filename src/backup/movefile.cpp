// SPDX-License-Identifier: Apache-2.0
// Moving a finished file to its own name: rename(2) where it replaces in one step, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows, whose rename refuses an existing target.
#include "backup/movefile.h"

#include <QFile>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#endif

MoveResult moveReplacing(const QString &from, const QString &to)
{
#ifdef _WIN32
    const std::wstring source = from.toStdWString();
    const std::wstring target = to.toStdWString();
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return MoveResult::Moved;
    return ::GetLastError() == ERROR_PATH_NOT_FOUND ? MoveResult::NoFolder : MoveResult::Failed;
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return MoveResult::Moved;
    return errno == ENOENT ? MoveResult::NoFolder : MoveResult::Failed;
#endif
}
