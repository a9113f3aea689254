// Turns a decrypted copy into a backup that reads as unencrypted: "Manifest.plist" without its
// key material and with "IsEncrypted" false, and in the oldest layout each ".mdinfo" likewise.
#ifndef VELDRANE_TOOL_PLAINBACKUP_H
#define VELDRANE_TOOL_PLAINBACKUP_H

#include <QString>
#include <QStringList>

namespace cli {

// Rewrites outFolder/"Manifest.plist" and the named ".mdinfo" files (relative to outFolder) in
// place, each replaced whole or not at all. Returns the problems, one line each.
QStringList rewriteAsPlainBackup(const QString &outFolder, const QStringList &mdinfoNames);

} // namespace cli

#endif
