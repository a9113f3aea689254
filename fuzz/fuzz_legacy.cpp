// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the oldest layout's encrypted content format (decryptLegacyContent) and its
// ".mdinfo"/".mddata" pairs with the "Data" of "Manifest.plist", loaded, unlocked and decrypted.
// The first byte picks the part: even bytes decrypt the rest in memory; odd bytes split the rest
// into the pair files and "Data" (fuzzsupport.h framing) of a backup with a known password.
// Must hold: no crash, leak or hang; a decryption succeeds only with a whole header and a pad
// of 0 to 16; the backup folder is never changed; nothing is written outside the output folder.
#include "fuzzsupport.h"

#include "legacy/legacycontent.h"

#include "backupwriter.h"
#include "keys.h"

#include <QBuffer>

namespace {

const QString kPassword = QStringLiteral("legacy pass");
const QStringList kNames = {QStringLiteral("0123456789abcdef0123456789abcdef01234567.mdinfo"),
                            QStringLiteral("0123456789abcdef0123456789abcdef01234567.mddata"),
                            QStringLiteral("Data"), QStringLiteral("ABCDEF.mdinfo"),
                            QStringLiteral("ABCDEF.mddata")};

const QByteArray &backupKey()
{
    static const QByteArray key(32, '\x5a');
    return key;
}

void decryptInMemory(const QByteArray &input)
{
    QByteArray bytes = input;
    QBuffer device(&bytes);
    VFUZZ_CHECK(device.open(QIODevice::ReadWrite));
    int pad = 0;
    if (decryptLegacyContent(&device, backupKey(), pad)) {
        VFUZZ_CHECK(input.size() >= kLegacyHeaderSize);
        VFUZZ_CHECK(pad >= 0 && pad <= 16);
        VFUZZ_CHECK((input.size() - kLegacyHeaderSize) % 16 == 0);
    }
}

void loadPair(const QByteArray &input)
{
    static const QByteArray authData = vtest::legacyAuthData(kPassword, backupKey());
    QMap<QString, QByteArray> files = vfuzz::splitNamedFiles(input, kNames);
    const QString folder = vfuzz::freshFolder(QStringLiteral("backup"));
    const QString out = vfuzz::freshFolder(QStringLiteral("out"));
    {
        vtest::BackupWriter writer(folder);
        writer.writeStatus(QString());
        vtest::Plist manifest = vtest::BackupWriter::manifest(vtest::DeviceInfo(), true);
        manifest.setData("AuthData", authData);
        if (files.contains(QStringLiteral("Data")))
            manifest.setData("Data", files.take(QStringLiteral("Data")));
        writer.writeManifest(manifest);
    }
    vfuzz::writeNamedFiles(folder, files);
    const auto before = vfuzz::listTree(folder);

    vfuzz::FormattingLogger log;
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(folder, log.logger));
    VFUZZ_CHECK(backup);
    for (int i = 0; i < backup->fileCount(); ++i)
        VFUZZ_CHECK(backup->fileAt(i) != nullptr);
    VFUZZ_CHECK(backup->fileAt(backup->fileCount()) == nullptr);
    VFUZZ_CHECK(backup->unlock(kPassword));
    vfuzz::CountingProgress progress;
    backup->decryptTo(out, &progress);
    if (backup->fileCount() > 0) {
        QString written;
        backup->decryptFile(backup->fileAt(0)->fileID, out, written);
    }
    backup.reset();

    VFUZZ_CHECK(vfuzz::listTree(folder) == before);
    const QStringList top =
        QDir(vfuzz::scratchRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    VFUZZ_CHECK(top == (QStringList{QStringLiteral("backup"), QStringLiteral("out")}));
}

} // namespace

extern "C" int VELDRANE_FUZZ_ENTRY(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest = vfuzz::inputBytes(data + 1, size - 1);
    if ((data[0] & 1) == 0)
        decryptInMemory(rest);
    else
        loadPair(rest);
    return 0;
}
