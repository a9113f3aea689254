// Whole-file reads and writes and copies into an output tree, over Qt. Only regular files are read
// or copied from a backup folder: a pipe would block for ever and a link could pull in any file.
#ifndef VELDRANE_FILEUTIL_H
#define VELDRANE_FILEUTIL_H

#include <QByteArray>
#include <QDir>
#include <QString>

// True when path names a regular file that is not a symbolic link.
bool isRegularFile(const QString &path);
// The whole content; empty when the file is missing, not a regular file, unreadable or empty.
QByteArray readFile(const QString &path);
// Creates or truncates path and writes bytes; true only when every byte reached the file (flushed
// and closed without error). Creates no folder.
bool writeFile(const QString &path, const QByteArray &bytes);
// Removes whatever is at target, creates target's missing folders and copies source (a regular
// file) there. The copy is readable and writable by its owner. A failed copy leaves no target.
bool copyFile(const QString &source, const QString &target);
// copyFile of name (a relative name that may hold slashes) from one folder to the other.
bool copyNamedFile(const QDir &sourceDir, const QDir &targetDir, const QString &name);

#endif
