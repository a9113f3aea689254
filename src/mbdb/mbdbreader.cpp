// SPDX-License-Identifier: Apache-2.0
// Streaming reader of "Manifest.mbdb" records. The device is read through QDataStream (the file
// is buffered by QFile), one record at a time, so the list is never held in memory whole.
#include "mbdb/mbdbreader.h"

#include "veldrane.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <memory>

namespace {

constexpr int kFixedBlockSize = 40;
constexpr quint16 kEmptyLength = 0xFFFF;

// Reads exactly size bytes into buffer; true only when all of them came.
bool readExact(QDataStream &stream, char *buffer, int size)
{
    return size == 0 || stream.readRawData(buffer, size) == size;
}

// The two length bytes; a byte beyond the end of the device reads as 0, so a record cut before a
// field reads that field, and every field after it, as empty until a fixed-size read fails.
quint16 readLength(QDataStream &stream)
{
    uchar bytes[2] = {0, 0};
    stream.readRawData(reinterpret_cast<char *>(bytes), 2);
    return qFromBigEndian<quint16>(bytes);
}

} // namespace

bool readMbdbBytes(QDataStream &stream, QByteArray &bytes)
{
    const quint16 length = readLength(stream);
    if (length == kEmptyLength || length == 0) {
        bytes.clear();
        return true;
    }
    QByteArray read(length, Qt::Uninitialized);
    if (!readExact(stream, read.data(), length))
        return false;
    bytes = read;
    return true;
}

QString decodeMbdbText(const QByteArray &bytes)
{
    const int end = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(bytes.constData(), end < 0 ? bytes.size() : end);
    return text.normalized(QString::NormalizationForm_C);
}

bool readMbdbString(QDataStream &stream, QString &text)
{
    QByteArray bytes;
    if (!readMbdbBytes(stream, bytes))
        return false;
    text = decodeMbdbText(bytes);
    return true;
}

bool readRecordInfo(QDataStream &stream, MBFile24 &record, int &count, Logger *logger)
{
    uchar block[kFixedBlockSize];
    if (!readExact(stream, reinterpret_cast<char *>(block), kFixedBlockSize)) {
        logger->log("read metadata fail");
        return false;
    }
    // Inode (offset 2), user (10), group (14) and last access (22) are not kept.
    record.mode = qFromBigEndian<quint16>(block);
    record.lastModified = qFromBigEndian<quint32>(block + 18);
    record.birth = qFromBigEndian<quint32>(block + 26);
    record.size = qFromBigEndian<qint64>(block + 30);
    record.protectionClass = static_cast<qint8>(block[38]);
    // One unsigned byte: records with more than 127 properties exist, and reading the count as
    // signed would take their properties for the next record.
    count = block[39];
    return true;
}

bool readProperties(QDataStream &stream, MBFile24 &record, int count, Logger *logger)
{
    record.properties.reserve(record.properties.size() + count);
    for (int i = 0; i < count; ++i) {
        MBProperty property;
        if (!readMbdbString(stream, property.name)) {
            logger->log("read attr name fail");
            return false;
        }
        if (!readMbdbBytes(stream, property.value)) {
            logger->log("read attr value fail");
            return false;
        }
        record.properties.append(property);
    }
    return true;
}

QString mbdbFileID(const QByteArray &domainBytes, const QByteArray &pathBytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(domainBytes);
    hash.addData(QByteArrayLiteral("-"));
    hash.addData(pathBytes);
    return QString::fromLatin1(hash.result().toHex());
}

namespace {

// Reads one whole record; logs the first field that is cut short.
bool readRecord(QDataStream &stream, MBFile24 &record, Logger *logger)
{
    // The stored name is the hash of the bytes the device wrote, which need not be canonical
    // UTF-8; hashing the decoded text would miss the stored file of such a record.
    QByteArray domainBytes;
    QByteArray pathBytes;
    if (!readMbdbBytes(stream, domainBytes)) {
        logger->log("read domain fail");
        return false;
    }
    if (!readMbdbBytes(stream, pathBytes)) {
        logger->log("read path fail");
        return false;
    }
    if (!readMbdbString(stream, record.target)) {
        logger->log("read target fail");
        return false;
    }
    if (!readMbdbBytes(stream, record.digest)) {
        logger->log("read digest fail");
        return false;
    }
    if (!readMbdbBytes(stream, record.encryptionKey)) {
        logger->log("read encrypt key fail");
        return false;
    }
    int count = 0;
    if (!readRecordInfo(stream, record, count, logger) || !readProperties(stream, record, count, logger))
        return false;
    record.domain = decodeMbdbText(domainBytes);
    record.relativePath = decodeMbdbText(pathBytes);
    record.fileID = mbdbFileID(domainBytes, pathBytes);
    return true;
}

} // namespace

namespace {

// Reads a device forward through a buffer of its own, for the record count.
class ByteScanner {
public:
    explicit ByteScanner(QIODevice *device) : device(device), buffer(1 << 20, Qt::Uninitialized) {}
    // Moves past n bytes; false when the device ends first.
    bool skip(qint64 n)
    {
        while (n > 0) {
            if (!fill())
                return false;
            const qint64 step = qMin(n, available());
            pos += int(step);
            n -= step;
        }
        return true;
    }
    // The next byte; false at the end of the device.
    bool byte(uchar &value)
    {
        if (!fill())
            return false;
        value = uchar(buffer.at(pos++));
        return true;
    }

private:
    qint64 available() const { return end - pos; }
    bool fill()
    {
        if (available() > 0)
            return true;
        const qint64 n = device->read(buffer.data(), buffer.size());
        pos = 0;
        end = n > 0 ? int(n) : 0;
        return end > 0;
    }

    QIODevice *device;
    QByteArray buffer;
    int pos = 0;
    int end = 0;
};

bool skipString(ByteScanner &scanner)
{
    uchar high = 0, low = 0;
    if (!scanner.byte(high) || !scanner.byte(low))
        return false;
    const int length = (high << 8) | low;
    return length == kEmptyLength || scanner.skip(length);
}

} // namespace

qint64 countMbdbRecords(QIODevice *device, qint64 limit)
{
    ByteScanner scanner(device);
    qint64 count = 0;
    while (count <= limit) {
        bool whole = true;
        for (int i = 0; i < 5 && whole; ++i)
            whole = skipString(scanner);
        uchar properties = 0;
        whole = whole && scanner.skip(kFixedBlockSize - 1) && scanner.byte(properties);
        for (int i = 0; i < 2 * properties && whole; ++i)
            whole = skipString(scanner);
        if (!whole)
            break;
        ++count;
    }
    return count;
}

bool readMbdbRecords(QIODevice *device, FileIndex<MBFile24> &files, Logger *logger)
{
    const qint64 limit = MobileBackup::maxRecords;
    const qint64 start = device->pos();
    // Below this size the list cannot hold more records than the limit.
    if (device->size() - start > (limit + 1) * kMinMbdbRecordSize - 1) {
        const qint64 count = countMbdbRecords(device, limit);
        if (count > limit || !device->seek(start)) {
            logger->log("file list longer than %d records", MobileBackup::maxRecords);
            return false;
        }
    }
    QDataStream stream(device);
    stream.setByteOrder(QDataStream::BigEndian);
    qint64 count = 0;
    while (!stream.atEnd()) {
        if (++count > limit) {
            logger->log("file list longer than %d records", MobileBackup::maxRecords);
            return false;
        }
        std::unique_ptr<MBFile24> record(new MBFile24);
        if (!readRecord(stream, *record, logger))
            return false;
        files.enter(record.release());
    }
    return true;
}
