// SPDX-License-Identifier: Apache-2.0
// Writes the seed corpora of the fuzz targets into <folder>/<target>/ (fuzz/corpus when run by
// hand): real backups of every layout made by the test backup writer, cut into each target's input.
#include "fuzzsupport.h"

#include "backupwriter.h"
#include "keys.h"
#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "backup/plistcompat.h"

#include <QtEndian>

using namespace vtest;

namespace {

// Builds sample inputs by format, from property lists written byte by byte to whole backups. main
// sets corpusRoot once before the seeding functions run, and each of them hands its finished bytes
// to seed(), which turns target and name into a path below that root. Single-format inputs are
// built in memory, while backups are first written to a scratch folder and then framed as indexed
// files. The name tables, passwords and keys used here must therefore agree with those of the
// target that reads the seed. The seeding functions share nothing but the root, the scratch area
// and kContent, so their order is free.
QString corpusRoot;

void seed(const char *target, const char *name, const QByteArray &bytes)
{
    // The three values are filled in by one arg() call, so a corpus folder whose own name contains
    // something like "%2" is not substituted again.
    writeBytes(QStringLiteral("%1/%2/seed-%3").arg(corpusRoot, QLatin1String(target), QLatin1String(name)),
               bytes);
}

// An unreadable file and an empty one both give an empty array; frameFolder tests for existence
// first because the result cannot tell them apart.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Big-endian bytes, filled from the last one backwards: be(0x1234, 4) gives 00 00 12 34. Bits that
// do not fit into width are dropped.
QByteArray be(quint64 value, int width)
{
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        out[i] = static_cast<char>(value & 0xFF);
    return out;
}

// A binary property list built object by object: objects[i] is the encoded object i, with
// one-byte references; object 0 is the root.
QByteArray rawBinaryPlist(const QVector<QByteArray> &objects)
{
    QByteArray out("bplist00");
    QVector<quint64> offsets;
    for (const QByteArray &object : objects) {
        // Offsets count from the start of the file, so the first object lies at 8, just behind the
        // magic.
        offsets.append(static_cast<quint64>(out.size()));
        out.append(object);
    }
    const quint64 tableOffset = static_cast<quint64>(out.size());
    for (quint64 offset : offsets)
        out.append(be(offset, 4));
    // The trailer is always 32 bytes: 6 zeros, the two size bytes, then object count, root index
    // and table offset at 8 bytes each. Readers locate it from the end of the file, so nothing may
    // follow it.
    out.append(QByteArray(6, '\0'));
    out.append(static_cast<char>(4)); // offset size
    out.append(static_cast<char>(1)); // reference size
    out.append(be(static_cast<quint64>(objects.size()), 8));
    out.append(be(0, 8));
    out.append(be(tableOffset, 8));
    return out;
}

// Arrays of two references to the next array, count levels deep: 2^count nodes once expanded.
QByteArray expansionPlist(int count)
{
    QVector<QByteArray> objects;
    // For a count of 2 the objects are A2 01 01, A2 02 02 and the integer, which stand for four
    // integers once expanded. References are one byte, so count must stay at 255 or below. A count
    // of 30 still takes only 256 bytes in the file.
    for (int i = 0; i < count; ++i)
        objects.append(QByteArray("\xA2") + char(i + 1) + char(i + 1));
    objects.append(QByteArray("\x10\x07", 2)); // the integer 7
    return rawBinaryPlist(objects);
}

QByteArray cyclicPlist()
{
    // Two one-element arrays that refer to each other, so following references never ends. The
    // explicit lengths matter: without one, the second literal would stop at its zero byte and
    // lose its reference.
    return rawBinaryPlist({QByteArray("\xA1\x01", 2), QByteArray("\xA1\x00", 2)});
}

// Wraps the leaf from the inside out, moving the tree so far into a new array each round; depth 0
// gives the bare string.
Plist nested(int depth)
{
    Plist node = Plist::string(QStringLiteral("leaf"));
    for (int i = 0; i < depth; ++i) {
        Plist array = Plist::array();
        array.append(std::move(node));
        node = std::move(array);
    }
    return node;
}

// Writes the tags as text, so the generator itself needs no deep tree to produce this input.
QByteArray nestedXml(int depth)
{
    QByteArray out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">");
    for (int i = 0; i < depth; ++i)
        out += "<array>";
    out += "<true/>";
    for (int i = 0; i < depth; ++i)
        out += "</array>";
    return out + "</plist>\n";
}

