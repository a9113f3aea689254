// SPDX-License-Identifier: Apache-2.0
// The output folder walked by descriptors: openat with O_NOFOLLOW for every folder below the
// output folder, mkdirat for the missing ones and renameat2 (no replace) for the file itself.
#include "outputtree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

bool makePrivateFolders(const QString &folder)
{
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !makePrivateFolders(parent))
        return false;
    if (::mkdir(QFile::encodeName(absolute).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(absolute).isDir();
}

QString placeInto(const QString &root, const QString &relative, const QString &staged, bool overwrite)
{
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QStringLiteral("the name is empty");
    Descriptor dir;
    dir.fd = ::open(QFile::encodeName(root).constData(), kFolderFlags);
    if (dir.fd < 0)
        return QStringLiteral("the output folder cannot be opened");
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray part = QFile::encodeName(parts.at(i));
        int next = ::openat(dir.fd, part.constData(), kFolderFlags | O_NOFOLLOW);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(dir.fd, part.constData(), 0700) != 0 && errno != EEXIST)
                return QStringLiteral("its folder cannot be created");
            next = ::openat(dir.fd, part.constData(), kFolderFlags | O_NOFOLLOW);
        }
        struct stat st;
        if (next >= 0 && (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode))) {
            ::close(next);
            next = -1;
        }
        if (next < 0)
            return QStringLiteral("%1 inside the output folder is a link or a file, not a folder; it is not "
                                  "followed")
                .arg(QStringList(parts.mid(0, i + 1)).join(QLatin1Char('/')));
        ::close(dir.fd);
        dir.fd = next;
    }
    const QByteArray name = QFile::encodeName(parts.last());
    const QString target = QDir(root).absoluteFilePath(relative);
    struct stat st;
    if (::fstatat(dir.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!overwrite)
            return QStringLiteral("%1 already exists; it is left as it is (--overwrite replaces it)").arg(target);
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("%1 already exists and is not a regular file; it is left as it is").arg(target);
    }
    const QByteArray from = QFile::encodeName(staged);
    const int moved = overwrite ? ::renameat(AT_FDCWD, from.constData(), dir.fd, name.constData())
                                : ::renameat2(AT_FDCWD, from.constData(), dir.fd, name.constData(), RENAME_NOREPLACE);
    if (moved != 0) {
        if (errno == EEXIST)
            return QStringLiteral("%1 already exists; it is left as it is (--overwrite replaces it)").arg(target);
        return QStringLiteral("it cannot be moved to %1").arg(target);
    }
    return QString();
}

} // namespace cli
