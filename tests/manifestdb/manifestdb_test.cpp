// SPDX-License-Identifier: Apache-2.0
// Loading the file list of a Manifest.db backup: header test, rows and their filters, fileIDs,
// Base64 archives, journal modes and a pending write-ahead log, all without touching the folder.
#include "backup30fixture.h"

#include "manifestdb/mbfile30.h"

#include <QFileInfo>

using vtest::Backup30Spec;
using vtest::BackupFile;
using vtest::DbRow;

namespace {

// The row and its archive carry the same path, so a loaded record shows it whichever of the two it
// came from. Tests that need another archive replace row.file afterwards.
vtest::DbRow archivedRow(const QString &fileID, const QString &path, qint64 flags = vtest::kDbFile)
{
    vtest::FileArchive meta;
    meta.relativePath = path;
    meta.size = 10;
    DbRow row;
    row.fileID = fileID;
    row.domain = QStringLiteral("HomeDomain");
    row.relativePath = path;
    row.flags = flags;
    row.file = vtest::fileArchiveBinary(meta);
    return row;
}

// The common starting point: four sample files, unencrypted. Each test changes its own copy before
// writing it.
Backup30Spec plainSpec()
{
    Backup30Spec params;
    params.encrypted = false;
    params.files = sampleFiles();
    return params;
}

TEST_F(Backup30Test, PlainDatabaseGivesOneRecordPerFileRowInRowOrder)
{
    Backup30Spec params = plainSpec();
    // A folder, a link and a row with flags 16. None of them may become a record, so the count
    // below stays at that of the sample files.
    params.extraRows << archivedRow(QStringLiteral("f0f0"), QStringLiteral("Library"), vtest::kDbFolder)
                   << archivedRow(QStringLiteral("f1f1"), QStringLiteral("Library/link"), vtest::kDbLink)
                   << archivedRow(QStringLiteral("f2f2"), QStringLiteral("Library/odd"), 16);
    const vtest::Backup30 written = write(params);
    auto backup = load();
    ASSERT_TRUE(backup) << capture.joined().toStdString();
    ASSERT_EQ(backup->fileCount(), params.files.size());
    for (int i = 0; i < params.files.size(); ++i) {
        SCOPED_TRACE(i);
        const MBFile *file = backup->fileAt(i);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->fileID, written.fileIDs[i]);
        EXPECT_EQ(file->domain, params.files[i].domain);
        EXPECT_EQ(file->relativePath, params.files[i].relativePath);
        EXPECT_EQ(file->size, params.files[i].content.size());
        EXPECT_EQ(file->protectionClass, static_cast<qint8>(params.files[i].protectionClass));
        // The cast relies on a Manifest.db backup holding MBFile30 records. Without encryption
        // there is no key to read.
        EXPECT_TRUE(static_cast<const MBFile30 *>(file)->encryptionKey.isEmpty());
    }
    // One step outside the range at either end gives null.
    EXPECT_FALSE(backup->fileAt(-1));
    EXPECT_FALSE(backup->fileAt(backup->fileCount()));
    // A stored file lies in a subfolder named after the first two characters of its fileID, as in
    // ab/ab12cd.
    EXPECT_EQ(backup->storedFilePath(written.fileIDs[0]),
              QDir(backupFolder()).absoluteFilePath(written.fileIDs[0].left(2) + "/" + written.fileIDs[0]));
}

TEST_F(Backup30Test, WrittenDatabasesHaveTheSchemaAndJournalOfRealOnes)
{
    for (const vtest::Journal journal : {vtest::Journal::Wal, vtest::Journal::Delete}) {
        Backup30Spec params = plainSpec();
        params.journal = journal;
        write(params);
        const QByteArray header = readBytes(QDir(backupFolder()).absoluteFilePath("Manifest.db")).left(20);
        // Bytes 18 and 19 of an SQLite header are the write and read versions: 2 for write-ahead
        // logging, 1 for a rollback journal.
        const char mode = journal == vtest::Journal::Wal ? 2 : 1;
        EXPECT_EQ(header.at(18), mode);
        EXPECT_EQ(header.at(19), mode);
        // With no log left over, the main file must be complete by itself. The row count below
        // confirms it, since databaseRows() opens the file as immutable and reads no log.
        EXPECT_FALSE(QFileInfo::exists(QDir(backupFolder()).absoluteFilePath("Manifest.db-wal")));
        EXPECT_EQ(databaseRows(QDir(backupFolder()).absoluteFilePath("Manifest.db")).size(),
                  params.files.size());
    }
}

