// SPDX-License-Identifier: Apache-2.0
// Whole-file reads and writes and the copy of a stored file into an output tree, with the folder
// descriptors a run keeps. Sources are opened without following a link and without blocking, and
// must be regular files.
#include "backup/fileutil.h"

#include "veldrane.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVarLengthArray>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// At most this many folders are remembered by all caches of the process together: the
// stored-file folders of a backup (256) and as many of the output, with their tops. Fewer when
// the process may open few files, so that the copies themselves always find descriptors, however
// many workers keep caches.
int cacheCapacity()
{
    static const int capacity = [] {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 0;
        if (limit.rlim_cur == RLIM_INFINITY)
            return 520;
        return static_cast<int>(qMin<rlim_t>(520, limit.rlim_cur / 2));
    }();
    return capacity;
}

// name in the form of the file system, its components joined by single slashes, and the length
// of the part before the last component (0 when there is one component only); false for an
// empty name or one with a "." or ".." component.
bool nativeName(const QString &name, QByteArray &native, int &folderLength)
{
    native = QFile::encodeName(name);
    // Clean: no empty component (no slash at either end, no two slashes in a row).
    bool clean = !native.isEmpty() && native.at(0) != '/' && native.at(native.size() - 1) != '/';
    for (int i = 1; clean && i < native.size(); ++i)
        clean = !(native.at(i) == '/' && native.at(i - 1) == '/');
    if (!clean) {
        // Empty components are left out, as a path's resolution leaves them out.
        QByteArray joined;
        for (const QByteArray &part : native.split('/')) {
            if (part.isEmpty())
                continue;
            if (!joined.isEmpty())
                joined += '/';
            joined += part;
        }
        native = joined;
        if (native.isEmpty())
            return false;
    }
    folderLength = 0;
    int start = 0;
    for (;;) {
        const int slash = native.indexOf('/', start);
        const int end = slash < 0 ? native.size() : slash;
        const int length = end - start;
        if ((length == 1 && native.at(start) == '.')
            || (length == 2 && native.at(start) == '.' && native.at(start + 1) == '.'))
            return false;
        if (slash < 0)
            break;
        folderLength = slash;
        start = slash + 1;
    }
    return true;
}

// The descriptors remembered by all caches of the process.
std::atomic<int> gRemembered{0};
#endif

} // namespace

#ifndef _WIN32
FolderCache::FolderCache() : capacity(cacheCapacity()) {}

FolderCache::~FolderCache()
{
    for (const int fd : std::as_const(folders))
        ::close(fd);
    gRemembered.fetch_sub(folders.size(), std::memory_order_relaxed);
}

FolderCache::Ref &FolderCache::Ref::operator=(Ref &&other) noexcept
{
    if (this != &other) {
        if (owned && fd >= 0)
            ::close(fd);
        fd = other.fd;
        owned = other.owned;
        other.fd = -1;
    }
    return *this;
}

FolderCache::Ref::~Ref()
{
    if (owned && fd >= 0)
        ::close(fd);
}

bool FolderCache::remember(const QByteArray &key, int fd)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (folders.contains(key))
        return false;
    if (gRemembered.fetch_add(1, std::memory_order_relaxed) >= capacity) {
        gRemembered.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    folders.insert(key, fd);
    return true;
}

