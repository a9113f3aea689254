// SPDX-License-Identifier: Apache-2.0
// iOS 10.0 backups: a plain database whose archives are encrypted with a key from the password and
// the "salt" property, decrypted at unlock; records that stay unreadable are dropped or refused.
#include "backup30fixture.h"

#include "manifestdb/mbfile30.h"

#include <QFileInfo>

using vtest::Backup30Spec;
using vtest::BackupFile;

namespace {

// Takes backups whose file list is readable at once but whose per-file archives are not, and
// follows them through load, unlock and decryption. Tests start from metaSpec(), change the spec
// where needed, let write() put it on disk and open it through load() or the facade. The log is
// cleared between steps where a check must see just the latest messages. kSalt goes both into the
// stored property and into a key derived by hand here.
const QByteArray kSalt("0123456789abcdefghij");

Backup30Spec metaSpec()
{
    Backup30Spec params;
    params.encryptDatabase = false;
    params.encryptMeta = true;
    params.metaSalt = kSalt;
    params.files = sampleFiles();
    return params;
}

// The bytes 0, 1, 2 up to 15 as the CBC start vector. It has to equal the one used at unlock: in
// CBC a different vector garbles the first 16 plain bytes, which is enough to make an archive
// unreadable.
QByteArray ivZeroToFifteen()
{
    QByteArray iv(16, '\0');
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<char>(i);
    return iv;
}

TEST_F(Backup30Test, EncryptedArchivesAreReadAtUnlock)
{
    const Backup30Spec params = metaSpec();
    const vtest::Backup30 written = write(params);
    const FolderSnapshot before = FolderSnapshot::take(backupFolder());
    auto backup = load();
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->fileCount(), params.files.size());
    for (int i = 0; i < backup->fileCount(); ++i) {
        const auto *record = static_cast<const MBFile30 *>(backup->fileAt(i));
        EXPECT_TRUE(record->metadataEncrypted);
        // Size and key come from the archive, so they stay at their empty values until unlock()
        // has read it.
        EXPECT_EQ(record->size, 0);
        EXPECT_TRUE(record->encryptionKey.isEmpty());
    }
    ASSERT_TRUE(backup->unlock(params.password));
    EXPECT_TRUE(messages().isEmpty()) << capture.joined().toStdString();
    ASSERT_EQ(backup->fileCount(), params.files.size());
    for (int i = 0; i < backup->fileCount(); ++i) {
        const auto *record = static_cast<const MBFile30 *>(backup->fileAt(i));
        EXPECT_FALSE(record->metadataEncrypted);
        EXPECT_EQ(record->size, params.files[i].content.size());
        EXPECT_EQ(record->encryptionKey.size(), 44);
        EXPECT_EQ(record->relativePath, params.files[i].relativePath);
    }
    ASSERT_TRUE(backup->decryptTo(outFolder(), nullptr));
    for (int i = 0; i < params.files.size(); ++i) {
        // Output goes into a folder named after the first two characters of the id: 3d0d... lands
        // in 3d/3d0d...
        const QString rel = written.fileIDs[i].left(2) + "/" + written.fileIDs[i];
        EXPECT_EQ(readBytes(QDir(outFolder()).absoluteFilePath(rel)), params.files[i].content)
            << rel.toStdString();
    }
    EXPECT_EQ(FolderSnapshot::take(backupFolder()), before);
}

TEST_F(Backup30Test, WithoutSaltTheArchivesStayEncryptedAndTheirFilesAreRefused)
{
    Backup30Spec params = metaSpec();
    params.writeSalt = false;
    const vtest::Backup30 written = write(params);
    ASSERT_TRUE(facade.loadBackup(backupFolder()));
    const QString id = written.fileIDs[0];
    EXPECT_TRUE(facade.decryptFile(outFolder(), id).isEmpty());
    EXPECT_EQ(capture.count(QStringLiteral("file %1 metadata encrypted").arg(id)), 1);

    capture.lines.clear();
    EXPECT_TRUE(facade.unlock(params.password));
    // A missing salt is reported but does not fail unlock(); the records stay listed and
    // encrypted.
    EXPECT_EQ(messages(), QStringList{QStringLiteral("meta encrypted, but no salt data")});
    capture.lines.clear();
    EXPECT_TRUE(facade.decryptFile(outFolder(), id.toUpper()).isEmpty());
    EXPECT_EQ(messages(), QStringList{QStringLiteral("file %1 metadata encrypted").arg(id)});
    EXPECT_FALSE(QFileInfo::exists(QDir(outFolder()).absoluteFilePath(id.left(2) + "/" + id)));
    ProgressLog progress;
    EXPECT_FALSE(facade.decryptTo(outFolder(), &progress));
    // Records with encrypted metadata add nothing to the total, so it is announced once as 0 and
    // no advance follows.
    EXPECT_EQ(progress.totals, QVector<qint64>{0});
    EXPECT_TRUE(progress.advances.isEmpty());
}

