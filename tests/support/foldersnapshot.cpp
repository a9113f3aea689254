// SPDX-License-Identifier: Apache-2.0
// Folder listings with content digests, compared before and after an operation.
#include "foldersnapshot.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// Walks a folder tree and records one entry per path, reading contents but writing nothing. Two
// such maps are then matched by relative name, with the object that differences is called on as
// the earlier state, so a rename shows as one removal and one addition.
FolderSnapshot FolderSnapshot::take(const QString &folder)
{
    FolderSnapshot snapshot;
    const QDir root(folder);
    // System also lists broken links and special files. Without FollowSymlinks the walk does not
    // enter linked folders.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        Entry entry;
        entry.modified = info.lastModified().toMSecsSinceEpoch();
        struct stat st;
        // lstat reads a link's own mode, not its target's; on failure the mode stays 0.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            entry.mode = static_cast<quint32>(st.st_mode & 07777);
        // Tested first because isDir and isFile follow links, so a link to a folder would
        // otherwise count as "dir".
        if (info.isSymLink()) {
            entry.type = QStringLiteral("link");
            entry.sha256 = info.symLinkTarget().toUtf8();
        } else if (info.isDir()) {
            entry.type = QStringLiteral("dir");
        } else if (info.isFile()) {
            entry.type = QStringLiteral("file");
            entry.size = info.size();
            QFile file(path);
            // A file that cannot be opened keeps an empty digest, leaving its other fields to show
            // a change.
            if (file.open(QIODevice::ReadOnly)) {
                QCryptographicHash hash(QCryptographicHash::Sha256);
                hash.addData(&file);
                entry.sha256 = hash.result();
            }
        } else {
            entry.type = QStringLiteral("other");
        }
        snapshot.entries.insert(root.relativeFilePath(path), entry);
    }
    return snapshot;
}

QString FolderSnapshot::differences(const FolderSnapshot &other) const
{
    QStringList names;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!other.entries.contains(it.key()))
            names << QStringLiteral("removed ") + it.key();
        else if (!(other.entries.value(it.key()) == it.value()))
            names << QStringLiteral("changed ") + it.key();
    }
    // Names in both maps were compared above, so only additions remain.
    for (auto it = other.entries.begin(); it != other.entries.end(); ++it) {
        if (!entries.contains(it.key()))
            names << QStringLiteral("added ") + it.key();
    }
    return names.join(QStringLiteral(", "));
}
