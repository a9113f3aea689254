// SPDX-License-Identifier: Apache-2.0
// The --hashes FILE list: one line per file written or already there, with its SHA-256, its size
// and its output path, for the records of people who must show what they took from a backup.
#ifndef VELDRANE_TOOL_HASHES_H
#define VELDRANE_TOOL_HASHES_H

#include <QString>

#include <cstdio>

namespace cli {

class HashList {
public:
    HashList() = default;
    HashList(const HashList &) = delete;
    HashList &operator=(const HashList &) = delete;
    ~HashList();

    // Creates path (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0644): an existing file or link is never
    // replaced. Returns the reason of a failure, or an empty string.
    QString create(const QString &path);
    bool isOpen() const { return file != nullptr; }
    // Hashes the file at path and writes "<sha-256 hex>  <size>  <path>" with control characters
    // and backslashes of the path escaped (\n, \t, \\, \xHH). False when the file cannot be
    // read or the line cannot be written; reason says which.
    bool add(const QString &path, QString &reason);
    // Flushes and closes; false when the list could not be written whole.
    bool close(QString &reason);

private:
    std::FILE *file = nullptr;
    QString name;
};

// A path as the text outputs show it: control characters and backslashes escaped.
QString escapedPath(const QString &path);

} // namespace cli

#endif
