// SPDX-License-Identifier: Apache-2.0
// Writes iOS 3 backups (".mdinfo"/".mddata" pairs, "Manifest.plist" with "AuthData" and "Data",
// "Status.plist" without "Version") with Qt, libplist and OpenSSL, none of the library's code.
#ifndef VELDRANE_TESTING_LEGACYWRITER_H
#define VELDRANE_TESTING_LEGACYWRITER_H

#include "backupwriter.h"
#include "keys.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace vtest {

struct LegacyFile {
    QString domain = QStringLiteral("HomeDomain");
    QString path;
    QByteArray content;
    // -1 follows the backup's "IsEncrypted"; 0 plain; 1 encrypted.
    int encrypted = -1;
    quint16 mode = 0100644;
    // A property-list date (seconds since 2001-01-01 UTC), as the oldest layout stores it.
    qint32 modified = 284000000;
    // Stored name stem; empty means SHA-1 of "domain-path" (decomposed UTF-8) in hexadecimal.
    QString stem;
    bool upperCaseStem = false;     // the stem written in upper case
    bool xmlMdinfo = false;         // ".mdinfo" as XML instead of binary
    bool upperCaseFilesKey = false; // its "Files" key in upper case
    bool withFileLength = true;     // "FileLength" in its "Files" entry
    bool inFiles = true;            // an entry in "Files" at all
};

struct LegacyOptions {
    bool encrypted = true;
    QString password = QStringLiteral("legacy pass");
    QByteArray backupKey; // random 32 bytes when empty
    DeviceInfo device;
    bool writeInfo = true;
    QString deviceId = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    QVector<LegacyFile> files;
};

// What was written, for assertions.
struct LegacyWritten {
    QByteArray backupKey;
    QByteArray authData;
    struct File {
        QString stem;             // as stored
        QString fileID;           // lower case, up to the first dot
        QByteArray plainMetadata; // binary {"Domain","Path","Greylist","Version"}
        QByteArray mdinfo;        // the stored ".mdinfo" bytes
        QByteArray mddata;        // the stored ".mddata" bytes
        bool encrypted = false;
    };
    QVector<File> files;
};

// The stored stem of a file as SHA-1 of "domain-path", decomposed UTF-8, lower-case hexadecimal.
QString legacyStem(const QString &domain, const QString &path);
// The oldest layout's content format around plain that is already whole blocks and carries no
// pad of its own, for fixtures with a pad value out of range.
QByteArray legacyEncryptUnpadded(const QByteArray &plainBlocks, const QByteArray &backupKey,
                                 const QByteArray &fileKey, const QByteArray &iv = QByteArray());

// Writes the whole backup into folder (created when missing).
LegacyWritten writeLegacyBackup(const QString &folder, const LegacyOptions &opts);

} // namespace vtest

#endif
