// SPDX-License-Identifier: Apache-2.0
// Making the output folders a run needs with owner access only (0700); the files inside them are
// placed by the library, which follows no link already inside the output.
#ifndef VELDRANE_TOOL_OUTPUTTREE_H
#define VELDRANE_TOOL_OUTPUTTREE_H

#include <QString>

namespace cli {

// Makes folder and its missing ancestors, each new one 0700; true when folder is a folder then.
bool makePrivateFolders(const QString &folder);

} // namespace cli

#endif
