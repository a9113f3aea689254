// SPDX-License-Identifier: Apache-2.0
// Key files of `veldrane key` and --key-file: the keys an unlock derived, saved so that later runs
// skip the password's PBKDF2 rounds. A key file is as secret as the password.
#ifndef VELDRANE_TOOL_KEYFILE_H
#define VELDRANE_TOOL_KEYFILE_H

#include <QByteArray>
#include <QString>

namespace cli {

// The text of a key file, one "name: value" line each after the first:
//   veldrane key file 1
//   backup: <the backup's identifier>
//   layout: <formatName()>
//   key: <MobileBackup::derivedKey() in base64; it carries the digest that ties it to the key bag>
struct KeyFile {
    QString identifier;
    QString layout;
    QByteArray key;
    ~KeyFile();
};

// Creates path owner-only from the start (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600): an existing
// file or link is never replaced. A file that cannot be written whole is removed. Returns the
// reason of a failure, or an empty string.
QString writeKeyFile(const QString &path, const KeyFile &keyFile);
// Reads and parses path; returns the reason of a failure, or an empty string. warning is set when
// group or others may read the file.
QString readKeyFile(const QString &path, KeyFile &keyFile, QString &warning);
// Overwrites the bytes of a key that is no longer needed.
void wipeKeyBytes(QByteArray &bytes);

} // namespace cli

#endif
