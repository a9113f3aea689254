// SPDX-License-Identifier: Apache-2.0
// Whether a path is a given folder or lies below it, decided by the file system (device and inode,
// or volume serial and file index on Windows) rather than by the text of the paths.
#ifndef VELDRANE_FOLDERIDENTITY_H
#define VELDRANE_FOLDERIDENTITY_H

#include <QString>

// What identifies a folder: its file-system identity and its resolved path, taken once.
struct FolderIdentity {
    bool valid = false;
    quint64 device = 0;
    quint64 inode = 0;
    // The absolute path as given and the path with every link resolved, for file systems that
    // give one folder another inode under another spelling (exFAT through FUSE).
    QString absolutePath;
    QString resolvedPath;

    static FolderIdentity of(const QString &folder);
};

enum class Placement { Outside, Same, Inside };

// Where path lies relative to folder. The path and each of its existing ancestors, both as
// written (without "." and "..") and as the kernel resolves it, is compared with the folder by
// identity, and, on the folder's device, by path with letter case and Unicode normalisation
// ignored. A path that does not exist yet is placed by its existing ancestors.
Placement placementOf(const QString &path, const FolderIdentity &folder);

#endif
