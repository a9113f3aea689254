// SPDX-License-Identifier: Apache-2.0
// Fuzz target: readStatusVersion and the whole loadFromPath of a folder whose files come from the
// input (fuzzsupport.h framing: "Status.plist", "Info.plist", "Manifest.plist", both manifests,
// a pair of the oldest layout, stored files of the manifest layouts), then unlock (key bags asking
// for more than a few PBKDF2 rounds are not unlocked) and whole and single-file decryption.
// Must hold: no crash, leak or hang for any folder; the version is -1 or what "Version" reads as;
// the folder is never changed; nothing is written beside the output folder.
#include "fuzzsupport.h"

#include "backup/detect.h"

extern "C" int VELDRANE_FUZZ_ENTRY(const uint8_t *data, size_t size)
{
    const QMap<QString, QByteArray> files =
        vfuzz::splitNamedFiles(vfuzz::inputBytes(data, size), vfuzz::loadFileNames());
    const QString folder = vfuzz::freshFolder(QStringLiteral("backup"));
    const QString out = vfuzz::freshFolder(QStringLiteral("out"));
    vfuzz::writeNamedFiles(folder, files);
    const int version = readStatusVersion(folder);
    VFUZZ_CHECK(version >= -1);
    if (files.value(QStringLiteral("Status.plist")).isEmpty())
        VFUZZ_CHECK(version == -1);
    vfuzz::loadAndDecrypt(folder, out);
    return 0;
}