struct HeaderCase {
    const char *name;
    bool encrypted;
    QByteArray bytes; // the whole "Manifest.db"; null: no file
    const char *message;
};

TEST_F(Backup30Test, HeaderTestFailuresStopTheLoad)
{
    // "SQLite format 3" is exactly 15 characters, so that case has the right text and still fails
    // because the file is too short. Code 26 in the last message is SQLITE_NOTADB.
    const HeaderCase cases[] = {
        {"missing", false, QByteArray(), "Manifest.db not exits"},
        {"15 bytes", true, QByteArray("SQLite format 3"), "Manifest.db read fail"},
        {"empty", true, QByteArray(""), "Manifest.db read fail"},
        {"not SQLite in an unencrypted backup", false, QByteArray(64, '\x17'), "Manifest.db read fail"},
        // The 16th byte is not examined: this counts as plain, and SQLite refuses it.
        {"16th byte changed", true, QByteArray("SQLite format 3X") + QByteArray(100, '\0'),
         "query files fail: 26"},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        Backup30Spec params = plainSpec();
        params.encrypted = c.encrypted;
        params.encryptDatabase = false;
        // The whole backup is written first so that the load gets as far as the header test; then
        // Manifest.db alone is replaced.
        write(params);
        const QString db = QDir(backupFolder()).absoluteFilePath("Manifest.db");
        QFile::remove(db);
        // QByteArray() is null and leaves the file missing, while QByteArray("") is empty but not
        // null and writes a file of zero bytes.
        if (!c.bytes.isNull())
            vtest::writeBytes(db, c.bytes);
        capture.lines.clear();
        EXPECT_FALSE(load());
        EXPECT_EQ(capture.count(QString::fromUtf8(c.message)), 1) << capture.joined().toStdString();
    }
}

TEST_F(Backup30Test, DatabaseWithoutFileRowsOrFilesTableDoesNotLoad)
{
    Backup30Spec params = plainSpec();
    write(params);
    const QString db = QDir(backupFolder()).absoluteFilePath("Manifest.db");

    // The table exists and can be read, but its one row is a folder, so no record is left and the
    // load fails.
    vtest::ManifestDbSpec foldersOnly;
    foldersOnly.rows << archivedRow(QStringLiteral("f0f0"), QStringLiteral("Library"), vtest::kDbFolder);
    vtest::writeManifestDb(db, foldersOnly);
    capture.lines.clear();
    EXPECT_FALSE(load());
    // An empty list is not a query error, so that message must not appear.
    EXPECT_TRUE(capture.lines.filter("query files fail").isEmpty()) << capture.joined().toStdString();

    vtest::ManifestDbSpec noTable;
    // Without the table the statement cannot be prepared, which SQLite reports as SQLITE_ERROR.
    noTable.filesTable = false;
    vtest::writeManifestDb(db, noTable);
    capture.lines.clear();
    EXPECT_FALSE(load());
    EXPECT_EQ(capture.count(QStringLiteral("query files fail: %1").arg(SQLITE_ERROR)), 1)
        << capture.joined().toStdString();
}

TEST_F(Backup30Test, FileIDsThatCouldLeaveTheOutputAreRefused)
{
    Backup30Spec params = plainSpec();
    // The fileID becomes part of the stored and output paths, so separators, drive colons and dots
    // are refused. The accented letters show that letters beyond ASCII are refused too.
    const QStringList invalid = {QStringLiteral("../../x"), QStringLiteral("/abs"),
                                 QStringLiteral("a\\b"),    QStringLiteral("c:d"),
                                 QStringLiteral("sp ace"),  QStringLiteral("\u00e9t\u00e9")};
    for (const QString &id : invalid)
        params.extraRows << archivedRow(id, QStringLiteral("Library/x"));
    DbRow empty = archivedRow(QString(), QStringLiteral("Library/empty"));
    params.extraRows << empty;
    // Letters, digits, underscore and hyphen are accepted.
    params.extraRows << archivedRow(QStringLiteral("Ok_ID-09"), QStringLiteral("Library/ok"));
    write(params);
    auto backup = load();
    ASSERT_TRUE(backup);
    // The four sample files plus Ok_ID-09 make 5; the six invalid IDs and the empty one are
    // dropped without failing the load.
    EXPECT_EQ(backup->fileCount(), params.files.size() + 1);
    for (const QString &id : invalid)
        EXPECT_EQ(capture.count(QStringLiteral("invalid fileID ") + id), 1) << id.toStdString();
    // count() matches whole lines: the six messages above share this beginning but are not
    // counted, which leaves the one for the empty fileID.
    EXPECT_EQ(capture.count(QStringLiteral("invalid fileID ")), 1);
    // Records keep the row order, so the last row is the last record. Its fileID has been turned
    // to lower case.
    EXPECT_EQ(backup->fileAt(backup->fileCount() - 1)->fileID, QStringLiteral("ok_id-09"));
}

