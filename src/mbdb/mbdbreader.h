// SPDX-License-Identifier: Apache-2.0
// The reader of "Manifest.mbdb": length-prefixed strings, the 40-byte fixed block and the
// properties of each record, streamed from an open device into a backup's file index.
#ifndef VELDRANE_MBDBREADER_H
#define VELDRANE_MBDBREADER_H

#include "backup/fileindex.h"
#include "mbdb/mbfile24.h"

#include <QByteArray>
#include <QString>

class Logger;
class QDataStream;
class QIODevice;

// Reads records from the device's position to its end and enters each into files. False at the
// first record that is cut short (logged); the records read before it stay in files. False too,
// with nothing entered, when the list holds more than MobileBackup::maxRecords records ("file
// list longer than %d records"): a device large enough for that many records is counted first,
// without keeping anything.
bool readMbdbRecords(QIODevice *device, FileIndex<MBFile24> &files, Logger *logger);

// The number of whole records from the device's position on, counting stops at limit + 1. The
// position is left where the count stopped.
qint64 countMbdbRecords(QIODevice *device, qint64 limit);

// The smallest record: five empty strings (two length bytes each) and the 40-byte fixed block.
constexpr qint64 kMinMbdbRecordSize = 5 * 2 + 40;

// A 16-bit big-endian length N, then N bytes; N = 0xFFFF and N = 0 both mean empty. Length
// bytes beyond the end read as 0. False when fewer than N bytes follow; the output is then
// unchanged.
bool readMbdbBytes(QDataStream &stream, QByteArray &bytes);
// readMbdbBytes decoded as UTF-8 up to the first zero byte and composed (NFC).
bool readMbdbString(QDataStream &stream, QString &text);
// The text that a stored string's bytes stand for, as readMbdbString gives it.
QString decodeMbdbText(const QByteArray &bytes);

// The fixed block: mode, times, size, protection class and the property count (0..255).
bool readRecordInfo(QDataStream &stream, MBFile24 &record, int &count, Logger *logger);
// count name/value entries appended to record.properties.
bool readProperties(QDataStream &stream, MBFile24 &record, int count, Logger *logger);

// The stored name of a record: SHA-1 of the domain bytes, "-" and the path bytes exactly as the
// file holds them, in lower-case hexadecimal.
QString mbdbFileID(const QByteArray &domainBytes, const QByteArray &pathBytes);

#endif
