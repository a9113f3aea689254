// SPDX-License-Identifier: Apache-2.0
// Placing files into an output folder without following a link that is already inside it, and
// making the folders a run needs with owner access only (0700).
#ifndef VELDRANE_TOOL_OUTPUTTREE_H
#define VELDRANE_TOOL_OUTPUTTREE_H

#include <QString>

namespace cli {

// Makes folder and its missing ancestors, each new one 0700; true when folder is a folder then.
bool makePrivateFolders(const QString &folder);

// Moves the file staged (on the same file system) to root/relative. The folders of relative are
// opened one at a time from root without following a link, and the missing ones made 0700, so a
// link inside root ("31 -> /elsewhere") is never written through and no folder is made outside
// root. An existing file there is replaced only with overwrite (a folder or link never is).
// Returns an empty string on success, else the reason; staged is left for the caller then.
QString placeInto(const QString &root, const QString &relative, const QString &staged, bool overwrite);

} // namespace cli

#endif
