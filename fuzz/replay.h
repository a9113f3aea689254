// SPDX-License-Identifier: Apache-2.0
// Replays files through a fuzz target's entry without libFuzzer: every regular file below the
// given paths, in name order, so that committed corpora and crash inputs run in ordinary builds.
#ifndef VELDRANE_FUZZ_REPLAY_H
#define VELDRANE_FUZZ_REPLAY_H

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <cstdio>

namespace vreplay {

typedef int (*FuzzEntry)(const uint8_t *data, size_t size);

// The regular files at or below path, sorted.
inline QStringList corpusFiles(const QString &path)
{
    QStringList files;
    const QFileInfo info(path);
    if (info.isFile()) {
        files.append(info.filePath());
    } else if (info.isDir()) {
        QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
    }
    files.sort();
    return files;
}

// Runs entry on each file; returns the number of files run, or -1 when one could not be read.
inline int replay(const QStringList &files, FuzzEntry entry)
{
    int count = 0;
    for (const QString &name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(name));
            return -1;
        }
        const QByteArray bytes = file.readAll();
        entry(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
        ++count;
    }
    return count;
}

} // namespace vreplay

#endif
