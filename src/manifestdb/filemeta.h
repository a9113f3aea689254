// SPDX-License-Identifier: Apache-2.0
// Reading the NSKeyedArchiver archive of a Manifest.db row ("file" column) into its record: times,
// mode, size, protection class, path, link target and wrapped file key.
#ifndef VELDRANE_FILEMETA_H
#define VELDRANE_FILEMETA_H

#include "manifestdb/mbfile30.h"

#include <QByteArray>
#include <QString>
#include <plist/plist.h>

class Logger;

// Sets the archive fields of record from blob. On false the record is unchanged and one line
// has been logged: "Fail to parse file meta: %s", "Meta format invalid: %s %d", "no top obj",
// "no obj table" or "invalid root obj: %d".
bool parseFileMeta(MBFile30 &record, const QByteArray &blob, Logger *logger);
// The string object that the UID entry key of object selects in objects; empty when the UID is 0,
// out of range or selects something else.
QString archivedString(plist_t objects, plist_t object, const char *key);
// The bytes that the UID entry key of object selects in objects: the "NS.data" of a dictionary
// (NSMutableData) or a plain data item; empty otherwise.
QByteArray archivedData(plist_t objects, plist_t object, const char *key);

#endif
