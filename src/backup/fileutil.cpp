// SPDX-License-Identifier: Apache-2.0
// Whole-file reads and writes and the copy of a stored file into an output tree. Sources are
// opened without following a final symbolic link and without blocking, and must be regular files.
#include "backup/fileutil.h"

#include "veldrane.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// Opens source without following a link: the last component of a plain path, and every component
// below the folder of a stored file, each folder opened from its parent's descriptor.
int openNoFollow(const SourceFile &source)
{
    // O_NONBLOCK keeps a named pipe from blocking the open; it is cleared again for the reads.
    const int fileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (source.folder.isEmpty()) {
        const QByteArray native = QFile::encodeName(source.path);
        return native.isEmpty() ? -1 : ::open(native.constData(), fileFlags);
    }
    const QStringList parts = source.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QByteArray folder = QFile::encodeName(source.folder);
    if (parts.isEmpty() || folder.isEmpty())
        return -1;
#ifdef O_PATH
    const int folderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    // The backup folder itself may be a link: people point at backups that way.
    int dir = ::open(folder.constData(), folderFlags);
    for (int i = 0; dir >= 0 && i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        const QByteArray native = QFile::encodeName(part);
        if (part == QLatin1String(".") || part == QLatin1String("..") || native.isEmpty()) {
            ::close(dir);
            return -1;
        }
        const bool last = i == parts.size() - 1;
        const int next = ::openat(dir, native.constData(), last ? fileFlags : folderFlags | O_NOFOLLOW);
        ::close(dir);
        if (last)
            return next;
        dir = next;
        struct stat st;
        // O_PATH with O_NOFOLLOW may hand out the link itself: only a real folder goes on.
        if (dir >= 0 && (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode))) {
            ::close(dir);
            return -1;
        }
    }
    if (dir >= 0)
        ::close(dir);
    return -1;
}
#else
// True when a component of source below its folder is a junction or a symbolic link.
bool crossesReparsePoint(const SourceFile &source)
{
    if (source.folder.isEmpty())
        return QFileInfo(source.path).isSymLink();
    QString at = source.folder;
    for (const QString &part : source.name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return true;
        at += QLatin1Char('/') + part;
        const DWORD attributes = GetFileAttributesW(QDir::toNativeSeparators(at).toStdWString().c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return true;
    }
    return false;
}
#endif

// Opens source read-only when it is a regular file reached without a link (see SourceFile);
// size gets its size at the open.
bool openRegular(QFile &file, const SourceFile &source, qint64 *size = nullptr, quint32 *mode = nullptr)
{
#ifndef _WIN32
    const int fd = openNoFollow(source);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    // Unbuffered: the callers read large pieces or the whole file, which a buffer would only copy.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    if (size)
        *size = static_cast<qint64>(st.st_size);
    if (mode)
        *mode = static_cast<quint32>(st.st_mode & 0777);
    return true;
#else
    const QFileInfo info(source.path);
    if (crossesReparsePoint(source) || !info.isFile())
        return false;
    file.setFileName(source.path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (size)
        *size = file.size();
    if (mode)
        *mode = 0600;
    return true;
#endif
}
} // namespace

bool openSourceFile(QFile &file, const SourceFile &source, qint64 *size)
{
    return openRegular(file, source, size);
}

bool isRegularFile(const QString &path)
{
#ifndef _WIN32
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    return !native.isEmpty() && ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode);
#else
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile();
#endif
}

QByteArray readFile(const SourceFile &source)
{
    QFile file;
    if (!openRegular(file, source))
        return QByteArray();
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return QByteArray();
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qint64 written = file.write(bytes);
    // QFile buffers: a full disk may only show at flush or close.
    const bool flushed = file.flush();
    file.close();
    return written == static_cast<qint64>(bytes.size()) && flushed && file.error() == QFileDevice::NoError;
}

bool writeEmptyOutput(const TargetFile &target, Logger *logger)
{
    if (!writeTarget(target, QByteArray())) {
        if (logger)
            logger->log("write %s fail", target.path.toUtf8().constData());
        return false;
    }
    return true;
}

