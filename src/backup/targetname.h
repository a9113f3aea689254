// SPDX-License-Identifier: Apache-2.0
// The rule for the names a host gives decryptFiles: relative paths that stay inside the output
// folder and never meet the library's own staging names.
#ifndef VELDRANE_TARGETNAME_H
#define VELDRANE_TARGETNAME_H

#include <QString>

// Why target is refused as a name below an output folder, or an empty string when it is fine:
// empty, absolute, an empty, "." or ".." component, a NUL, a component that begins with the
// library's staging prefix ".veldrane-partial-", and on Windows a backslash or a colon.
QString refusedTargetReason(const QString &target);

// The form under which two targets name the same file on a file system that ignores letter case
// or Unicode normalisation.
QString targetKey(const QString &target);

#endif
