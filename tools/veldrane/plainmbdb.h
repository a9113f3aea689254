// Clearing the wrapped per-file keys of a decrypted copy's "Manifest.mbdb", so that readers take
// its stored files, which are plain by now, as they are.
#ifndef VELDRANE_TOOL_PLAINMBDB_H
#define VELDRANE_TOOL_PLAINMBDB_H

#include <QString>

namespace cli {

struct FileListRewrite {
    QString problem; // empty when the file list was rewritten or needed nothing
    bool damaged = false;
};

// Rewrites path with every record's encryption key empty and every other byte as it was. The file
// is replaced whole or not at all.
FileListRewrite clearMbdbKeys(const QString &path);

} // namespace cli

#endif
