// Whole-file reads and writes and copies into an output tree, over Qt. Only regular files are read
// or copied from a backup folder: a pipe would block for ever and a link could pull in any file.
#ifndef VELDRANE_FILEUTIL_H
#define VELDRANE_FILEUTIL_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// A file to read. Made from a path, its last component is not followed when it is a link. Made
// from a folder and a relative name below it (a stored file of a backup), no component of the
// name is followed: a link anywhere below the folder fails the open, as a missing file does, so
// that "ho -> /etc" in a backup never reads "/etc/hostname" for "ho/hostname". The folder itself
// may be reached through links. On Windows, junctions and symbolic links (reparse points) below
// the folder are refused the same way.
struct SourceFile {
    SourceFile(const QString &path) : path(path) {}
    SourceFile(const QDir &folder, const QString &name)
        : folder(folder.absolutePath()), name(name), path(folder.absoluteFilePath(name))
    {
    }
    QString folder; // empty for a file made from a path
    QString name;
    QString path; // the whole path, for messages
};

// Opens source read-only, unbuffered, when it is a regular file reached without a link (see
// SourceFile) and without blocking on a pipe; size gets its size at the open.
bool openSourceFile(QFile &file, const SourceFile &source, qint64 *size = nullptr);

class Logger;

// True when path names a regular file that is not a symbolic link.
bool isRegularFile(const QString &path);
// The whole content; empty when the file is missing, not a regular file, unreadable or empty.
QByteArray readFile(const SourceFile &source);
// Creates or truncates path and writes bytes; true only when every byte reached the file (flushed
// and closed without error). Creates no folder.
bool writeFile(const QString &path, const QByteArray &bytes);
// Writes an empty file at path for a record of size 0 that has no stored file (its folder made
// when missing); logs and leaves nothing behind on failure.
bool writeEmptyOutput(const QString &path, Logger *logger);
// Sees each piece of a copy before it is written, so that a transformation (the decryption of a
// stored file) costs no second pass over the bytes. Every piece but the last has the same size, a
// multiple of 16 bytes of at most kCopyChunk.
class CopyFilter {
public:
    virtual ~CopyFilter() = default;
    // Changes the n bytes in place and returns how many of them, from the start, are written; a
    // piece that is not the last is written whole. Negative stops the copy, which then fails.
    virtual qint64 filter(char *bytes, qint64 n, bool last) = 0;
    // Called once at the end with the copy's buffer, to wipe what the filter left in it, and the
    // number of bytes written; returns how many of them the copy keeps (the rest is cut off).
    virtual qint64 finished(char *buffer, qint64 size, qint64 written) = 0;
};
constexpr qint64 kCopyChunk = 4 << 20;

// Removes whatever is at target, creates target's missing folders and copies source (a regular
// file) there, through filter when one is given. The copy is readable and writable by its owner.
// A failed copy leaves no target.
bool copyFile(const SourceFile &source, const QString &target, CopyFilter *filter = nullptr);
// copyFile of name (a relative name that may hold slashes) from one folder to the other; no link
// below sourceDir is followed.
bool copyNamedFile(const QDir &sourceDir, const QDir &targetDir, const QString &name);

#endif
