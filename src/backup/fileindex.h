// SPDX-License-Identifier: Apache-2.0
// The file vector and lookup map that every layout keeps its records in: the vector owns the
// records in load order, the map finds the last record entered under a lower-case fileID.
#ifndef VELDRANE_FILEINDEX_H
#define VELDRANE_FILEINDEX_H

#include <QHash>
#include <QString>
#include <limits>
#include <vector>

template <typename Record> class FileIndex {
public:
    FileIndex() = default;
    FileIndex(const FileIndex &) = delete;
    FileIndex &operator=(const FileIndex &) = delete;
    ~FileIndex() { clear(); }

    // Appends record (taking ownership) and makes it the one found under its fileID.
    void enter(Record *record)
    {
        files.push_back(record);
        if (index.isEmpty())
            index.reserve(1024);
        index.insert(record->fileID, record);
    }
    // The record under name, compared after lower-casing name; null when there is none.
    Record *find(const QString &name) const { return index.value(name.toLower(), nullptr); }
    int count() const { return static_cast<int>(files.size()); }
    Record *at(int i) const
    {
        return static_cast<unsigned>(i) < static_cast<unsigned>(count()) ? files[static_cast<size_t>(i)]
                                                                          : nullptr;
    }
    const std::vector<Record *> &records() const { return files; }
    // Takes record out of both containers and deletes it.
    void remove(Record *record)
    {
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (*it == record) {
                files.erase(it);
                break;
            }
        }
        auto found = index.find(record->fileID);
        if (found != index.end() && found.value() == record)
            index.erase(found);
        delete record;
    }
    // Keeps only the records for which keep(record) is true, in their order; the others are
    // removed as by remove(). Returns the number removed.
    template <typename Keep> int retain(Keep keep)
    {
        std::vector<Record *> kept;
        kept.reserve(files.size());
        int dropped = 0;
        for (Record *record : files) {
            if (keep(record)) {
                kept.push_back(record);
                continue;
            }
            auto found = index.find(record->fileID);
            if (found != index.end() && found.value() == record)
                index.erase(found);
            delete record;
            ++dropped;
        }
        files.swap(kept);
        return dropped;
    }
    // The sum of all sizes for a progress total: negative sizes count as 0 and the sum saturates
    // at the largest qint64, since sizes come from the backup's own files.
    qint64 totalSize() const
    {
        const qint64 max = std::numeric_limits<qint64>::max();
        qint64 total = 0;
        for (const Record *record : files) {
            if (record->size <= 0)
                continue;
            total = record->size > max - total ? max : total + record->size;
        }
        return total;
    }
    void clear()
    {
        for (Record *record : files)
            delete record;
        files.clear();
        index.clear();
    }

private:
    std::vector<Record *> files;
    // Hashed: only ever looked up by name, never walked in order, and a backup has up to a million
    // names, where an ordered map's string compares dominate the load.
    QHash<QString, Record *> index;
};

#endif