// Gives a path that has just been cleared and is not created again, so the backup writer starts
// without leftovers. The parent folder lasts until the process ends.
QString scratch(const char *name)
{
    static QTemporaryDir dir;
    const QString path = dir.path() + QLatin1Char('/') + QLatin1String(name);
    QDir(path).removeRecursively();
    return path;
}

// The files of a written folder that a framed target names, in the target's order of names.
QByteArray frameFolder(const QString &folder, const QStringList &names)
{
    QVector<QPair<int, QByteArray>> files;
    for (int i = 0; i < names.size(); ++i) {
        const QString path = folder + QLatin1Char('/') + names[i];
        // A missing file is skipped but the others keep their index: without "Manifest.mbdb",
        // "Manifest.db" is still number 4 of loadFileNames(). The order of names must thus equal
        // the target's table.
        if (QFileInfo(path).isFile())
            files.append({i, readAll(path)});
    }
    return vfuzz::joinNamedFiles(files);
}


// 63 bytes, which is three whole AES blocks and 15 bytes of a fourth, so decryption also has to
// deal with a partly filled last block.
const QByteArray kContent("A few bytes of a stored file, more than one block of AES long.\n");

void plistSeeds()
{
    // Several of these keys are ones the plist target looks up, each with a value of another type,
    // so its typed getters find both matches and mismatches. The size needs more than 32 bits and
    // the name is not ASCII.
    Plist info = Plist::dict();
    info.set("Display Name", "Zo\u00eb").set("Version", "3.0").setUInt("Size", 1ull << 40);
    info.setBool("IsEncrypted", true).setDate("Date", 630720000).setData("BackupKeyBag", QByteArray(16, 'k'));
    info.setUid("root", 1);
    Plist lockdown = Plist::dict();
    lockdown.set("DeviceName", "x");
    info.set("Lockdown", std::move(lockdown));
    seed("plist", "dict.bin", info.toBinary());
    seed("plist", "dict.xml", info.toXml());
    FileArchive meta;
    meta.relativePath = QStringLiteral("Library/fuzz.txt");
    meta.encryptionKey = QByteArray(44, 'e');
    seed("plist", "archive.bin", fileArchiveBinary(meta));
    seed("plist", "nested-500.bin", nested(500).toBinary());
    seed("plist", "nested-513.bin", nested(513).toBinary());
    seed("plist", "nested-600.xml", nestedXml(600));
    // With 30 levels the tree would exceed a billion nodes. With 12 it has 4095 arrays and 4096
    // integers, below the target's visiting limit of 20000, so an accepted tree is walked whole
    // and also reaches the writing step.
    seed("plist", "expansion-30.bin", expansionPlist(30));
    seed("plist", "expansion-12.bin", expansionPlist(12));
    seed("plist", "cycle.bin", cyclicPlist());
}

void keybagSeeds()
{
    KeybagSpec params;
    params.iterations = 1;
    params.dpIterations = 1;
    params.password = QStringLiteral("password");
    for (quint32 c = 1; c <= 4; ++c) {
        ClassKeySpec key;
        key.protectionClass = c;
        params.classKeys.append(key);
    }
    ClassKeySpec curve;
    curve.protectionClass = 2;
    curve.keyType = 1;
    // Classes 1 to 4 sit at indexes 0 to 3, so index 1 replaces class 2, the class whose key wraps
    // the file key of the second seed below.
    params.classKeys[1] = curve;
    const BuiltKeybag bag = buildKeybag(params);
    const QByteArray fileKey(32, 'f');
    seed("keybag", "symmetric", bag.blob + wrapFileKey(fileKey, bag.classKey(3)));
    seed("keybag", "curve25519", bag.blob + wrapFileKey(fileKey, bag.classKey(2)));
    // Changed only after the first bag was built, so the two seeds above keep their single round
    // of this kind.
    params.dpIterations = 0;
    seed("keybag", "sha1-only", buildKeybag(params).blob);
}

