// SPDX-License-Identifier: Apache-2.0
// veldrane-mksample OUT: writes the bundled sample backup, an encrypted backup of the Manifest.db
// layout with a handful of typical files, with the project's backup writer (real key bag, file
// keys, AES and SQLite). The password is "veldrane-sample".
#include "backupwriter.h"
#include "keys.h"
#include "manifestdbwriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace {

const QString kPassword = QStringLiteral("veldrane-sample");
// Small enough that the sample opens in a moment, large enough to be a real key derivation.
constexpr quint32 kIterations = 1000;
constexpr quint32 kDpIterations = 10000;

// An empty content is meaningful: writeSample() then writes a database row but no content file and
// no key.
struct SampleFile {
    QString domain;
    QString relativePath;
    QByteArray content;
    quint32 lastModified; // Unix seconds
};

// A small real photo: a colour gradient drawn pixel by pixel and encoded by Qt's JPEG writer, then
// read back, so that the sample's picture is one that every image reader shows.
QByteArray photoBytes()
{
    // Red grows with x and green with y, while blue stays at 160. Integer division keeps the
    // values in range: x = 319 gives 319 * 255 / 320 = 254, and y = 239 gives 253.
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / image.width(), y * 255 / image.height(), 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    if (!buffer.open(QIODevice::WriteOnly) || !writer.write(image))
        return QByteArray();
    buffer.close();
    QBuffer check(&bytes);
    QImageReader reader(&check, "jpeg");
    // A failed read returns a null image, whose size differs from 320 by 240, so this one
    // comparison catches both a decoding failure and wrong dimensions.
    if (reader.read().size() != image.size())
        return QByteArray();
    return bytes;
}

struct SqliteClose {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};

