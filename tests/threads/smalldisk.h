// SPDX-License-Identifier: Apache-2.0
// A small tmpfs mounted at a folder for the length of a test case, so that an output disk runs
// full part way through a run (needs root).
#ifndef VELDRANE_TESTS_SMALLDISK_H
#define VELDRANE_TESTS_SMALLDISK_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

// A tmpfs with the mount options given (for instance "size=6m") at folder, detached when the
// object goes.
struct SmallDisk {
    QByteArray target;
    bool mounted = false;
    bool mount(const QString &folder, const char *options)
    {
        QDir().mkpath(folder);
        target = QFile::encodeName(folder);
        mounted = ::mount("tmpfs", target.constData(), "tmpfs", 0, options) == 0;
        return mounted;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(target.constData(), MNT_DETACH);
    }
};

#endif