TEST_F(Backup30Test, FileIDsDifferingInCaseAreBothKeptAndTheLaterIsFound)
{
    Backup30Spec params = plainSpec();
    // Without the sample files the two rows are records 0 and 1.
    params.files.clear();
    params.extraRows << archivedRow(QStringLiteral("AB12cd"), QStringLiteral("first"))
                   << archivedRow(QStringLiteral("ab12CD"), QStringLiteral("second"));
    write(params);
    auto backup = load();
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->fileCount(), 2);
    // Both IDs fold to the same lower-case text, yet neither record replaces the other.
    EXPECT_EQ(backup->fileAt(0)->fileID, QStringLiteral("ab12cd"));
    EXPECT_EQ(backup->fileAt(1)->fileID, QStringLiteral("ab12cd"));
    EXPECT_EQ(backup->fileAt(0)->relativePath, QStringLiteral("first"));
    EXPECT_EQ(backup->fileAt(1)->relativePath, QStringLiteral("second"));
    // The stored file of the later record is written.
    vtest::writeBytes(backup->storedFilePath(QStringLiteral("ab12cd")), QByteArray("second content"));
    QString written;
    // The ID asked for is folded as well, so AB12CD finds ab12cd, and the output path uses the
    // lower-case form.
    ASSERT_TRUE(backup->decryptFile(QStringLiteral("AB12CD"), outFolder(), written));
    EXPECT_EQ(written, QDir(outFolder()).absoluteFilePath("ab/ab12cd"));
    EXPECT_EQ(readBytes(written), QByteArray("second content"));
}

TEST_F(Backup30Test, Base64ArchivesAreUnwrappedOnlyInCanonicalForm)
{
    Backup30Spec params = plainSpec();
    // One ordinary file stays as record 0, which puts the canonical row at index 1.
    params.files.resize(1);
    DbRow canonical = archivedRow(QStringLiteral("b64a"), QStringLiteral("canonical"));
    canonical.file = canonical.file.toBase64();
    DbRow wrapped = archivedRow(QStringLiteral("b64b"), QStringLiteral("line breaks"));
    QByteArray text = wrapped.file.toBase64();
    // QByteArray::fromBase64 skips such a character by default, so a lenient decoder would accept
    // this text. The loader has to treat it as an archive that cannot be parsed.
    text.insert(8, "\n");
    wrapped.file = text;
    params.extraRows << canonical << wrapped;
    write(params);
    auto backup = load();
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->fileCount(), 2);
    EXPECT_EQ(backup->fileAt(1)->relativePath, QStringLiteral("canonical"));
    // The record keeps the decoded bytes: bplist00 is how a binary property list begins, not its
    // Base64 text.
    EXPECT_EQ(static_cast<const MBFile30 *>(backup->fileAt(1))->metadata.left(8), QByteArray("bplist00"));
    // The hex is that of the Base64 text itself, line break included, which shows that nothing was
    // decoded before the refusal.
    EXPECT_EQ(capture.count(QStringLiteral("Fail to parse file meta: ") +
                            QString::fromLatin1(text.left(16).toHex())),
              1)
        << capture.joined().toStdString();
}