// A small contacts database, made with SQLite itself.
QByteArray contactsDatabase()
{
    // SQLite works on a real file here, which goes away with this folder on return. The folder is
    // declared before the handle, so on an early return the database is closed first and the
    // folder removed after it.
    QTemporaryDir dir;
    if (!dir.isValid())
        return QByteArray();
    const QString path = dir.filePath(QStringLiteral("contacts.sqlite"));
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open(path.toUtf8().constData(), &raw);
    // Ownership is taken before the result is checked, since sqlite3_open() can hand back a handle
    // that needs closing even when it fails.
    std::unique_ptr<sqlite3, SqliteClose> db(raw);
    if (opened != SQLITE_OK)
        return QByteArray();
    // With a rollback journal the committed rows end up in the main file, the only file read back
    // below. In WAL mode some could still sit in a "-wal" sibling.
    const char *sql = "PRAGMA journal_mode=DELETE;"
                      "CREATE TABLE person (id INTEGER PRIMARY KEY, name TEXT NOT NULL, phone TEXT);"
                      "INSERT INTO person (name, phone) VALUES ('Ada Lovelace', '+44 20 7946 0001');"
                      "INSERT INTO person (name, phone) VALUES ('Émile Borel', '+33 1 23 45 67 89');"
                      "INSERT INTO person (name, phone) VALUES ('Grace Hopper', '+1 202 555 0143');";
    if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return QByteArray();
    // The database is closed before its file is read, so that the bytes are those of a finished
    // file.
    db.reset();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Builds the row of a folder, which has metadata but no content: its size is 0 and it gets no
// encryption key, unlike the non-empty files in writeSample().
vtest::DbRow folderRow(const QString &domain, const QString &relativePath)
{
    vtest::FileArchive meta;
    meta.relativePath = relativePath;
    // Octal: 040000 marks a directory and 0755 gives its permissions.
    meta.mode = 040755;
    meta.protectionClass = 0;
    meta.size = 0;
    // Earlier than the time of each sample file, the first of which is 1608800000.
    meta.birth = meta.lastModified = meta.lastStatusChange = 1608790000;
    vtest::DbRow row;
    row.fileID = vtest::storedFileID(domain, relativePath);
    row.domain = domain;
    row.relativePath = relativePath;
    row.flags = vtest::kDbFolder;
    row.file = vtest::fileArchiveBinary(meta);
    return row;
}

// The order follows the keys: the key bag comes first because file keys are wrapped with its class
// keys, the rows are complete before Manifest.db is written and encrypted, and the manifest comes
// last because it carries the bag and the wrapped database key.
bool writeSample(const QString &folder)
{
    const QByteArray contacts = contactsDatabase();
    const QByteArray photo = photoBytes();
    // Both makers report failure as an empty array. Unchecked, it would pass for an empty file
    // below and be recorded without content.
    if (contacts.isEmpty() || photo.isEmpty())
        return false;
    // Record times are Unix seconds, as devices store them in this layout (December 2020).
    const QVector<SampleFile> files = {
        {QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/welcome.txt"),
         QByteArrayLiteral("This note comes from the Veldrane sample backup.\n"
                           "If you can read it, the backup was unlocked and decrypted.\n"),
         1608800000},
        {QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/contacts.sqlite"), contacts,
         1608810000},
        {QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/100APPLE/IMG_0001.JPG"), photo,
         1608815000},
        {QStringLiteral("HomeDomain"), QStringLiteral("Documents/empty.txt"), QByteArray(), 1608816000},
        {QStringLiteral("HomeDomain"), QStringLiteral("Documents/Reisen \u2013 Z\u00fcrich/Notiz.txt"),
         QStringLiteral("Gr\u00fc\u00dfe aus Z\u00fcrich \u2013 ein Ordner mit einem nicht-ASCII-Namen.\n")
             .toUtf8(),
         1608817000},
    };

    vtest::KeybagSpec bagSpec;
    bagSpec.password = kPassword;
    bagSpec.iterations = kIterations;
    bagSpec.dpIterations = kDpIterations;
    // The bag must hold every class used further down: 3 for the files and 4 for Manifest.db.
    for (quint32 c = 1; c <= 4; ++c) {
        vtest::ClassKeySpec key;
        key.protectionClass = c;
        bagSpec.classKeys.append(key);
    }
    const vtest::BuiltKeybag keybag = vtest::buildKeybag(bagSpec);

    vtest::BackupWriter writer(folder);
    vtest::ManifestDbSpec db;
    db.journal = vtest::Journal::Delete;
    for (const QString &path :
         {QStringLiteral("Documents"), QStringLiteral("Documents/Reisen \u2013 Z\u00fcrich")})
        db.rows.append(folderRow(QStringLiteral("HomeDomain"), path));
    for (const SampleFile &file : files) {
        const QString fileID = vtest::storedFileID(file.domain, file.relativePath);
        vtest::FileArchive meta;
        meta.relativePath = file.relativePath;
        // The length of the plain content, not of the encrypted file, which CBC works on in whole
        // 16-byte blocks.
        meta.size = static_cast<quint64>(file.content.size());
        meta.protectionClass = 3;
        meta.birth = file.lastModified;
        meta.lastModified = file.lastModified;
        meta.lastStatusChange = file.lastModified;
        // Devices store no content file for an empty file, and give it no key.
        if (!file.content.isEmpty()) {
            // Each file gets its own random key, and only its wrapped form is recorded. The class
            // number must agree in three places: protectionClass, the blob and the class key that
            // wraps it.
            const QByteArray fileKey = vtest::randomBytes(32);
            meta.encryptionKey = vtest::fileKeyBlob(3, vtest::wrapFileKey(fileKey, keybag.classKey(3)));
            // The content goes into a folder named after the first two characters of the ID, so an
            // ID starting with "3d" is stored under "3d/".
            writer.writeFile(fileID.left(2) + QLatin1Char('/') + fileID,
                             vtest::aesCbcEncrypt(file.content, fileKey));
        }
        // Added for empty files too: "Documents/empty.txt" is known only by this row, with size 0
        // and no key.
        vtest::DbRow row;
        row.fileID = fileID;
        row.domain = file.domain;
        row.relativePath = file.relativePath;
        row.file = vtest::fileArchiveBinary(meta);
        db.rows.append(row);
    }

    // The unencrypted database is built in a temporary folder outside the output and is removed on
    // return; the output receives only the encrypted copy.
    QTemporaryDir staging;
    if (!staging.isValid())
        return false;
    const QString plainDb = staging.filePath(QStringLiteral("Manifest.db"));
    vtest::writeManifestDb(plainDb, db);
    const QByteArray dbKey = vtest::randomBytes(32);
    const QByteArray manifestKey = vtest::fileKeyBlob(4, vtest::wrapFileKey(dbKey, keybag.classKey(4)));
    vtest::encryptFile(plainDb, writer.path(QStringLiteral("Manifest.db")), dbKey);

    vtest::DeviceInfo device;
    device.deviceName = QStringLiteral("Veldrane Sample iPhone");
    device.serialNumber = QStringLiteral("SAMPLE0SERIAL");
    device.productVersion = QStringLiteral("14.3");
    device.productType = QStringLiteral("iPhone12,1");
    device.uniqueIdentifier = QStringLiteral("00008030-0000000000000001");
    device.lastBackupDate = 630720000;
    writer.writeStatus(QStringLiteral("3.0"));
    writer.writeInfo(device);
    vtest::Plist manifest = vtest::BackupWriter::manifest(device, true);
    manifest.set("Version", "10.0");
    // These two entries start the chain of unlocking: the password opens the bag, its class 4 key
    // unwraps the key of Manifest.db, and the rows there hold the file keys wrapped with class 3.
    // Both must come from the same bag as the files.
    manifest.setData("BackupKeyBag", keybag.blob);
    manifest.setData("ManifestKey", manifestKey);
    writer.writeManifest(manifest);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // The program's own name counts as the first argument, so two means exactly one OUT.
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: veldrane-mksample OUT\n");
        return 1;
    }
    const QDir out(args.at(1));
    // A folder that does not exist yet is accepted. Hidden entries count as content, while "." and
    // ".." must be left out or no folder would ever be empty.
    if (out.exists() && !out.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        std::fprintf(stderr, "veldrane-mksample: %s is not empty; give a new or empty folder\n",
                     args.at(1).toUtf8().constData());
        return 1;
    }
    // Exit code 2 tells a failed write from the 1 of a wrong call or a folder in use.
    if (!writeSample(args.at(1))) {
        std::fprintf(stderr, "veldrane-mksample: the sample could not be written\n");
        return 2;
    }
    std::printf("sample backup written to %s (password: %s)\n", args.at(1).toUtf8().constData(),
                kPassword.toUtf8().constData());
    return 0;
}