namespace {

constexpr qint64 kLocalPiece = 16384;
constexpr quintptr kPageAlign = 4096;

// The first page boundary in a block of at least kPageAlign bytes more than it must hold.
char *alignedStart(char *block)
{
    const quintptr address = reinterpret_cast<quintptr>(block);
    return block + ((kPageAlign - address % kPageAlign) % kPageAlign);
}

#ifndef _WIN32
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The folder that holds a target's file, open, and the file's name in it.
struct TargetSlot {
    int dir = -1;
    QByteArray name;
    TargetSlot() = default;
    TargetSlot(const TargetSlot &) = delete;
    TargetSlot &operator=(const TargetSlot &) = delete;
    ~TargetSlot()
    {
        if (dir >= 0)
            ::close(dir);
    }
};

// Opens the folder of target's file, making missing folders when create is set; 0 or the errno
// of the failure. Below target.folder every folder is opened without following a link.
int openSlot(const TargetFile &target, TargetSlot &slot, bool create)
{
    const QStringList parts = target.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return EINVAL;
    for (const QString &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return EINVAL;
    }
    const QByteArray folder = QFile::encodeName(target.folder);
    int dir = ::open(folder.constData(), kFolderFlags);
    if (dir < 0 && errno == ENOENT && create && makeFolders(target.folder))
        dir = ::open(folder.constData(), kFolderFlags);
    if (dir < 0)
        return errno;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray part = QFile::encodeName(parts.at(i));
        int next = ::openat(dir, part.constData(), kFolderFlags | O_NOFOLLOW);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir, part.constData(), 0700) == 0 || errno == EEXIST)
                next = ::openat(dir, part.constData(), kFolderFlags | O_NOFOLLOW);
        }
        const int failure = next < 0 ? errno : 0;
        ::close(dir);
        if (next < 0)
            return failure == ENOENT ? ENOENT : ENOTDIR;
        struct stat st;
        // O_PATH with O_NOFOLLOW may hand out a link itself: only a real folder leads on.
        if (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
            ::close(next);
            return ENOTDIR;
        }
        dir = next;
    }
    slot.dir = dir;
    slot.name = QFile::encodeName(parts.last());
    return 0;
}

// Creates the target's file without following a link, for writing, with the permission bits
// given (the process's mask still applies); -1 when it cannot be made.
int createTarget(const TargetFile &target, TargetSlot &slot, quint32 permissions)
{
    if (openSlot(target, slot, true) != 0)
        return -1;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(slot.dir, slot.name.constData(), flags, static_cast<mode_t>(permissions));
    // Whatever is there (a file, a link, a link to nowhere) goes first, the link itself and never
    // what it points at.
    if (fd < 0 && errno == EEXIST && target.replace && ::unlinkat(slot.dir, slot.name.constData(), 0) == 0)
        fd = ::openat(slot.dir, slot.name.constData(), flags, static_cast<mode_t>(permissions));
    return fd;
}
#endif