FolderCache::Ref FolderCache::open(const QString &top, const QByteArray &name, int folderLength, bool create,
                                   int &error)
{
    QByteArray nativeTop;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The top of the last call is most often the top of this one: its native form is kept.
        if (top != lastTop) {
            lastTop = top;
            lastNativeTop = QFile::encodeName(top);
        }
        nativeTop = lastNativeTop;
        // The whole folder first, by a key that borrows the bytes of a buffer on the stack.
        QVarLengthArray<char, 512> buffer(nativeTop.size() + 1 + folderLength);
        std::memcpy(buffer.data(), nativeTop.constData(), static_cast<size_t>(nativeTop.size()));
        buffer[nativeTop.size()] = '\0';
        std::memcpy(buffer.data() + nativeTop.size() + 1, name.constData(), static_cast<size_t>(folderLength));
        const auto found = folders.constFind(QByteArray::fromRawData(buffer.constData(), buffer.size()));
        if (found != folders.constEnd())
            return Ref(found.value(), false);
    }
    if (nativeTop.isEmpty()) {
        error = ENOENT;
        return Ref();
    }
    // Not remembered: from the deepest folder that is, one component at a time.
    QByteArray key = nativeTop;
    key += '\0';
    QVarLengthArray<int, 8> ends; // the end of each folder component in name
    for (int at = 0; at < folderLength;) {
        int slash = name.indexOf('/', at);
        if (slash < 0 || slash > folderLength)
            slash = folderLength;
        ends.append(slash);
        at = slash + 1;
    }
    int level = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = ends.size() - 1; i >= -1; --i) {
            const QByteArray probe = key + name.left(i < 0 ? 0 : ends[i]);
            const auto found = folders.constFind(probe);
            if (found != folders.constEnd()) {
                level = i + 1;
                fd = found.value();
                break;
            }
        }
    }
    bool owned = false;
    if (level < 0) {
        // The top may be a link: people point at backups and outputs that way.
        fd = ::open(nativeTop.constData(), kFolderFlags);
        if (fd < 0 && errno == ENOENT && create && makeFolders(top))
            fd = ::open(nativeTop.constData(), kFolderFlags);
        if (fd < 0) {
            error = errno;
            return Ref();
        }
        owned = !remember(key, fd);
        level = 0;
    }
    for (int i = level; i < ends.size(); ++i) {
        const int begin = i == 0 ? 0 : ends[i - 1] + 1;
        const QByteArray part = name.mid(begin, ends[i] - begin);
        int next = ::openat(fd, part.constData(), kFolderFlags | O_NOFOLLOW);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(fd, part.constData(), 0700) == 0 || errno == EEXIST)
                next = ::openat(fd, part.constData(), kFolderFlags | O_NOFOLLOW);
        }
        const int failure = next < 0 ? errno : 0;
        if (owned)
            ::close(fd);
        if (next < 0) {
            error = failure == ENOENT ? ENOENT : ENOTDIR;
            return Ref();
        }
        struct stat st;
        // O_PATH with O_NOFOLLOW may hand out a link itself: only a real folder leads on.
        if (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
            ::close(next);
            error = ENOTDIR;
            return Ref();
        }
        fd = next;
        owned = !remember(key + name.left(ends[i]), fd);
    }
    return Ref(fd, owned);
}

bool FolderCache::maskKeepsOwnerAccess()
{
    int known = ownerAccess.load(std::memory_order_relaxed);
    if (known >= 0)
        return known == 1;
    known = 0;
#ifdef __linux__
    // The mask is read where it can be read without changing it: setting it to read it back would
    // change it for a moment for every thread of the host.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[4096];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n > 0) {
            text[n] = '\0';
            const char *line = std::strstr(text, "\nUmask:");
            if (line) {
                char *end = nullptr;
                const long mask = std::strtol(line + 7, &end, 8);
                if (end != line + 7 && (mask & 0600) == 0)
                    known = 1;
            }
        }
    }
#endif
    ownerAccess.store(known, std::memory_order_relaxed);
    return known == 1;
}
#else
FolderCache::FolderCache() = default;
FolderCache::~FolderCache() = default;
#endif

OpenSource::~OpenSource()
{
#ifndef _WIN32
    if (fd >= 0)
        ::close(fd);
#endif
}

bool OpenSource::isOpen() const
{
#ifndef _WIN32
    return fd >= 0;
#else
    return file.isOpen();
#endif
}

namespace {
#ifdef _WIN32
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
} // namespace

