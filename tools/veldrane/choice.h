// SPDX-License-Identifier: Apache-2.0
// Which records a command's --domain, --path and --only take, for records whose names are known
// and for those of the oldest layout whose names are known only once their metadata is decrypted.
#ifndef VELDRANE_TOOL_CHOICE_H
#define VELDRANE_TOOL_CHOICE_H

#include "options.h"

#include <veldrane.h>

#include <QSet>
#include <QString>

namespace cli {

enum class Choice { Taken, Left, Undecided };

// Undecided for a record whose relative path is not known yet (the library says that its list is
// not complete) while the command line chooses by name.
Choice choose(const Options &options, const MobileBackup &backup, const MBFile &record);
// A pattern without any of the characters * ? [ \ names one thing only.
bool isPlainName(const QString &pattern);
// The fileIDs of the records that the library finds by name for every --domain and --path pair
// that are both plain names; the library finds a record whose name is not known yet as well.
QSet<QString> plainNameIds(const Options &options, const MobileBackup &backup);

} // namespace cli

#endif
