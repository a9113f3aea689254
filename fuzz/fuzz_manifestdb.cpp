// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the "Manifest.db" load with a database made from the input, in a backup whose
// "Status.plist" says 3.0. The input is framed (fuzzsupport.h): "Manifest.db", and optionally
// "Manifest.plist" (a plain one by default), its "-wal" and the one stored file; the backup is
// then unlocked (few PBKDF2 rounds only) and decrypted.
// Must hold: SQLite reads any database without crash, hang or leak; nothing is created beside
// the database (no "-wal", "-shm" or journal); the folder is unchanged; output stays in its folder.
#include "fuzzsupport.h"

#include "backupwriter.h"

namespace {

const QStringList &names()
{
    static const QStringList list = {QStringLiteral("Manifest.db"), QStringLiteral("Manifest.plist"),
                                     QStringLiteral("Manifest.db-wal"),
                                     vfuzz::fuzzFileID().left(2) + QLatin1Char('/') + vfuzz::fuzzFileID()};
    return list;
}

} // namespace

extern "C" int VELDRANE_FUZZ_ENTRY(const uint8_t *data, size_t size)
{
    QMap<QString, QByteArray> files = vfuzz::splitNamedFiles(vfuzz::inputBytes(data, size), names());
    if (!files.contains(QStringLiteral("Manifest.db")))
        return 0;
    const QString folder = vfuzz::freshFolder(QStringLiteral("backup"));
    const QString out = vfuzz::freshFolder(QStringLiteral("out"));
    {
        static const QByteArray plainManifest =
            vtest::BackupWriter::manifest(vtest::DeviceInfo(), false).toBinary();
        vtest::BackupWriter writer(folder);
        writer.writeStatus(QStringLiteral("3.0"));
        if (!files.contains(QStringLiteral("Manifest.plist")))
            files.insert(QStringLiteral("Manifest.plist"), plainManifest);
    }
    vfuzz::writeNamedFiles(folder, files);
    vfuzz::loadAndDecrypt(folder, out);
    return 0;
}
