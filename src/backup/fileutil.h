// SPDX-License-Identifier: Apache-2.0
// Whole-file reads and writes and copies into an output tree, over Qt. Only regular files are read
// or copied from a backup folder: a pipe would block for ever and a link could pull in any file.
#ifndef VELDRANE_FILEUTIL_H
#define VELDRANE_FILEUTIL_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <QHash>

#include <atomic>
#include <mutex>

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

// Descriptors of folders kept open across the files of one run, so that a file in a folder met
// before is one openat from that folder's descriptor instead of a walk from the top. A top folder
// (the backup folder, the output folder) is opened as its path says, links included; each folder
// below it is opened from its parent's descriptor without following a link and checked to be a
// folder, exactly as the walk does, and only then remembered: the cache never lets a name through
// that the walk would refuse, and a folder replaced by a link later is never followed, since the
// descriptor stays on the folder that was there. Safe to share between threads. At most a few
// hundred folders are remembered by all caches of the process together (fewer when the process
// may open few files); beyond that each file's folders are opened for it and closed after it. All
// are closed with the cache.
class FolderCache {
public:
    FolderCache();
    ~FolderCache();
    FolderCache(const FolderCache &) = delete;
    FolderCache &operator=(const FolderCache &) = delete;
#ifndef _WIN32
    // A folder's descriptor, closed by its destructor when it is not the cache's own.
    class Ref {
    public:
        Ref() = default;
        Ref(int fd, bool owned) : fd(fd), owned(owned) {}
        Ref(Ref &&other) noexcept : fd(other.fd), owned(other.owned) { other.fd = -1; }
        Ref &operator=(Ref &&other) noexcept;
        Ref(const Ref &) = delete;
        Ref &operator=(const Ref &) = delete;
        ~Ref();
        int fd = -1;
        bool owned = false;
    };
    // The folder top/name[0, folderLength), name being a relative name in the file system's form
    // with single slashes and no "." or ".." component: top opened as it is, and made with its
    // missing ancestors when create is set; each folder below it opened from its parent without
    // following a link, and made (0700) when it is missing and create is set. On failure the
    // descriptor is -1 and error is ENOENT for a missing folder, ENOTDIR for a link or a file in
    // a folder's place below top, or the error of opening top.
    Ref open(const QString &top, const QByteArray &name, int folderLength, bool create, int &error);
    // True when the process's file mode mask keeps owner read and write on new files (read once).
    bool maskKeepsOwnerAccess();

private:
    bool remember(const QByteArray &key, int fd);
    std::mutex mutex;
    QHash<QByteArray, int> folders;
    QString lastTop;
    QByteArray lastNativeTop;
    int capacity;
    std::atomic<int> ownerAccess{-1};
#endif
};

// A source file open for reading, with its size and permission bits at the open.
class OpenSource {
public:
    OpenSource() = default;
    ~OpenSource();
    OpenSource(const OpenSource &) = delete;
    OpenSource &operator=(const OpenSource &) = delete;
    bool isOpen() const;
    qint64 size = -1;
    quint32 mode = 0600;
#ifndef _WIN32
    int fd = -1;
#else
    QFile file;
#endif
};

enum class SourceOpen { Opened, Missing, Failed };
// Opens source when it is a regular file reached without a link (see SourceFile) and without
// blocking on a pipe; folders (may be null) keeps the folders' descriptors for the next files.
// Missing when nothing is at its name (no file, no link) or a folder of the name is missing;
// Failed for anything else that keeps it from opening.
SourceOpen openSource(const SourceFile &source, OpenSource &opened, FolderCache *folders = nullptr);
// True when nothing at all is at source's path (no file, no link to anything or nothing), after an
// open that gave opened: Missing says so; after Failed the path itself is looked at.
bool nothingAt(const SourceFile &source, SourceOpen opened);

// Opens source read-only, unbuffered, when it is a regular file reached without a link (see
// SourceFile) and without blocking on a pipe; size gets its size at the open.
bool openSourceFile(QFile &file, const SourceFile &source, qint64 *size = nullptr);

class Logger;
// A file to write. Made from a path, its missing folders are made (links in them followed: the
// caller chose them) and a link at the name itself is replaced, never written through. Made from
// a folder and a relative name below it (an output tree), no component of the name is followed:
// a link already inside the folder fails the write instead of leading outside it, and nothing is
// made or removed outside the folder. Folders made for a target are 0700 (owner access only).
// replace: whether a file already at the name is replaced; without it, the write fails.
struct TargetFile {
    TargetFile(const QString &path)
        : folder(QFileInfo(path).absolutePath()), name(QFileInfo(path).fileName()),
          path(QFileInfo(path).absoluteFilePath())
    {
    }
    TargetFile(const QDir &folder, const QString &name, bool replace = true)
        : folder(folder.absolutePath()), name(name), path(folder.absoluteFilePath(name)), replace(replace)
    {
    }
    QString folder;
    QString name;
    QString path; // the whole path, for messages and for reopening what was written
    bool replace = true;
};

