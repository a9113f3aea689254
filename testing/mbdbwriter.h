// SPDX-License-Identifier: Apache-2.0
// Writes "Manifest.mbdb" files from record descriptions, and whole Manifest.mbdb backups (plain
// or encrypted with a real key bag) with their stored files flat under their fileID.
// It uses Qt and OpenSSL (through keys.h) directly and none of the library's code.
#ifndef VELDRANE_TESTING_MBDBWRITER_H
#define VELDRANE_TESTING_MBDBWRITER_H

#include "backupwriter.h"
#include "keys.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace vtest {

struct MbdbProperty {
    QByteArray name;
    QByteArray value;
};

// One record of "Manifest.mbdb" as it is written.
struct MbdbRecord {
    QString domain = QStringLiteral("HomeDomain");
    QString path;
    QString target;
    // When set, written byte for byte in place of the decomposed UTF-8 of domain or path (for
    // names that are not canonical or not UTF-8 at all).
    bool rawNames = false;
    QByteArray rawDomain;
    QByteArray rawPath;
    QByteArray digest;
    QByteArray encryptionKey; // a key blob; empty for plain content
    quint16 mode = 0100644;
    quint64 inode = 1;
    quint32 userID = 501;
    quint32 groupID = 501;
    // Unix seconds, as devices store them; the default is a real iOS 10 record's LastModified.
    quint32 lastModified = 1479020043;
    quint32 lastAccessed = 1479020043;
    quint32 birth = 1479019000;
    qint64 size = 0;
    quint8 protectionClass = 0;
    QVector<MbdbProperty> properties;
    // Empty strings are written with the length 0xFFFF, as devices do, or with the length 0.
    bool emptyAsZeroLength = false;

    // The bytes written for domain and path.
    QByteArray domainBytes() const;
    QByteArray pathBytes() const;
    // SHA-1 of domainBytes(), "-", pathBytes() in lower-case hexadecimal: the stored file's name.
    QString fileID() const;
};

// A length-prefixed field; empty bytes as 0xFFFF, or as 0 with zeroLength.
QByteArray mbdbField(const QByteArray &bytes, bool zeroLength = false);
// "mbdb" 05 00.
QByteArray mbdbHeader();
QByteArray mbdbRecordBytes(const MbdbRecord &record);
// The header followed by every record.
QByteArray mbdbFile(const QVector<MbdbRecord> &records);

// One item of a written backup.
struct MbdbItem {
    MbdbRecord record;
    QByteArray content; // plain content; record.size is set from its length unless keepSize
    bool keepSize = false;
    bool encrypt = true;   // in an encrypted backup: store encrypted with a key blob
    int blobClass = -1;    // class written in the key blob; -1: the record's protectionClass
    bool storeFile = true; // write the stored file at all
};

struct MbdbBackupSpec {
    bool encrypted = true;
    QString password = QStringLiteral("correct horse");
    quint32 iterations = 10;
    quint32 dpIterations = 10;
    DeviceInfo device;
    QVector<MbdbItem> items;
};

struct WrittenMbdbBackup {
    QString folder;
    BuiltKeybag keybag;          // empty blob for a plain backup
    QVector<MbdbRecord> records; // as written, key blobs filled in
    QStringList fileIDs;         // per item
    QVector<QByteArray> stored;  // per item: the stored file's bytes (empty when not stored)
};

// Writes "Status.plist" (Version "2.4"), "Info.plist", "Manifest.plist" (with "BackupKeyBag"
// holding class keys 1 to 11 when encrypted), "Manifest.mbdb" and the stored files, encrypted
// with a fresh file key each (AES-256-CBC, PKCS#7, zero IV). Aborts when anything fails.
WrittenMbdbBackup writeMbdbBackup(const QString &folder, const MbdbBackupSpec &params);

} // namespace vtest

#endif
