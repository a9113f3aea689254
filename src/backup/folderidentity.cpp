// SPDX-License-Identifier: Apache-2.0
// Folder identity by the file system: stat (device, inode) on POSIX, the volume serial number and
// file index of an opened handle on Windows, and a case- and normalisation-blind comparison of
// resolved paths on the folder's own device.
#include "backup/folderidentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <climits>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
};

// The identity of what path names, following links; false when it does not exist.
bool identityOf(const QString &path, Identity &id)
{
#ifdef _WIN32
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    // FILE_FLAG_BACKUP_SEMANTICS opens folders; without FILE_FLAG_OPEN_REPARSE_POINT the handle
    // is that of the folder a junction or link leads to.
    HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!ok)
        return false;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
#else
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0)
        return false;
    id.device = static_cast<quint64>(st.st_dev);
    id.inode = static_cast<quint64>(st.st_ino);
    return true;
#endif
}

// The path as the kernel resolves it: the deepest existing ancestor with its links resolved,
// then the rest as written.
QString kernelPath(const QString &absolute)
{
    QString probe = absolute;
    QStringList rest;
    for (;;) {
        const QString canonical = QFileInfo(probe).canonicalFilePath();
        if (!canonical.isEmpty()) {
            QString resolved = canonical;
            for (const QString &part : rest)
                resolved += QLatin1Char('/') + part;
            return QDir::cleanPath(resolved);
        }
        const int slash = probe.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QDir::cleanPath(absolute);
        rest.prepend(probe.mid(slash + 1));
        probe = probe.left(slash);
    }
}

// The path and its ancestors, deepest first.
QStringList chainOf(const QString &cleanAbsolute)
{
    QStringList chain;
    QString probe = cleanAbsolute;
    for (;;) {
        chain.append(probe);
        const QString parent = QFileInfo(probe).path();
        if (parent == probe || parent.isEmpty())
            break;
        probe = parent;
    }
    return chain;
}

// One spelling of all the spellings that a case-insensitive, normalising file system takes for
// the same name.
QString folded(const QString &path)
{
    return path.normalized(QString::NormalizationForm_C)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C);
}

} // namespace

FolderIdentity FolderIdentity::of(const QString &folder)
{
    FolderIdentity made;
    made.absolutePath = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    made.resolvedPath = kernelPath(made.absolutePath);
    Identity id;
    if (identityOf(made.absolutePath, id)) {
        made.valid = true;
        made.device = id.device;
        made.inode = id.inode;
    }
    return made;
}

Placement placementOf(const QString &path, const FolderIdentity &folder)
{
    if (path.isEmpty())
        return Placement::Outside;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString names[] = {folded(folder.absolutePath), folded(folder.resolvedPath)};
    // The text with "." and ".." taken away, and the kernel's reading, where a ".." after a link
    // leaves the link's target.
    const QString readings[] = {QDir::cleanPath(absolute), kernelPath(absolute)};
    bool inside = false;
    for (const QString &reading : readings) {
        const QStringList chain = chainOf(reading);
        for (int i = 0; i < chain.size(); ++i) {
            Identity id;
            if (!identityOf(chain.at(i), id))
                continue;
            bool same = folder.valid && id.device == folder.device && id.inode == folder.inode;
            if (!same && folder.valid && id.device == folder.device) {
                const QString name = folded(chain.at(i));
                same = name == names[0] || name == names[1];
            }
            if (!same)
                continue;
            if (i == 0)
                return Placement::Same;
            inside = true;
            break;
        }
    }
    return inside ? Placement::Inside : Placement::Outside;
}