// A plain backup drops a row whose archive cannot be parsed and logs it. An encrypted backup keeps
// the row, because its archive may be encrypted, and logs nothing.
TEST_F(Backup30Test, UnreadableArchivesAreDroppedInPlainBackupsAndKeptInEncryptedOnes)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        Backup30Spec params = plainSpec();
        params.encrypted = encrypted;
        // The database itself stays plain in both rounds, so the rows can be read and only the
        // archives differ.
        params.encryptDatabase = false;
        params.files.resize(1);
        DbRow opaque = archivedRow(QStringLiteral("cafe01"), QStringLiteral("opaque"));
        opaque.file = QByteArray("\x01\x02\x03 encrypted-looking bytes", 27);
        DbRow null = archivedRow(QStringLiteral("cafe02"), QStringLiteral("null"));
        null.nullFile = true;
        params.extraRows << opaque << null;
        write(params);
        capture.lines.clear();
        auto backup = load();
        ASSERT_TRUE(backup);
        if (encrypted) {
            ASSERT_EQ(backup->fileCount(), 3);
            const auto *kept = static_cast<const MBFile30 *>(backup->fileAt(1));
            // Marked as encrypted, the record has no size yet, and its path comes from the row's
            // own column.
            EXPECT_TRUE(kept->metadataEncrypted);
            EXPECT_EQ(kept->size, 0);
            EXPECT_EQ(kept->relativePath, QStringLiteral("opaque"));
            EXPECT_TRUE(messages().isEmpty()) << capture.joined().toStdString();
        } else {
            EXPECT_EQ(backup->fileCount(), 1);
            // The hex covers the first 16 of the 27 bytes: 01 02 03, a space and "encrypted-lo".
            EXPECT_EQ(
                capture.count(QStringLiteral("Fail to parse file meta: 01020320656e637279707465642d6c6f")),
                1);
            // Whole lines are counted, so this is the NULL column alone, which has no bytes to
            // show after the space.
            EXPECT_EQ(capture.count(QStringLiteral("Fail to parse file meta: ")), 1);
        }
    }
}

TEST_F(Backup30Test, LoadingLeavesTheFolderAsItWasInEveryJournalMode)
{
    // SQLite normally creates -wal and -shm files beside a database in write-ahead mode, even for
    // reading, so this mode is the harder one to leave untouched.
    for (const vtest::Journal journal : {vtest::Journal::Wal, vtest::Journal::Delete}) {
        Backup30Spec params = plainSpec();
        params.journal = journal;
        write(params);
        const FolderSnapshot before = FolderSnapshot::take(backupFolder());
        {
            auto backup = load();
            ASSERT_TRUE(backup);
            EXPECT_EQ(backup->fileCount(), params.files.size());
            // Compared while the backup is open and again after it is destroyed: the first finds
            // files that closing would remove, the second finds changes made by closing.
            EXPECT_EQ(FolderSnapshot::take(backupFolder()), before);
        }
        const FolderSnapshot after = FolderSnapshot::take(backupFolder());
        EXPECT_EQ(after, before) << before.differences(after).toStdString();
    }
}

TEST_F(Backup30Test, RowsOfAPendingWriteAheadLogAreReadFromAPrivateCopy)
{
    Backup30Spec params = plainSpec();
    // The last two files get rows that exist only in the write-ahead log, so a reader that ignores
    // the log finds 2 of the 4.
    params.files[2].pending = true;
    params.files[3].pending = true;
    write(params);
    const QString wal = QDir(backupFolder()).absoluteFilePath("Manifest.db-wal");
    ASSERT_GT(QFileInfo(wal).size(), 0);
    // The main file alone holds only the rows written before the checkpoint.
    ASSERT_EQ(databaseRows(QDir(backupFolder()).absoluteFilePath("Manifest.db")).size(), 2);
    const FolderSnapshot before = FolderSnapshot::take(backupFolder());
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    // Sends temporary files to a folder of this test, so that the private copy can be counted. It
    // must exist before the load and outlive the backup.
    const TempPathScope scope(tmp);
    {
        auto backup = load();
        ASSERT_TRUE(backup) << capture.joined().toStdString();
        ASSERT_EQ(backup->fileCount(), 4);
        EXPECT_EQ(backup->fileAt(3)->relativePath, params.files[3].relativePath);
        // The single entry is the private copy, which stays for as long as the backup is open.
        EXPECT_EQ(entriesOf(tmp).size(), 1);
    }
    // The inner block has destroyed the backup, and its copy must be gone with it.
    EXPECT_TRUE(entriesOf(tmp).isEmpty());
    const FolderSnapshot after = FolderSnapshot::take(backupFolder());
    EXPECT_EQ(after, before) << before.differences(after).toStdString();
}

