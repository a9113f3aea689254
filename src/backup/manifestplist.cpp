// SPDX-License-Identifier: Apache-2.0
// Reading "Manifest.plist" with the messages of each way it can fail.
#include "backup/manifestplist.h"

#include "backup/fileutil.h"
#include "veldrane.h"

PlistPtr readManifestPlist(const QDir &dir, Logger *logger)
{
    if (!dir.exists(QStringLiteral("Manifest.plist"))) {
        logger->log("Manifest.plist not exists");
        return nullptr;
    }
    const QByteArray bytes = readFile(dir.absoluteFilePath(QStringLiteral("Manifest.plist")));
    if (bytes.isEmpty()) {
        logger->log("Manifest.plist read fail");
        return nullptr;
    }
    PlistPtr root = parsePlist(bytes);
    if (!root)
        logger->log("Manifest.plist parse fail");
    return root;
}
