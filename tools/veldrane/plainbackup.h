// Turns a decrypted copy into a backup that reads as unencrypted: the file list without wrapped
// per-file keys, "Manifest.plist" without its key material and with "IsEncrypted" false, and in
// the oldest layout each ".mdinfo" likewise.
#ifndef VELDRANE_TOOL_PLAINBACKUP_H
#define VELDRANE_TOOL_PLAINBACKUP_H

#include "records.h"

#include <QString>
#include <QStringList>

namespace cli {

struct PlainRewrite {
    QStringList problems; // one line each
    bool damaged = false; // the output's file list could not be read as one
};

// Rewrites, in place and each file whole or not at all, the output's file list ("Manifest.mbdb"
// or "Manifest.db"), then outFolder/"Manifest.plist" and the named ".mdinfo" files (relative to
// outFolder). When the file list cannot be rewritten nothing else is touched: a copy that says
// "unencrypted" while its records still carry keys would not open.
PlainRewrite rewriteAsPlainBackup(const QString &outFolder, Layout layout, const QStringList &mdinfoNames);

} // namespace cli

#endif