TEST_F(Backup30Test, FolderNamesThatURIsReserveAreOpened)
{
    // In an SQLite URI "?" starts the parameters, "#" starts a fragment and "%41" decodes to "A",
    // so a path put in without escaping would name another file.
    const QString folder = root.filePath(QStringLiteral("we?ird #1 %41%2 &x=y;"));
    Backup30Spec params = plainSpec();
    vtest::writeBackup30(folder, params);
    const FolderSnapshot before = FolderSnapshot::take(folder);
    // Called directly because load() reads from backupFolder(), not from this folder.
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(folder, logger.get()));
    ASSERT_TRUE(backup) << capture.joined().toStdString();
    EXPECT_EQ(backup->fileCount(), params.files.size());
    // Closed before the snapshot, so that whatever closing does to the folder is compared too.
    backup.reset();
    EXPECT_EQ(FolderSnapshot::take(folder), before);
}

TEST_F(Backup30Test, MissingPropertiesTableReadsNoSaltSilently)
{
    Backup30Spec params = plainSpec();
    params.encrypted = true;
    params.encryptDatabase = false;
    const vtest::Backup30 written = write(params);
    // Manifest.db is replaced by one without Properties, while the rest of the encrypted backup
    // and its fileIDs stay as written.
    vtest::ManifestDbSpec db;
    db.propertiesTable = false;
    for (int i = 0; i < params.files.size(); ++i)
        db.rows << archivedRow(written.fileIDs[i], params.files[i].relativePath);
    vtest::writeManifestDb(QDir(backupFolder()).absoluteFilePath("Manifest.db"), db);
    capture.lines.clear();
    auto backup = load();
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->fileCount(), params.files.size());
    EXPECT_TRUE(messages().isEmpty()) << capture.joined().toStdString();
    // The missing salt does not prevent unlocking with the password, and nothing is logged for it
    // here either.
    EXPECT_TRUE(backup->unlock(params.password));
    EXPECT_TRUE(messages().isEmpty()) << capture.joined().toStdString();
}

} // namespace

namespace {

TEST_F(Backup30Test, ARowLoopEndedByDamageKeepsTheRowsReadBeforeIt)
{
    Backup30Spec params = plainSpec();
    write(params);
    // Rows large enough to fill many pages; each archive carries a marker that only the table's
    // own pages hold (the row's relativePath column, which is indexed, differs).
    vtest::ManifestDbSpec db;
    db.journal = vtest::Journal::Delete;
    for (int i = 0; i < 300; ++i) {
        // Padding to four digits gives names of equal length, such as id0007, and keeps each
        // marker unique: "marker-0250-" matches one row.
        DbRow row = archivedRow(QStringLiteral("id%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("r"));
        vtest::FileArchive meta;
        meta.relativePath = QStringLiteral("marker-%1-").arg(i, 4, 10, QLatin1Char('0')) + QString(300, 'p');
        meta.size = 1;
        row.file = vtest::fileArchiveBinary(meta);
        db.rows << row;
    }
    const QString path = QDir(backupFolder()).absoluteFilePath("Manifest.db");
    vtest::writeManifestDb(path, db);
    QByteArray bytes = readBytes(path);
    // The page size is a big-endian 16-bit number at offset 16: bytes 0x10 0x00 give 16 * 256 + 0
    // = 4096. The casts keep a byte above 0x7f from turning negative where char is signed.
    const int pageSize =
        (static_cast<unsigned char>(bytes.at(16)) << 8) | static_cast<unsigned char>(bytes.at(17));
    const int at = bytes.indexOf("marker-0250-");
    ASSERT_GT(at, 0);
    // Integer division finds the page that holds the marker: with 4096-byte pages, offset 10000 is
    // on page 2, which starts at 8192.
    const int page = at / pageSize;
    // The replacement is as long as the page, so every other page keeps its offset and stays
    // readable.
    bytes.replace(page * pageSize, pageSize, QByteArray(pageSize, '\xff'));
    vtest::writeBytes(path, bytes);

    capture.lines.clear();
    auto backup = load();
    ASSERT_TRUE(backup) << capture.joined().toStdString();
    EXPECT_GT(backup->fileCount(), 0);
    // Rows are read in the order they were inserted. Row 250 sits on the damaged page, so at most
    // the 250 rows from 0 to 249 can come before it.
    EXPECT_LT(backup->fileCount(), 251);
    // The error ends the loop and is logged once, but the load still succeeds with the rows it
    // has.
    EXPECT_EQ(messages(), QStringList{QStringLiteral("query files fail: %1").arg(SQLITE_CORRUPT)});
}

} // namespace