// Owner read and write on the new copy, whatever the process's file mode mask says.
bool ensureOwnerAccess(QFile &out)
{
#ifndef _WIN32
    struct stat st;
    if (::fstat(out.handle(), &st) != 0)
        return false;
    if ((st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR))
        return true;
    return ::fchmod(out.handle(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0;
#else
    return out.setPermissions(out.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
}

// The copy's reads, writes and cut go straight to the descriptors where there are any: Qt's
// device layer asks for the file's state around each call, a few system calls per file.
qint64 readSome(QFile &in, char *bytes, qint64 n)
{
#ifndef _WIN32
    for (;;) {
        const ssize_t r = ::read(in.handle(), bytes, static_cast<size_t>(n));
        if (r >= 0 || errno != EINTR)
            return r;
    }
#else
    return in.read(bytes, n);
#endif
}

bool writeAll(QFile &out, const char *bytes, qint64 n)
{
#ifndef _WIN32
    while (n > 0) {
        const ssize_t w = ::write(out.handle(), bytes, static_cast<size_t>(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        bytes += w;
        n -= w;
    }
    return true;
#else
    return out.write(bytes, n) == n;
#endif
}

bool cutTo(QFile &out, qint64 size)
{
#ifndef _WIN32
    return ::ftruncate(out.handle(), static_cast<off_t>(size)) == 0;
#else
    return out.resize(size);
#endif
}

} // namespace

namespace {

thread_local bool tOutOfSpace = false;
thread_local bool tCreated = false;

// Notes a full disk or quota behind a failed write of this thread.
void noteWriteError()
{
#ifndef _WIN32
    if (errno == ENOSPC || errno == EDQUOT)
        tOutOfSpace = true;
#endif
}

// Reads up to n bytes, fewer only at the end of the source; -1 on a read error.
qint64 readFull(QFile &in, char *bytes, qint64 n)
{
    qint64 have = 0;
    while (have < n) {
        const qint64 r = readSome(in, bytes + have, n - have);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        have += r;
    }
    return have;
}

} // namespace

bool lastWriteRanOutOfSpace()
{
    return tOutOfSpace;
}

bool lastWriteCreatedTarget()
{
    return tCreated;
}

bool copyFile(const SourceFile &source, const TargetFile &target, CopyFilter *filter, const CopyOptions *options,
              qint64 *writtenSize)
{
    tOutOfSpace = false;
    tCreated = false;
    QFile in;
    qint64 sourceSize = -1;
    quint32 sourceMode = 0600;
    if (!openRegular(in, source, &sourceSize, &sourceMode)) {
        // As with any copy that replaces, whatever was at target is gone.
        if (target.replace)
            removeTarget(target);
        return false;
    }
    // Unbuffered: the pieces are large, and a second buffer would only copy them once more.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    QFile out;
#ifndef _WIN32
    // No more permission bits than the source has: plain personal data is never more readable than
    // its encrypted source. Owner read and write are added below.
    TargetSlot slot;
    const int fd = createTarget(target, slot, sourceMode | 0600);
    if (fd < 0)
        return false;
    tCreated = true;
    if (!out.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlinkat(slot.dir, slot.name.constData(), 0);
        return false;
    }
    const auto removeCopy = [&]() { ::unlinkat(slot.dir, slot.name.constData(), 0); };
#else
    out.setFileName(target.path);
    if (target.replace)
        QFile::remove(target.path);
    makeFolders(QFileInfo(target.path).absolutePath());
    if (!out.open(mode | QIODevice::NewOnly))
        return false;
    const auto removeCopy = [&]() { QFile::remove(target.path); };
#endif
    ensureOwnerAccess(out);
    const std::atomic<bool> *stop = options ? options->stop : nullptr;
    const qint64 largest = options && options->piece >= 16 ? options->piece / 16 * 16 : kCopyChunk;
    bool ok = true;
    // A header is read first and goes to the filter only.
    const qint64 headerSize = filter ? qMin<qint64>(filter->headerSize(), 4096) : 0;
    if (headerSize > 0) {
        char head[4096];
        const qint64 n = readFull(in, head, headerSize);
        ok = n >= 0 && filter->header(head, n);
        if (sourceSize >= 0)
            sourceSize = qMax<qint64>(0, sourceSize - headerSize);
    }
    // A small file needs no larger buffer than its own size (rounded up to whole AES blocks): the
    // pages of a large buffer that is touched only at its start would each cost a fault for nothing.
    // Most stored files are a few KiB: their piece lives on the stack, with no allocation at all.
    const qint64 piece = sourceSize >= 0 && sourceSize < largest ? (sourceSize + 16) / 16 * 16 : largest;
    // Page-aligned, and the stack piece cache-line aligned: the kernel's copies into and out of a
    // buffer that starts off its alignment (as a plain allocation does, 16 bytes past a page) run
    // at half speed on some processors.
    alignas(64) char local[kLocalPiece];
    std::unique_ptr<char[]> heap(piece > kLocalPiece ? new char[static_cast<size_t>(piece) + kPageAlign]
                                                     : nullptr);
    char *const bufferStart = heap ? alignedStart(heap.get()) : local;
    qint64 written = 0;
    qint64 used = 0;
    while (ok) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            ok = false;
            break;
        }
        // Whole pieces, so that a filter sees the same size each time until the last.
        const qint64 n = readFull(in, bufferStart, piece);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        used = qMax(used, n);
        // A short piece is the last one: the filter may then keep fewer bytes than it saw.
        const bool last = n < piece;
        const qint64 keep = filter ? filter->filter(bufferStart, n, last) : n;
        if (keep < 0 || !writeAll(out, bufferStart, keep)) {
            if (keep >= 0)
                noteWriteError();
            ok = false;
            break;
        }
        written += keep;
        if (last)
            break;
    }
    if (filter) {
        // A last piece that was full was written whole; the filter says what to cut off now.
        // Only the bytes the pieces filled are handed over for wiping.
        const qint64 keep = filter->finished(bufferStart, used, written);
        if (ok && keep != written) {
            ok = cutTo(out, keep);
            written = keep;
        }
    }
    ok = out.flush() && ok;
    out.close();
    if (out.error() != QFileDevice::NoError) {
        noteWriteError();
        ok = false;
    }
    if (!ok)
        removeCopy();
    else if (writtenSize)
        *writtenSize = written;
    return ok;
}

TargetState targetState(const TargetFile &target)
{
#ifndef _WIN32
    TargetSlot slot;
    const int failure = openSlot(target, slot, false);
    if (failure == ENOENT)
        return TargetState::Absent;
    if (failure != 0)
        return TargetState::Blocked;
    struct stat st;
    if (::fstatat(slot.dir, slot.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return TargetState::Exists;
    return errno == ENOENT ? TargetState::Absent : TargetState::Blocked;
#else
    const QFileInfo info(target.path);
    return info.exists() || info.isSymLink() ? TargetState::Exists : TargetState::Absent;
#endif
}

void removeTarget(const TargetFile &target)
{
#ifndef _WIN32
    TargetSlot slot;
    if (openSlot(target, slot, false) == 0)
        ::unlinkat(slot.dir, slot.name.constData(), 0);
#else
    QFile::remove(target.path);
#endif
}

bool makeFolders(const QString &folder)
{
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !makeFolders(parent))
        return false;
#ifndef _WIN32
    if (::mkdir(QFile::encodeName(absolute).constData(), 0700) != 0 && errno != EEXIST)
        return false;
#else
    if (!QDir().mkdir(absolute) && !QFileInfo(absolute).isDir())
        return false;
#endif
    return QFileInfo(absolute).isDir();
}

bool writeTarget(const TargetFile &target, const QByteArray &bytes)
{
    tOutOfSpace = false;
    tCreated = false;
#ifndef _WIN32
    TargetSlot slot;
    const int fd = createTarget(target, slot, 0600);
    if (fd < 0)
        return false;
    tCreated = true;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlinkat(slot.dir, slot.name.constData(), 0);
        return false;
    }
    const qint64 written = file.write(bytes);
    const bool flushed = file.flush();
    file.close();
    const bool ok = written == static_cast<qint64>(bytes.size()) && flushed && file.error() == QFileDevice::NoError;
    if (!ok) {
        noteWriteError();
        ::unlinkat(slot.dir, slot.name.constData(), 0);
    }
    return ok;
#else
    if (target.replace)
        QFile::remove(target.path);
    makeFolders(QFileInfo(target.path).absolutePath());
    const bool ok = writeFile(target.path, bytes);
    if (!ok)
        QFile::remove(target.path);
    return ok;
#endif
}

bool setTargetModified(const TargetFile &target, qint64 unixSeconds)
{
#ifndef _WIN32
    TargetSlot slot;
    if (openSlot(target, slot, false) != 0)
        return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    times[1].tv_nsec = 0;
    return ::utimensat(slot.dir, slot.name.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
#else
    QFile file(target.path);
    return !QFileInfo(target.path).isSymLink() && file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)
        && file.setFileTime(QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC), QFileDevice::FileModificationTime);
#endif
}

bool copyNamedFile(const QDir &sourceDir, const QDir &targetDir, const QString &name)
{
    return copyFile(SourceFile(sourceDir, name), TargetFile(targetDir, name));
}