void mbdbSeeds()
{
    MbdbRecord a;
    a.path = QStringLiteral("Library/fuzz.txt");
    a.size = 64;
    a.encryptionKey = fileKeyBlob(3, QByteArray(40, 'w'));
    a.properties.append({QByteArray("com.apple.attr"), QByteArray("value")});
    MbdbRecord b;
    b.domain = QStringLiteral("AppDomain-com.example");
    // The name holds the same accented letter twice, once as a letter with a combining accent and
    // once precomposed, so the two encodings meet in one path.
    b.path = QStringLiteral("Documents/e\u0301t\u00e9");
    b.target = QStringLiteral("../link");
    b.emptyAsZeroLength = true;
    // Octal Unix modes: 0120000 marks a symbolic link, to go with the target set above, and 040000
    // below marks a folder.
    b.mode = 0120755;
    MbdbRecord c;
    c.path = QString();
    c.mode = 040755;
    seed("mbdb", "records", mbdbFile({a, b, c}));
    seed("mbdb", "header-only", mbdbHeader());
}

void filemetaSeeds()
{
    FileArchive meta;
    meta.relativePath = QStringLiteral("Library/fuzz.txt");
    meta.target = QStringLiteral("Library/other");
    meta.encryptionKey = fileKeyBlob(3, QByteArray(40, 'w'));
    // Larger than 4294967295, so the value is lost if it passes through 32 bits.
    meta.size = 5000000000ull;
    seed("filemeta", "archive.bin", fileArchiveBinary(meta));
    seed("filemeta", "archive.xml", fileArchiveXml(meta));
    seed("filemeta", "no-key.bin", fileArchiveBinary(FileArchive()));
}

void legacySeeds()
{
    // Key and password must equal the constants of the legacy target: it makes its own "AuthData"
    // from them and takes only "Data" and the pair files from the seed.
    const QByteArray backupKey(32, '\x5a');
    // The leading byte is even, which selects in-memory decryption; the pairs seed below starts
    // with 1 to select the backup path.
    seed("legacy", "content", QByteArray(1, '\0') + legacyEncrypt(kContent, backupKey, QByteArray(32, 'f')));
    LegacyOptions params;
    params.password = QStringLiteral("legacy pass");
    params.backupKey = backupKey;
    LegacyFile encrypted;
    encrypted.path = QStringLiteral("Library/fuzz.txt");
    encrypted.content = kContent;
    // Both stems must be those in the target's name table, since it can write files under no other
    // names.
    encrypted.stem = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    LegacyFile plain;
    plain.path = QStringLiteral("Library/plain.txt");
    plain.content = "plain";
    plain.encrypted = 0;
    plain.stem = QStringLiteral("ABCDEF");
    params.files = {encrypted, plain};
    const QString folder = scratch("legacy");
    writeLegacyBackup(folder, params);
    plist_t manifest = nullptr;
    const QByteArray manifestBytes = readAll(folder + QStringLiteral("/Manifest.plist"));
    plistFromMemory(manifestBytes.constData(), static_cast<uint32_t>(manifestBytes.size()), &manifest);
    QByteArray data;
    // "Data" is an entry of the manifest, not a file, so frameFolder cannot pick it up. The node
    // belongs to the manifest, but the bytes are a copy that must be freed here. If parsing fails,
    // data stays empty and is framed with length 0.
    if (plist_t node = manifest ? plist_dict_get_item(manifest, "Data") : nullptr) {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        data = QByteArray(bytes, static_cast<int>(length));
        free(bytes);
    }
    plist_free(manifest);
    const QString stem = encrypted.stem;
    const QByteArray pair =
        vfuzz::joinNamedFiles({{0, readAll(folder + QLatin1Char('/') + stem + QStringLiteral(".mdinfo"))},
                               {1, readAll(folder + QLatin1Char('/') + stem + QStringLiteral(".mddata"))},
                               {2, data},
                               {3, readAll(folder + QStringLiteral("/ABCDEF.mdinfo"))},
                               {4, readAll(folder + QStringLiteral("/ABCDEF.mddata"))}});
    seed("legacy", "pairs", QByteArray(1, '\1') + pair);
}

