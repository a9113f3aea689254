// SPDX-License-Identifier: Apache-2.0
// "Manifest.mbdb" records in the device's byte layout, and whole backups of that layout with
// their key bag and stored files.
#include "mbdbwriter.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

namespace vtest {

namespace {

// Turns record descriptions into the bytes of a Manifest.mbdb and writes whole backups around
// them. Each record is built from length-prefixed fields and fixed-width big-endian numbers,
// joined behind a six-byte header. For a backup, the key bag is built first, because each
// encrypted item wraps its file key with one of the bag's class keys. The completed copies of the
// records, not the caller's, then go into the manifest and into the returned result.
void appendBigEndian16(QByteArray &out, quint16 value)
{
    uchar bytes[2];
    qToBigEndian(value, bytes);
    out.append(reinterpret_cast<const char *>(bytes), 2);
}

void appendBigEndian32(QByteArray &out, quint32 value)
{
    uchar bytes[4];
    qToBigEndian(value, bytes);
    out.append(reinterpret_cast<const char *>(bytes), 4);
}

void appendBigEndian64(QByteArray &out, quint64 value)
{
    uchar bytes[8];
    qToBigEndian(value, bytes);
    out.append(reinterpret_cast<const char *>(bytes), 8);
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "mbdbwriter: %s\n", what);
    std::abort();
}

} // namespace

QByteArray MbdbRecord::domainBytes() const
{
    return rawNames ? rawDomain : domain.normalized(QString::NormalizationForm_D).toUtf8();
}

QByteArray MbdbRecord::pathBytes() const
{
    return rawNames ? rawPath : path.normalized(QString::NormalizationForm_D).toUtf8();
}

// Hashes the very bytes that the record writes for its names, raw ones included, so the ID stays
// in step with the manifest even for names that are not valid UTF-8.
QString MbdbRecord::fileID() const
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(domainBytes());
    hash.addData(QByteArrayLiteral("-"));
    hash.addData(pathBytes());
    return QString::fromLatin1(hash.result().toHex());
}

QByteArray mbdbField(const QByteArray &bytes, bool zeroLength)
{
    // 0xFFFF as a length marks an empty field, so the longest field that can be written has 65534
    // bytes.
    if (bytes.size() >= 0xFFFF)
        fail("field too long");
    QByteArray out;
    if (bytes.isEmpty()) {
        appendBigEndian16(out, zeroLength ? 0 : 0xFFFF);
        return out;
    }
    appendBigEndian16(out, static_cast<quint16>(bytes.size()));
    out.append(bytes);
    return out;
}

QByteArray mbdbHeader()
{
    // The explicit length keeps the final zero byte; without it the literal would end there and
    // give five bytes.
    return QByteArray("mbdb\x05\x00", 6);
}

QByteArray mbdbRecordBytes(const MbdbRecord &record)
{
    // The property count is stored in a single byte, so 256 would be written as 0 and the
    // properties after it would be read as the next record.
    if (record.properties.size() > 255)
        fail("more than 255 properties");
    const bool zero = record.emptyAsZeroLength;
    QByteArray out;
    out.append(mbdbField(record.domainBytes(), zero));
    out.append(mbdbField(record.pathBytes(), zero));
    out.append(mbdbField(record.target.normalized(QString::NormalizationForm_D).toUtf8(), zero));
    out.append(mbdbField(record.digest, zero));
    out.append(mbdbField(record.encryptionKey, zero));
    // From here to the property count the layout is fixed at 40 bytes. With domain "HomeDomain",
    // path "a" and nothing else set, the five fields take 12 + 3 + 2 + 2 + 2 bytes, so the record
    // has 61.
    appendBigEndian16(out, record.mode);
    appendBigEndian64(out, record.inode);
    appendBigEndian32(out, record.userID);
    appendBigEndian32(out, record.groupID);
    appendBigEndian32(out, record.lastModified);
    appendBigEndian32(out, record.lastAccessed);
    appendBigEndian32(out, record.birth);
    appendBigEndian64(out, static_cast<quint64>(record.size));
    out.append(static_cast<char>(record.protectionClass));
    out.append(static_cast<char>(record.properties.size()));
    for (const MbdbProperty &property : record.properties) {
        out.append(mbdbField(property.name, zero));
        out.append(mbdbField(property.value, zero));
    }
    return out;
}

QByteArray mbdbFile(const QVector<MbdbRecord> &records)
{
    QByteArray out = mbdbHeader();
    for (const MbdbRecord &record : records)
        out.append(mbdbRecordBytes(record));
    return out;
}

namespace {

KeybagSpec backupKeybagSpec(const MbdbBackupSpec &params)
{
    KeybagSpec keybag;
    keybag.password = params.password;
    keybag.iterations = params.iterations;
    keybag.dpIterations = params.dpIterations;
    // Eleven classes as devices write them; class 2 is the Curve25519 class.
    for (quint32 c = 1; c <= 11; ++c) {
        ClassKeySpec classKey;
        classKey.protectionClass = c;
        classKey.keyType = c == 2 ? 1 : 0;
        keybag.classKeys.append(classKey);
    }
    return keybag;
}

} // namespace

WrittenMbdbBackup writeMbdbBackup(const QString &folder, const MbdbBackupSpec &params)
{
    WrittenMbdbBackup written;
    BackupWriter writer(folder);
    written.folder = writer.folder();
    if (params.encrypted)
        written.keybag = buildKeybag(backupKeybagSpec(params));

    for (const MbdbItem &item : params.items) {
        MbdbRecord record = item.record;
        // The size is that of the plain content, taken before encryption: 28 bytes of content are
        // recorded as 28, though padding makes the stored file 32.
        if (!item.keepSize)
            record.size = item.content.size();
        QByteArray stored = item.content;
        if (params.encrypted && item.encrypt) {
            // The class named in the blob also selects the wrapping key. The bag holds classes 1
            // to 11 while a record's default is 0, so an encrypted item must set a class.
            const quint32 keyClass =
                item.blobClass < 0 ? record.protectionClass : static_cast<quint32>(item.blobClass);
            const QByteArray fileKey = randomBytes(32);
            record.encryptionKey =
                fileKeyBlob(keyClass, wrapFileKey(fileKey, written.keybag.classKey(keyClass)));
            stored = aesCbcEncrypt(item.content, fileKey);
        }
        const QString fileID = record.fileID();
        if (item.storeFile)
            writer.writeFile(fileID, stored);
        written.records.append(record);
        written.fileIDs.append(fileID);
        // An empty entry stands in for a file that is not written, which keeps the indexes equal
        // to those of the items.
        written.stored.append(item.storeFile ? stored : QByteArray());
    }

    writer.writeStatus(QStringLiteral("2.4"));
    writer.writeInfo(params.device);
    Plist manifest = BackupWriter::manifest(params.device, params.encrypted);
    if (params.encrypted)
        manifest.setData("BackupKeyBag", written.keybag.blob);
    writer.writeManifest(manifest);
    // Must follow the loop, which fills in the sizes and key blobs.
    writer.writeFile(QStringLiteral("Manifest.mbdb"), mbdbFile(written.records));
    return written;
}

} // namespace vtest