SourceOpen openSource(const SourceFile &source, OpenSource &opened, FolderCache *cache)
{
#ifndef _WIN32
    // O_NONBLOCK keeps a named pipe from blocking the open. A regular file's reads ignore it on
    // Linux, so it stays there; elsewhere it is cleared below.
    const int fileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    if (source.folder.isEmpty()) {
        const QByteArray native = QFile::encodeName(source.path);
        if (native.isEmpty())
            return SourceOpen::Failed;
        fd = ::open(native.constData(), fileFlags);
    } else {
        QByteArray name;
        int folderLength = 0;
        if (source.folder.isEmpty() || !nativeName(source.name, name, folderLength))
            return SourceOpen::Failed;
        FolderCache local;
        FolderCache &folders = cache ? *cache : local;
        int error = 0;
        const FolderCache::Ref dir = folders.open(source.folder, name, folderLength, false, error);
        if (dir.fd < 0)
            return error == ENOENT ? SourceOpen::Missing : SourceOpen::Failed;
        fd = ::openat(dir.fd, name.constData() + (folderLength > 0 ? folderLength + 1 : 0), fileFlags);
    }
    if (fd < 0)
        return errno == ENOENT ? SourceOpen::Missing : SourceOpen::Failed;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return SourceOpen::Failed;
    }
#ifndef __linux__
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return SourceOpen::Failed;
    }
#endif
    opened.fd = fd;
    opened.size = static_cast<qint64>(st.st_size);
    opened.mode = static_cast<quint32>(st.st_mode & 0777);
    return SourceOpen::Opened;
#else
    (void)cache;
    const QFileInfo info(source.path);
    if (!info.exists() && !info.isSymLink())
        return SourceOpen::Missing;
    if (crossesReparsePoint(source) || !info.isFile())
        return SourceOpen::Failed;
    opened.file.setFileName(source.path);
    if (!opened.file.open(QIODevice::ReadOnly))
        return SourceOpen::Failed;
    opened.size = opened.file.size();
    opened.mode = 0600;
    return SourceOpen::Opened;
#endif
}

bool nothingAt(const SourceFile &source, SourceOpen opened)
{
    if (opened != SourceOpen::Failed)
        return opened == SourceOpen::Missing;
    // A link to nowhere, or a way that leads through a link: what the path itself shows.
    const QFileInfo info(source.path);
    return !info.exists() && !info.isSymLink();
}