void loadSeeds()
{
    {
        MbdbBackupSpec params;
        params.password = vfuzz::fuzzPassword();
        // unlockCapped refuses more than 64 rounds, so a higher count would leave this seed locked
        // and its decryption unexercised.
        params.iterations = 1;
        params.dpIterations = 1;
        MbdbItem item;
        // The path has to be the one behind fuzzFileID(), because the stored file's name is
        // computed from it and frameFolder would otherwise not find the content.
        item.record.path = QStringLiteral("Library/fuzz.txt");
        item.record.protectionClass = 3;
        item.content = kContent;
        params.items = {item};
        const QString folder = scratch("v24");
        writeMbdbBackup(folder, params);
        seed("load", "v24", frameFolder(folder, vfuzz::loadFileNames()));
    }
    {
        LegacyOptions params;
        params.password = vfuzz::fuzzPassword();
        LegacyFile file;
        file.path = QStringLiteral("Library/fuzz.txt");
        file.content = kContent;
        params.files = {file};
        const QString folder = scratch("v10");
        writeLegacyBackup(folder, params);
        seed("load", "v10", frameFolder(folder, vfuzz::loadFileNames()));
    }
    // Repeats the manifestdb target's table in its order. "Status.plist" is absent because that
    // target writes its own.
    const QStringList dbNames = {QStringLiteral("Manifest.db"), QStringLiteral("Manifest.plist"),
                                 QStringLiteral("Manifest.db-wal"),
                                 vfuzz::fuzzFileID().left(2) + QLatin1Char('/') + vfuzz::fuzzFileID()};
    struct Variant {
        const char *name;
        bool encrypted;
        bool encryptDatabase;
        bool encryptMeta;
        bool pending;
    };
    const Variant variants[] = {{"v30-plain", false, false, false, false},
                                {"v30-encrypted", true, true, false, false},
                                {"v30-meta", true, false, true, false},
                                {"v30-wal", false, false, false, true}};
    for (const Variant &v : variants) {
        Backup30Spec params;
        params.password = vfuzz::fuzzPassword();
        params.encrypted = v.encrypted;
        params.encryptDatabase = v.encryptDatabase;
        params.encryptMeta = v.encryptMeta;
        params.keybagIterations = 1;
        params.journal = Journal::Delete;
        BackupFile file;
        file.relativePath = QStringLiteral("Library/fuzz.txt");
        file.content = kContent;
        BackupFile pending;
        pending.relativePath = QStringLiteral("Library/pending.txt");
        pending.content = "pending";
        pending.pending = true;
        params.files = {file};
        // Only this variant uses the write-ahead log. The stored file of the pending record is in
        // neither name list, so its content is not framed.
        if (v.pending) {
            params.journal = Journal::Wal;
            params.files.append(pending);
        }
        const QString folder = scratch(v.name);
        writeBackup30(folder, params);
        // One written folder serves two targets, framed separately because the indexes differ:
        // "Manifest.db" is 4 in the load table and 0 in dbNames.
        seed("load", v.name, frameFolder(folder, vfuzz::loadFileNames()));
        seed("manifestdb", v.name, frameFolder(folder, dbNames));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    corpusRoot = QString::fromLocal8Bit(argv[1]);
    plistSeeds();
    keybagSeeds();
    mbdbSeeds();
    filemetaSeeds();
    legacySeeds();
    loadSeeds();
    return 0;
}
