// SPDX-License-Identifier: Apache-2.0
// Names from a backup's records are outside input. These checks decide whether a domain or a
// relative path may become a path below the export folder.
#ifndef VELDRANE_TOOL_SAFEPATH_H
#define VELDRANE_TOOL_SAFEPATH_H

#include <QString>

namespace cli {

// Empty when name is a safe relative name: not empty, not absolute, no NUL, no backslash, no
// empty, "." or ".." segment. Otherwise the reason, for a person.
QString unsafeNameReason(const QString &name);
// True when path, resolved through the links that exist on disk, lies inside folder (both
// absolute; folder canonical).
bool staysInside(const QString &path, const QString &canonicalFolder);

} // namespace cli

#endif
