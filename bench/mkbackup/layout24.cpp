// SPDX-License-Identifier: Apache-2.0
// The Manifest.mbdb layout: records appended to "Manifest.mbdb" one by one as their stored files
// are written flat in the folder, each under a fresh file key.
#include "content.h"
#include "layouts.h"

#include "backupwriter.h"
#include "mbdbwriter.h"

#include <QFile>

namespace mkbackup {

// Makes one pass over the plan and appends each record to an open manifest. A file's encrypted
// content is written before its record, because the digest that the content writer returns is a
// field of that record. One key bag wraps the key of every file and is itself stored in the
// property list at the end, so the wrapped keys and the bag belong together.
void writeLayout24(const Target &target, const QVector<PlannedRecord> &plan)
{
    vtest::BackupWriter writer(target.folder);
    const vtest::BuiltKeybag keybag = deviceKeybag(target);
    QFile manifestDb(writer.path(QStringLiteral("Manifest.mbdb")));
    if (!manifestDb.open(QIODevice::WriteOnly | QIODevice::Truncate))
        die("cannot create Manifest.mbdb");
    const QByteArray header = vtest::mbdbHeader();
    if (manifestDb.write(header) != header.size())
        die("cannot write Manifest.mbdb");

    quint64 index = 0;
    for (const PlannedRecord &planned : plan) {
        ++index;
        vtest::MbdbRecord record;
        record.domain = planned.domain;
        record.path = planned.path;
        record.inode = 1000 + index;
        // Times repeat after 100,000 records: record 1 gets 400000001, record 100000 gets
        // 400000000 and record 100001 gets 400000001 again.
        record.lastModified = 400000000 + static_cast<quint32>(index % 100000);
        record.lastAccessed = record.lastModified;
        record.birth = record.lastModified - 1000;
        record.protectionClass = static_cast<quint8>(planned.protectionClass);
        switch (planned.kind) {
        case Kind::Folder:
            record.mode = 040755;
            break;
        case Kind::Link:
            record.mode = 0120755;
            record.target = planned.target;
            break;
        case Kind::File: {
            record.mode = 0100644;
            record.size = planned.size;
            QByteArray fileKey;
            // Done for empty files too, so a record of size 0 still carries a wrapped key. The
            // plain key comes back in fileKey for the content below.
            record.encryptionKey = newFileKeyBlob(keybag, planned.protectionClass, fileKey);
            // Records of size 0 have no stored file.
            if (planned.size > 0) {
                record.digest = writeEncryptedContent(writer.path(record.fileID()), QByteArray(),
                                                      planned.size, target.seed + index, fileKey);
                listStored(target, record.fileID());
            }
            if (planned.withProperty)
                record.properties.append({QByteArray("com.apple.assetsd.UUID"), vtest::randomBytes(16)});
            break;
        }
        }
        const QByteArray bytes = vtest::mbdbRecordBytes(record);
        if (manifestDb.write(bytes) != bytes.size())
            die("cannot write Manifest.mbdb");
    }
    // A write may only have filled QFile's buffer, so a full disk can show up first here. close()
    // returns no result to check.
    if (!manifestDb.flush())
        die("cannot write Manifest.mbdb");
    manifestDb.close();

    const vtest::DeviceInfo device;
    writer.writeStatus(QStringLiteral("2.4"));
    writer.writeInfo(device);
    vtest::Plist manifest = vtest::BackupWriter::manifest(device, true);
    manifest.setData("BackupKeyBag", keybag.blob);
    writer.writeManifest(manifest);
}

} // namespace mkbackup
