// SPDX-License-Identifier: Apache-2.0
// A listing of a folder tree (relative names, types, permission bits, sizes, modification times,
// SHA-256 of every file) taken before and after an operation, to prove that the operation left the folder alone.
#ifndef VELDRANE_TESTS_FOLDERSNAPSHOT_H
#define VELDRANE_TESTS_FOLDERSNAPSHOT_H

#include <QMap>
#include <QString>

struct FolderSnapshot {
    struct Entry {
        QString type; // "file", "dir", "link", "other"
        quint32 mode = 0; // permission bits (07777)
        qint64 size = 0;
        qint64 modified = 0;
        QByteArray sha256;
        bool operator==(const Entry &other) const
        {
            return type == other.type && mode == other.mode && size == other.size &&
                   modified == other.modified && sha256 == other.sha256;
        }
    };
    QMap<QString, Entry> entries;

    static FolderSnapshot take(const QString &folder);
    bool operator==(const FolderSnapshot &other) const { return entries == other.entries; }
    bool operator!=(const FolderSnapshot &other) const { return !(*this == other); }
    // The names that differ between the two listings, for a readable failure message.
    QString differences(const FolderSnapshot &other) const;
};

#endif