// What is at a target now: nothing, something (a file, a link, a folder), or a way that is
// blocked before it (a link or a file in place of one of its folders).
enum class TargetState { Absent, Exists, Blocked };
// folders (may be null, here and below) keeps the folders' descriptors for the next files.
TargetState targetState(const TargetFile &target, FolderCache *folders = nullptr);
// Removes the file or link at target (never a folder, never through a link).
void removeTarget(const TargetFile &target, FolderCache *folders = nullptr);
// Makes folder and its missing ancestors, each new one 0700; true when folder is a folder then.
bool makeFolders(const QString &folder);
// writeFile for a target: its folders are made, and a failed write leaves nothing.
bool writeTarget(const TargetFile &target, const QByteArray &bytes, FolderCache *folders = nullptr);
// Sets the modification time of the file at target to unixSeconds (seconds since 1970, whole
// seconds), its access time left as it is; the file is reached without following a link below
// target.folder, and a link at the name itself is not followed either. False when it cannot be set.
bool setTargetModified(const TargetFile &target, qint64 unixSeconds, FolderCache *folders = nullptr);

// True when path names a regular file that is not a symbolic link.
bool isRegularFile(const QString &path);
// The whole content; empty when the file is missing, not a regular file, unreadable or empty.
QByteArray readFile(const SourceFile &source, FolderCache *folders = nullptr);
// Creates or truncates path and writes bytes; true only when every byte reached the file (flushed
// and closed without error). Creates no folder.
bool writeFile(const QString &path, const QByteArray &bytes);
// Writes an empty file at target for a record of size 0 that has no stored file (its folders made
// when missing); logs and leaves nothing behind on failure.
bool writeEmptyOutput(const TargetFile &target, Logger *logger, FolderCache *folders = nullptr);
// The same with the folders and the modification time of options (see CopyOptions).
struct CopyOptions;
bool writeEmptyOutput(const TargetFile &target, Logger *logger, const CopyOptions &options);
// Sees each piece of a copy before it is written, so that a transformation (the decryption of a
// stored file) costs no second pass over the bytes. Every piece but the last has the same size, a
// multiple of 16 bytes of at most kCopyChunk.
class CopyFilter {
public:
    virtual ~CopyFilter() = default;
    // Bytes at the start of the source that are read before the pieces and handed to header()
    // instead of being written (a header that holds the content's key); 0 for none.
    virtual qint64 headerSize() const { return 0; }
    // The header's bytes, fewer than headerSize() when the source is shorter; false stops the
    // copy, which then fails.
    virtual bool header(const char *, qint64) { return true; }
    // Changes the n bytes in place and returns how many of them, from the start, are written; a
    // piece that is not the last is written whole. Negative stops the copy, which then fails.
    virtual qint64 filter(char *bytes, qint64 n, bool last) = 0;
    // Called once at the end with the copy's buffer, to wipe what the filter left in it, and the
    // number of bytes written; returns how many of them the copy keeps (the rest is cut off).
    virtual qint64 finished(char *buffer, qint64 size, qint64 written) = 0;
};
constexpr qint64 kCopyChunk = 4 << 20;

// How one copy runs: its largest piece (a multiple of 16 bytes; smaller when several copies run
// at once, so that their buffers together stay small), a flag that, once set by another thread,
// stops the copy before its next piece (the copy then fails and leaves no target), and the folder
// descriptors kept for the run (may be null).
struct CopyOptions {
    qint64 piece = kCopyChunk;
    const std::atomic<bool> *stop = nullptr;
    FolderCache *folders = nullptr;
    // When set, the written file gets modifiedTime (Unix seconds) as its modification time, set
    // on its open descriptor once its bytes are written (no second walk to the file).
    bool setModified = false;
    qint64 modifiedTime = 0;
};

// Creates target's missing folders and copies source (a regular file) there, through filter when
// one is given, replacing what is at target when target.replace is set. The copy has no more
// permission bits than its source, plus owner read and write. A failed copy leaves no target (with
// replace set, not even what was there before). written (may be null) gets the size of the copy
// when it succeeded: the bytes written, less what the filter had cut off.
bool copyFile(const SourceFile &source, const TargetFile &target, CopyFilter *filter = nullptr,
              const CopyOptions *options = nullptr, qint64 *written = nullptr);
// The same copy from a source just opened (see openSource) and not read from yet; one that is
// not open fails as a copy whose source does not open.
bool copyFile(OpenSource &source, const TargetFile &target, CopyFilter *filter = nullptr,
              const CopyOptions *options = nullptr, qint64 *written = nullptr);
// True when the last failed write of this thread (in copyFile or writeFile) failed because the
// disk or the user's quota was full; cleared by each copyFile and writeFile call.
bool lastWriteRanOutOfSpace();
// True when the last copyFile or writeTarget of this thread created its target (and with it the
// target's folders), also when it then failed and removed it.
bool lastWriteCreatedTarget();
// copyFile of name (a relative name that may hold slashes) from one folder to the other; no link
// below sourceDir is followed.
bool copyNamedFile(const QDir &sourceDir, const QDir &targetDir, const QString &name);

#endif