TEST_F(Backup30Test, UnreadableDecryptedArchivesAreDroppedAndTheRestKeepTheirOrder)
{
    Backup30Spec params = metaSpec();
    // A plain archive among encrypted ones, an empty blob and bytes that decrypt to nothing useful.
    params.files[1].useRawMeta = true;
    vtest::FileArchive plainMeta;
    plainMeta.relativePath = params.files[1].relativePath;
    plainMeta.size = static_cast<quint64>(params.files[1].content.size());
    params.files[1].encrypt = false;
    params.files[1].rawMeta = vtest::fileArchiveBinary(plainMeta);
    BackupFile empty;
    empty.relativePath = QStringLiteral("Library/empty-meta");
    empty.useRawMeta = true;
    empty.rawMeta = QByteArray("");
    BackupFile garbage;
    garbage.relativePath = QStringLiteral("Library/garbage-meta");
    garbage.useRawMeta = true;
    garbage.rawMeta = vtest::randomBytes(48);
    // Fixes the first byte, so that random data cannot by chance begin like a readable archive.
    garbage.rawMeta[0] = '\x01';
    params.files.insert(2, empty);
    // After both inserts the order is garbage, old 0, old 1 (the plain archive), empty, then the
    // rest; so written.fileIDs[0] below belongs to the garbage record.
    params.files.insert(0, garbage);
    const vtest::Backup30 written = write(params);

    auto backup = load();
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->fileCount(), params.files.size());
    ASSERT_TRUE(backup->unlock(params.password));
    // count() matches a whole line, here the message of the empty blob with nothing after the
    // colon; filter() below matches part of a line and so finds the garbage record's message too.
    EXPECT_EQ(capture.count(QStringLiteral("Fail to parse file meta: ")), 1)
        << capture.joined().toStdString();
    EXPECT_EQ(messages().filter(QStringLiteral("Fail to parse file meta: ")).size(), 2)
        << capture.joined().toStdString();
    ASSERT_EQ(backup->fileCount(), params.files.size() - 2);
    QStringList kept;
    for (int i = 0; i < backup->fileCount(); ++i)
        kept << backup->fileAt(i)->relativePath;
    QStringList expected;
    for (const BackupFile &file : params.files)
        if (file.relativePath != empty.relativePath && file.relativePath != garbage.relativePath)
            expected << file.relativePath;
    EXPECT_EQ(kept, expected);
    capture.lines.clear();
    QString out;
    // A dropped record is gone from the lookup too, not just from the list.
    EXPECT_FALSE(backup->decryptFile(written.fileIDs[0], outFolder(), out));
    EXPECT_EQ(messages(), QStringList{QStringLiteral("no file ") + written.fileIDs[0]});
}

TEST_F(Backup30Test, PadValuesAbove16RemoveSixteenBytes)
{
    Backup30Spec params = metaSpec();
    params.files.resize(1);
    // A binary archive whose length is a whole number of blocks, followed by one block that ends
    // in 0x90: exactly that block must go.
    vtest::FileArchive meta;
    meta.size = static_cast<quint64>(params.files[0].content.size());
    meta.relativePath = QStringLiteral("p");
    // Lengthens the path until the archive fills whole 16-byte blocks, so the pad block stands
    // entirely apart from it.
    while (vtest::fileArchiveBinary(meta).size() % 16 != 0)
        meta.relativePath += QLatin1Char('p');
    // 0x90 is 144. For an archive of N bytes the text is N + 16 long; cutting 16 gives N back,
    // while cutting 144 would take 128 bytes of the archive with it.
    const QByteArray plain = vtest::fileArchiveBinary(meta) + QByteArray(15, 'j') + QByteArray(1, '\x90');
    // The archive key is the first 16 of the 20 bytes of SHA-1 over the UTF-8 password followed by
    // the salt.
    const QByteArray key = vtest::sha1(params.password.toUtf8() + kSalt).left(16);
    params.files[0].useRawMeta = true;
    params.files[0].encrypt = false;
    params.files[0].rawMeta = vtest::aesCbcEncrypt(plain, key, ivZeroToFifteen(), false).toBase64();
    write(params);
    auto backup = load();
    ASSERT_TRUE(backup);
    ASSERT_TRUE(backup->unlock(params.password));
    ASSERT_EQ(backup->fileCount(), 1) << capture.joined().toStdString();
    EXPECT_EQ(backup->fileAt(0)->relativePath, meta.relativePath);
    EXPECT_EQ(static_cast<const MBFile30 *>(backup->fileAt(0))->metadata, vtest::fileArchiveBinary(meta));
}

TEST_F(Backup30Test, WrongKeyForTheArchivesDropsThem)
{
    Backup30Spec params = metaSpec();
    const vtest::Backup30 written = write(params);
    // The same database with archives encrypted under another salt than the one stored.
    vtest::ManifestDbSpec db;
    db.properties << qMakePair(QStringLiteral("salt"), kSalt);
    for (int i = 0; i < params.files.size(); ++i) {
        vtest::FileArchive meta;
        meta.relativePath = params.files[i].relativePath;
        vtest::DbRow row;
        row.fileID = written.fileIDs[i];
        row.domain = params.files[i].domain;
        row.relativePath = params.files[i].relativePath;
        row.file = vtest::encryptFileMeta(vtest::fileArchiveBinary(meta), params.password, QByteArray("other"));
        db.rows << row;
    }
    // Replaces the database that write() made, so it must come after write() and before load().
    vtest::writeManifestDb(QDir(backupFolder()).absoluteFilePath("Manifest.db"), db);
    auto backup = load();
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->fileCount(), params.files.size());
    // unlock() succeeds even when no archive can be read; a record that fails costs one message
    // and its place in the list.
    EXPECT_TRUE(backup->unlock(params.password));
    EXPECT_EQ(backup->fileCount(), 0);
    EXPECT_EQ(messages().size(), params.files.size()) << capture.joined().toStdString();
}

} // namespace