namespace {

// Opens source read-only when it is a regular file reached without a link (see SourceFile);
// size gets its size at the open.
bool openRegular(QFile &file, const SourceFile &source, qint64 *size = nullptr)
{
    OpenSource opened;
    if (openSource(source, opened) != SourceOpen::Opened)
        return false;
#ifndef _WIN32
    // Unbuffered: the callers read large pieces or the whole file, which a buffer would only copy.
    if (!file.open(opened.fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return false;
    opened.fd = -1;
#else
    file.setFileName(source.path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
#endif
    if (size)
        *size = opened.size;
    return true;
}

// Reads up to n bytes; -1 on a read error.
qint64 readSome(OpenSource &in, char *bytes, qint64 n)
{
#ifndef _WIN32
    for (;;) {
        const ssize_t r = ::read(in.fd, bytes, static_cast<size_t>(n));
        if (r >= 0)
            return r;
        if (errno == EINTR)
            continue;
        // A file system that would honour O_NONBLOCK for a regular file: read it blocking.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int flags = ::fcntl(in.fd, F_GETFL);
            if (flags >= 0 && (flags & O_NONBLOCK) && ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
                continue;
        }
        return -1;
    }
#else
    return in.file.read(bytes, n);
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

QByteArray readFile(const SourceFile &source, FolderCache *folders)
{
    OpenSource in;
    if (openSource(source, in, folders) != SourceOpen::Opened)
        return QByteArray();
#ifndef _WIN32
    // The size at the open is what is read, in one call for a file of that size; a file that
    // says 0 is read to its end all the same.
    if (in.size > 0x7fffff00)
        return QByteArray();
    QByteArray bytes(static_cast<int>(in.size > 0 ? in.size : 4096), Qt::Uninitialized);
    qint64 have = 0;
    for (;;) {
        if (in.size > 0 && have >= in.size)
            break;
        if (have == bytes.size()) {
            if (bytes.size() > 0x3fffff00)
                return QByteArray();
            bytes.resize(bytes.size() * 2);
        }
        const qint64 r = readSome(in, bytes.data() + have, bytes.size() - have);
        if (r < 0)
            return QByteArray();
        if (r == 0)
            break;
        have += r;
    }
    bytes.resize(static_cast<int>(have));
    return bytes;
#else
    QByteArray bytes = in.file.readAll();
    if (in.file.error() != QFileDevice::NoError)
        return QByteArray();
    return bytes;
#endif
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

bool writeEmptyOutput(const TargetFile &target, Logger *logger, FolderCache *folders)
{
    if (!writeTarget(target, QByteArray(), folders)) {
        if (logger)
            logger->log("write %s fail", target.path.toUtf8().constData());
        return false;
    }
    return true;
}

bool writeEmptyOutput(const TargetFile &target, Logger *logger, const CopyOptions &options)
{
    if (!writeEmptyOutput(target, logger, options.folders))
        return false;
    if (options.setModified)
        setTargetModified(target, options.modifiedTime, options.folders);
    return true;
}

namespace {

constexpr qint64 kLocalPiece = 16384;
constexpr quintptr kPageAlign = 4096;
// Room in front of the pieces for a header read together with the first piece.
constexpr qint64 kHeaderRoom = 4096;

// The first page boundary in a block of at least kPageAlign bytes more than it must hold.
char *alignedStart(char *block)
{
    const quintptr address = reinterpret_cast<quintptr>(block);
    return block + ((kPageAlign - address % kPageAlign) % kPageAlign);
}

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

#ifndef _WIN32
// The folder that holds a target's file, open, and the file's name in it.
struct TargetSlot {
    // The folders of a target whose caller keeps none, for as long as the slot is used.
    FolderCache own;
    FolderCache::Ref dir;
    QByteArray name;
    // Whether dir came from the caller's cache (and may be a folder removed since).
    bool remembered = false;
};

// Opens the folder of target's file, making missing folders when create is set; 0 or the errno
// of the failure. Below target.folder every folder is opened without following a link.
int openSlot(const TargetFile &target, TargetSlot &slot, bool create, FolderCache *cache)
{
    QByteArray name;
    int folderLength = 0;
    if (!nativeName(target.name, name, folderLength))
        return EINVAL;
    if (target.folder.isEmpty())
        return ENOENT;
    int error = 0;
    slot.dir = (cache ? *cache : slot.own).open(target.folder, name, folderLength, create, error);
    if (slot.dir.fd < 0)
        return error;
    slot.name = folderLength > 0 ? name.mid(folderLength + 1) : name;
    slot.remembered = cache != nullptr;
    return 0;
}

// Creates the target's file without following a link, for writing, with the permission bits
// given (the process's mask still applies); -1 when it cannot be made.
int createIn(const TargetFile &target, TargetSlot &slot, quint32 permissions, FolderCache *cache)
{
    if (openSlot(target, slot, true, cache) != 0)
        return -1;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(slot.dir.fd, slot.name.constData(), flags, static_cast<mode_t>(permissions));
    // Whatever is there (a file, a link, a link to nowhere) goes first, the link itself and never
    // what it points at.
    if (fd < 0 && errno == EEXIST && target.replace && ::unlinkat(slot.dir.fd, slot.name.constData(), 0) == 0)
        fd = ::openat(slot.dir.fd, slot.name.constData(), flags, static_cast<mode_t>(permissions));
    return fd;
}

int createTarget(const TargetFile &target, TargetSlot &slot, quint32 permissions, FolderCache *cache)
{
    const int fd = createIn(target, slot, permissions, cache);
    // A remembered folder that was removed meanwhile takes no new file: the way to the target is
    // walked again, as for a first file, and nothing of the cache is changed.
    if (fd < 0 && errno == ENOENT && slot.remembered) {
        slot.dir = FolderCache::Ref();
        return createIn(target, slot, permissions, nullptr);
    }
    return fd;
}

// Owner read and write on the new copy, whatever the process's file mode mask says.
bool ensureOwnerAccess(int fd, FolderCache *folders)
{
    // A mask that keeps them has nothing to add.
    if (folders && folders->maskKeepsOwnerAccess())
        return true;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    if ((st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR))
        return true;
    return ::fchmod(fd, (st.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0;
}

bool writeAll(int fd, const char *bytes, qint64 n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, bytes, static_cast<size_t>(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        bytes += w;
        n -= w;
    }
    return true;
}
#else
bool writeAll(QFile &out, const char *bytes, qint64 n)
{
    return out.write(bytes, n) == n;
}
#endif

// Reads up to n bytes, fewer only at the end of the source; -1 on a read error. left is what the
// source still holds by its size at the open (-1 when unknown): once that much has come, the
// read that would only find the end is spared.
qint64 readFull(OpenSource &in, char *bytes, qint64 n, qint64 left)
{
    qint64 have = 0;
    while (have < n) {
        const qint64 r = readSome(in, bytes + have, n - have);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        have += r;
        if (left > 0 && have >= left)
            break;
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
    OpenSource in;
    openSource(source, in, options ? options->folders : nullptr);
    return copyFile(in, target, filter, options, writtenSize);
}

bool copyFile(OpenSource &in, const TargetFile &target, CopyFilter *filter, const CopyOptions *options,
              qint64 *writtenSize)
{
    tOutOfSpace = false;
    tCreated = false;
    FolderCache *const folders = options ? options->folders : nullptr;
    if (!in.isOpen()) {
        // As with any copy that replaces, whatever was at target is gone.
        if (target.replace)
            removeTarget(target, folders);
        return false;
    }
    qint64 sourceSize = in.size;
#ifndef _WIN32
    // No more permission bits than the source has: plain personal data is never more readable than
    // its encrypted source. Owner read and write are added below.
    TargetSlot slot;
    const int out = createTarget(target, slot, in.mode | 0600, folders);
    if (out < 0)
        return false;
    tCreated = true;
    // The copy's reads, writes and cut go straight to the descriptors: Qt's device layer asks for
    // the file's state around each call, a few system calls per file.
    const auto removeCopy = [&]() { ::unlinkat(slot.dir.fd, slot.name.constData(), 0); };
    ensureOwnerAccess(out, folders);
#else
    // Unbuffered: the pieces are large, and a second buffer would only copy them once more.
    QFile out;
    out.setFileName(target.path);
    if (target.replace)
        QFile::remove(target.path);
    makeFolders(QFileInfo(target.path).absolutePath());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::NewOnly))
        return false;
    const auto removeCopy = [&]() { QFile::remove(target.path); };
    out.setPermissions(out.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    const std::atomic<bool> *stop = options ? options->stop : nullptr;
    const qint64 largest = options && options->piece >= 16 ? options->piece / 16 * 16 : kCopyChunk;
    bool ok = true;
    // A header is read together with the first piece and goes to the filter only.
    const qint64 headerSize = filter ? qBound<qint64>(0, filter->headerSize(), kHeaderRoom) : 0;
    // What the source still holds by its size at the open (-1 when not known).
    qint64 left = sourceSize;
    if (headerSize > 0 && sourceSize >= 0)
        sourceSize = qMax<qint64>(0, sourceSize - headerSize);
    // A small file needs no larger buffer than its own size (rounded up to whole AES blocks): the
    // pages of a large buffer that is touched only at its start would each cost a fault for nothing.
    // Most stored files are a few KiB: their piece lives on the stack, with no allocation at all.
    const qint64 piece = sourceSize >= 0 && sourceSize < largest ? (sourceSize + 16) / 16 * 16 : largest;
    const qint64 room = headerSize > 0 ? kHeaderRoom : 0;
    // Page-aligned, and the stack piece cache-line aligned: the kernel's copies into and out of a
    // buffer that starts off its alignment (as a plain allocation does, 16 bytes past a page) run
    // at half speed on some processors. A header goes just in front of the pieces.
    alignas(64) char local[kLocalPiece];
    std::unique_ptr<char[]> heap(room + piece > kLocalPiece
                                     ? new char[static_cast<size_t>(room + piece) + kPageAlign]
                                     : nullptr);
    char *const bufferStart = (heap ? alignedStart(heap.get()) : local) + room;
    qint64 written = 0;
    qint64 used = 0;
    bool first = true;
    while (ok) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            ok = false;
            break;
        }
        // Whole pieces, so that a filter sees the same size each time until the last.
        qint64 n = 0;
        if (first && headerSize > 0) {
            // The header goes just in front of the first piece, read in the same call.
            const qint64 got = readFull(in, bufferStart - headerSize, headerSize + piece, left);
            n = got;
            if (got >= 0) {
                const qint64 head = qMin(got, headerSize);
                ok = filter->header(bufferStart - headerSize, head);
                n = got - head;
                if (left > 0)
                    left = qMax<qint64>(0, left - head);
            }
            if (!ok)
                break;
        } else {
            n = readFull(in, bufferStart, piece, left);
        }
        first = false;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        if (left > 0)
            left = qMax<qint64>(0, left - n);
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
        // Only the bytes the pieces filled (and the header in front of them) are handed over for
        // wiping.
        const qint64 keep = filter->finished(bufferStart - headerSize, headerSize + used, written);
        if (ok && keep != written) {
#ifndef _WIN32
            ok = ::ftruncate(out, static_cast<off_t>(keep)) == 0;
#else
            ok = out.resize(keep);
#endif
            written = keep;
        }
    }
#ifndef _WIN32
    // The time goes last: nothing writes to the file after it.
    if (ok && options && options->setModified) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(options->modifiedTime);
        times[1].tv_nsec = 0;
        ::futimens(out, times);
    }
    if (::close(out) != 0) {
        noteWriteError();
        ok = false;
    }
#else
    ok = out.flush() && ok;
    if (ok && options && options->setModified)
        out.setFileTime(QDateTime::fromSecsSinceEpoch(options->modifiedTime, Qt::UTC),
                        QFileDevice::FileModificationTime);
    out.close();
    if (out.error() != QFileDevice::NoError) {
        noteWriteError();
        ok = false;
    }
#endif
    if (!ok)
        removeCopy();
    else if (writtenSize)
        *writtenSize = written;
    return ok;
}

TargetState targetState(const TargetFile &target, FolderCache *folders)
{
#ifndef _WIN32
    TargetSlot slot;
    const int failure = openSlot(target, slot, false, folders);
    if (failure == ENOENT)
        return TargetState::Absent;
    if (failure != 0)
        return TargetState::Blocked;
    struct stat st;
    if (::fstatat(slot.dir.fd, slot.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return TargetState::Exists;
    return errno == ENOENT ? TargetState::Absent : TargetState::Blocked;
#else
    (void)folders;
    const QFileInfo info(target.path);
    return info.exists() || info.isSymLink() ? TargetState::Exists : TargetState::Absent;
#endif
}

void removeTarget(const TargetFile &target, FolderCache *folders)
{
#ifndef _WIN32
    TargetSlot slot;
    if (openSlot(target, slot, false, folders) == 0)
        ::unlinkat(slot.dir.fd, slot.name.constData(), 0);
#else
    (void)folders;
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

bool writeTarget(const TargetFile &target, const QByteArray &bytes, FolderCache *folders)
{
    tOutOfSpace = false;
    tCreated = false;
#ifndef _WIN32
    TargetSlot slot;
    const int fd = createTarget(target, slot, 0600, folders);
    if (fd < 0)
        return false;
    tCreated = true;
    bool ok = writeAll(fd, bytes.constData(), bytes.size());
    if (!ok)
        noteWriteError();
    // A full disk may show only at the close (on some file systems).
    if (::close(fd) != 0) {
        noteWriteError();
        ok = false;
    }
    if (!ok)
        ::unlinkat(slot.dir.fd, slot.name.constData(), 0);
    return ok;
#else
    (void)folders;
    if (target.replace)
        QFile::remove(target.path);
    makeFolders(QFileInfo(target.path).absolutePath());
    const bool ok = writeFile(target.path, bytes);
    if (!ok)
        QFile::remove(target.path);
    return ok;
#endif
}

bool setTargetModified(const TargetFile &target, qint64 unixSeconds, FolderCache *folders)
{
#ifndef _WIN32
    TargetSlot slot;
    if (openSlot(target, slot, false, folders) != 0)
        return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    times[1].tv_nsec = 0;
    return ::utimensat(slot.dir.fd, slot.name.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
#else
    (void)folders;
    QFile file(target.path);
    return !QFileInfo(target.path).isSymLink() && file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)
        && file.setFileTime(QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC), QFileDevice::FileModificationTime);
#endif
}

bool copyNamedFile(const QDir &sourceDir, const QDir &targetDir, const QString &name)
{
    return copyFile(SourceFile(sourceDir, name), TargetFile(targetDir, name));
}
