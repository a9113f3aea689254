// Whole-file reads and writes and the copy of a stored file into an output tree. Sources are
// opened without following a final symbolic link and without blocking, and must be regular files.
#include "backup/fileutil.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kCopyChunk = 1 << 20;

// Opens path read-only when it is a regular file reached without a final symbolic link.
bool openRegular(QFile &file, const QString &path)
{
#ifndef _WIN32
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return false;
    // O_NONBLOCK keeps a named pipe from blocking the open; it is cleared again for the reads.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly);
#endif
}

} // namespace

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

QByteArray readFile(const QString &path)
{
    QFile file;
    if (!openRegular(file, path))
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

bool copyFile(const QString &source, const QString &target)
{
    QFile::remove(target);
    const QFileInfo targetInfo(target);
    QDir().mkpath(targetInfo.absolutePath());

    QFile in;
    if (!openRegular(in, source))
        return false;
    QFile out(target);
    // A new file gets the default permissions (owner read and write at least), not the source's,
    // so that a copy from a read-only backup can be decrypted in place.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    out.setPermissions(out.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    bool ok = true;
    for (;;) {
        const qint64 n = in.read(buffer.get(), kCopyChunk);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (out.write(buffer.get(), n) != n) {
            ok = false;
            break;
        }
    }
    ok = out.flush() && ok;
    out.close();
    ok = ok && out.error() == QFileDevice::NoError;
    if (!ok)
        QFile::remove(target);
    return ok;
}

bool copyNamedFile(const QDir &sourceDir, const QDir &targetDir, const QString &name)
{
    return copyFile(sourceDir.absoluteFilePath(name), targetDir.absoluteFilePath(name));
}
