// SPDX-License-Identifier: Apache-2.0
// Bad-input table of values: string lengths of 0, 0xFFFF and past the end, key bag lengths near
// 2^32, sizes near 2^63 and negative, and a wrong type at every key that is read, each in a
// written backup run through the facade with the checks of Case and its documented outcome.
#include "harness.h"

#include "backupwriter.h"
#include "keys.h"
#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "backup/plistcompat.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using vtest::Plist;

// Drives a table in which each entry writes a small backup with odd values in it and states the
// outcome it must have. mbdb(), db() and legacy() write a two-file backup of their layout and
// return a Pristine, which says which output belongs to each file ID and what it should hold.
// Values are bent either in the writer's parameters before the write or in the finished files
// through setKey() and editNested(). ValueTable then runs the facade on a Case made from that
// Pristine, and the entry's expect function judges the Outcome.
const QByteArray kContent("Plain content of the stored file, a little longer than two AES blocks.\n");

// One row of the table. write runs inside the test, not while the table is built, and gets a
// folder path of its own; expect is called after the checks that runAndCheck() makes for all rows.
struct ValueCase {
    const char *name;
    std::function<Pristine(const QString &folder)> write;
    std::function<void(const Outcome &o)> expect;
};

// The top-level key of a property-list file set to value (written back in binary form).
void setKey(const QString &path, const char *key, Plist value)
{
    const QByteArray bytes = readWhole(path);
    plist_t root = nullptr;
    plistFromMemory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    // A failed ASSERT leaves this function only. The calling write function goes on, with the
    // failure recorded against the test.
    ASSERT_NE(root, nullptr) << qPrintable(path);
    Plist tree(root);
    tree.set(key, std::move(value));
    writeWhole(path, tree.toBinary());
}

// The property list held as data under key of the file at path, edited by edit and stored back.
void editNested(const QString &path, const char *key, const std::function<void(plist_t)> &edit)
{
    const QByteArray bytes = readWhole(path);
    plist_t root = nullptr;
    plistFromMemory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    ASSERT_NE(root, nullptr) << qPrintable(path);
    Plist tree(root);
    char *data = nullptr;
    uint64_t length = 0;
    // data stays null when the key is absent or does not hold data, which the next check turns
    // into a failure. On success it is a copy that the caller has to free.
    plist_get_data_val(plist_dict_get_item(tree.get(), key), &data, &length);
    ASSERT_NE(data, nullptr) << key;
    plist_t inner = nullptr;
    plistFromMemory(data, static_cast<uint32_t>(length), &inner);
    std::free(data);
    ASSERT_NE(inner, nullptr) << key;
    Plist nested(inner);
    // edit changes the nodes in place and must not free the root, which nested still needs for
    // writing the list back.
    edit(nested.get());
    tree.setData(key, nested.toBinary());
    writeWhole(path, tree.toBinary());
}

// Callers pass a running counter, so neighbouring cases get different types: 5 gives 5 % 4 = 1, an
// integer, and 7 gives 3, a real. Dictionaries, data and dates are not among them, so a key that
// expects one of those gets a wrong type for each counter value.
Plist wrongType(int which)
{
    switch (which % 4) {
    case 0:
        return Plist::string(QStringLiteral("true"));
    case 1:
        return Plist::uinteger(1);
    case 2:
        return Plist::array();
    default:
        return Plist::real(3.0);
    }
}

// Manifest.mbdb backups with two records; edit changes the records before writing and bytes the
// written file.
Pristine mbdb(const QString &folder, const std::function<void(QVector<vtest::MbdbItem> &)> &edit,
              const std::function<void(QByteArray &)> &bytes = nullptr)
{
    vtest::MbdbBackupSpec params;
    vtest::MbdbItem a;
    a.record.path = QStringLiteral("Library/a.txt");
    a.record.protectionClass = 3;
    a.content = kContent;
    vtest::MbdbItem b = a;
    b.record.path = QStringLiteral("Library/b.txt");
    params.items = {a, b};
    // Runs before the write, so the manifest is built from the changed records and stays well
    // formed. Damage to the encoding itself has to go through bytes, which patches the finished
    // file.
    if (edit)
        edit(params.items);
    const vtest::WrittenMbdbBackup w = vtest::writeMbdbBackup(folder, params);
    if (bytes) {
        QByteArray manifest = readWhole(folder + QStringLiteral("/Manifest.mbdb"));
        bytes(manifest);
        writeWhole(folder + QStringLiteral("/Manifest.mbdb"), manifest);
    }
    QMap<QString, QString> outputOf;
    QMap<QString, QByteArray> plain;
    for (int i = 0; i < w.fileIDs.size(); ++i) {
        // In this layout a stored file is named by its file ID alone, without a subfolder, so the
        // ID serves as key and as path.
        outputOf.insert(w.fileIDs[i], w.fileIDs[i]);
        // Relies on w.fileIDs having the order of params.items: index i means the same record in
        // both.
        plain.insert(w.fileIDs[i], params.items[i].content);
    }
    Pristine p = describe(folder, params.password, outputOf, plain);
    for (int i = 0; i < w.fileIDs.size(); ++i) {
        // A record with a size of zero or less is not expected from a whole run. With the sizes of
        // MbdbNegativeSizes, -1 and the smallest qint64, both records land here, so that run has
        // nothing to write.
        if (params.items[i].record.size <= 0)
            p.skipped << w.fileIDs[i];
    }
    return p;
}

// Manifest.db backups (encrypted database) with one encrypted file and one plain-stored file
// whose archive archive() may change.
Pristine db(const QString &folder, const std::function<void(Plist &)> &archive = nullptr,
            const std::function<void(vtest::Backup30Spec &)> &edit = nullptr)
{
    vtest::Backup30Spec params;
    params.journal = vtest::Journal::Delete;
    vtest::BackupFile a;
    a.relativePath = QStringLiteral("Library/a.txt");
    a.content = kContent;
    vtest::BackupFile b;
    b.relativePath = QStringLiteral("Library/b.txt");
    b.content = kContent;
    b.encrypt = false;
    // The archive is built here rather than by the writer, so that the callback can bend a single
    // value of an otherwise normal tree. rawMeta together with useRawMeta then puts exactly those
    // bytes into the database.
    if (archive) {
        vtest::FileArchive meta;
        meta.relativePath = b.relativePath;
        // The true length, so that an edit of another key leaves the size correct.
        meta.size = static_cast<quint64>(kContent.size());
        Plist tree = vtest::fileArchive(meta);
        archive(tree);
        b.rawMeta = tree.toBinary();
        b.useRawMeta = true;
    }
    params.files = {a, b};
    // Comes last, so it sees the finished file list and can still override what was set above.
    if (edit)
        edit(params);
    const vtest::Backup30 w = vtest::writeBackup30(folder, params);
    QMap<QString, QString> outputOf;
    QMap<QString, QByteArray> plain;
    for (int i = 0; i < w.fileIDs.size(); ++i) {
        // Stored files sit in a subfolder named by the first two characters of the ID: an ID
        // starting "3d0d" is found at "3d/3d0d...". plain is keyed by this path, not by the ID.
        const QString rel = w.fileIDs[i].left(2) + QLatin1Char('/') + w.fileIDs[i];
        outputOf.insert(w.fileIDs[i], rel);
        plain.insert(rel, params.files[i].content);
    }
    return describe(folder, params.password, outputOf, plain);
}

// The MBFile object of an archive tree.
plist_t fileObject(Plist &tree)
{
    // Index 0 of "$objects" is the "$null" placeholder in a keyed archive, so the first real
    // object is at 1. The node returned still belongs to tree and must not be freed.
    return plist_array_get_item(plist_dict_get_item(tree.get(), "$objects"), 1);
}

// For keys of the file object itself. Keys at the top of the archive, such as "$version" or
// "$top", are set on the tree directly.
void setObjectKey(Plist &tree, const char *key, Plist value)
{
    // The dictionary takes over the node, so value has to give it up with release(), or it would
    // be freed twice.
    plist_dict_set_item(fileObject(tree), key, value.release());
}

// edit changes the writer's options only. Wrong types in the property lists are put in by the
// table rows, once this function has written the files.
Pristine legacy(const QString &folder, const std::function<void(vtest::LegacyOptions &)> &edit = nullptr)
{
    vtest::LegacyOptions opts;
    vtest::LegacyFile a;
    a.path = QStringLiteral("Library/a.txt");
    a.content = kContent;
    vtest::LegacyFile b = a;
    b.path = QStringLiteral("Library/b.txt");
    opts.files = {a, b};
    if (edit)
        edit(opts);
    const vtest::LegacyWritten w = vtest::writeLegacyBackup(folder, opts);
    QMap<QString, QString> outputOf;
    QMap<QString, QByteArray> plain;
    for (int i = 0; i < w.files.size(); ++i) {
        // The stored name comes from the stem that the writer reports, while outputOf is keyed by
        // the file ID. The two need not be equal, so neither is derived from the other.
        const QString rel = w.files[i].stem + QStringLiteral(".mddata");
        outputOf.insert(w.files[i].fileID, rel);
        plain.insert(rel, opts.files[i].content);
    }
    return describe(folder, opts.password, outputOf, plain);
}

// Sorted by name, so that the same record is picked on each call. A row that calls it twice would
// otherwise risk editing one file and describing another.
QString firstMdinfo(const QString &folder)
{
    return folder + QLatin1Char('/') +
           QDir(folder).entryList(QStringList{QStringLiteral("*.mdinfo")}, QDir::Files, QDir::Name).value(0);
}

// The outcome when an odd value must do no harm: all three steps succeed, and both files of the
// backup can also be had one at a time.
void expectWhole(const Outcome &o)
{
    EXPECT_TRUE(o.loaded && o.unlocked && o.decrypted) << qPrintable(o.log.join(QLatin1Char('\n')));
    EXPECT_EQ(o.singles.size(), 2);
}

// o.log is a list, so contains() asks for an entry equal to the whole line; a part of one does not
// count. For messages with a varying end there is expectLineStarting().
void expectLine(const Outcome &o, const QString &line)
{
    EXPECT_TRUE(o.log.contains(line)) << "missing \"" << qPrintable(line) << "\" in:\n"
                                      << qPrintable(o.log.join(QLatin1Char('\n')));
}

void expectLineStarting(const Outcome &o, const QString &prefix)
{
    bool found = false;
    for (const QString &line : o.log)
        found = found || line.startsWith(prefix);
    EXPECT_TRUE(found) << "no line starting \"" << qPrintable(prefix) << "\" in:\n"
                       << qPrintable(o.log.join(QLatin1Char('\n')));
}

// A key bag whose first class-key entry claims length; the entries before it stay whole.
QByteArray keybagWithLength(quint32 length)
{
    vtest::KeybagSpec params;
    params.password = QStringLiteral("pw");
    vtest::ClassKeySpec key;
    key.protectionClass = 3;
    params.classKeys = {key};
    const QByteArray blob = vtest::buildKeybag(params).blob;
    // The first "UUID" is the bag's own, in its header; the second opens the first class-key
    // entry. Searching from one past the first hit finds it.
    const int second = blob.indexOf("UUID", blob.indexOf("UUID") + 1);
    EXPECT_GT(second, 0);
    QByteArray cut = blob.left(second + 4);
    // Writes the length with the highest byte first, as key bags store it: 0xFFFFFFF8 becomes FF
    // FF FF F8.
    for (int shift = 24; shift >= 0; shift -= 8)
        cut.append(static_cast<char>((length >> shift) & 0xFF));
    // Skips the four-byte tag and the four bytes of the old length, so the blob keeps its size and
    // only the claimed length is untrue.
    return cut + blob.mid(second + 8);
}

std::vector<ValueCase> cases()
{
    std::vector<ValueCase> list;
    // Static, so that the lambdas below can use it without capturing it. They run long after this
    // function has returned.
    static constexpr qint64 max = std::numeric_limits<qint64>::max();
    // Manifest.mbdb lengths and sizes.
    list.push_back({"MbdbEmptyStringsAsZeroLength",
                    [](const QString &f) {
                        return mbdb(f, [](QVector<vtest::MbdbItem> &items) {
                            // Only the first record is changed, so one manifest holds both ways of
                            // writing an empty string, and both records must read alike.
                            items[0].record.emptyAsZeroLength = true;
                        });
                    },
                    expectWhole});
    list.push_back({"MbdbLengthPastTheEnd",
                    [](const QString &f) {
                        return mbdb(f, nullptr, [](QByteArray &m) {
                            // Keeps the six bytes of the file header and then claims a string of
                            // 0xFFFE = 65534 bytes with 10 behind it. 0xFFFF would not do, since
                            // that length marks an absent string. The 12 counts two length bytes
                            // and ten letters.
                            m = m.left(6) + QByteArray("\xFF\xFE"
                                                       "HomeDomain",
                                                       12);
                        });
                    },
                    [](const Outcome &o) {
                        // The records are parsed during the load, so the damage shows there and
                        // not at the unlock.
                        EXPECT_FALSE(o.loaded);
                        expectLine(o, QStringLiteral("read domain fail"));
                    }});
    list.push_back({"MbdbSizeNear2To63",
                    [](const QString &f) {
                        return mbdb(f, [](QVector<vtest::MbdbItem> &items) {
                            // keepSize makes the writer leave the claimed size alone. The stored
                            // files stay short and must still come out whole, so a size from the
                            // manifest may not decide how much is read or allocated.
                            items[0].record.size = max;
                            items[0].keepSize = true;
                            items[1].record.size = max - 1;
                            items[1].keepSize = true;
                        });
                    },
                    expectWhole});
    list.push_back({"MbdbNegativeSizes",
                    [](const QString &f) {
                        return mbdb(f, [](QVector<vtest::MbdbItem> &items) {
                            items[0].record.size = -1;
                            items[0].keepSize = true;
                            // The smallest qint64 has no positive counterpart, so code that merely
                            // negates a size would not cope with it, whereas -1 would pass.
                            items[1].record.size = std::numeric_limits<qint64>::min();
                            items[1].keepSize = true;
                        });
                    },
                    [](const Outcome &o) {
                        // Nothing to write in a whole run; each file alone is still written.
                        EXPECT_TRUE(o.loaded && o.unlocked);
                        EXPECT_FALSE(o.decrypted);
                        EXPECT_EQ(o.singles.size(), 2);
                    }});
    // With no properties on the last record, the final byte of the manifest is its property count.
    // Set to 255, it announces entries of which not one byte follows, and the load must still
    // succeed.
    list.push_back(
        {"MbdbPropertyCount255AtTheEnd",
         [](const QString &f) { return mbdb(f, nullptr, [](QByteArray &m) { m[m.size() - 1] = '\xFF'; }); },
         [](const Outcome &o) { EXPECT_TRUE(o.loaded); }});
    list.push_back({"MbdbKeyBlobTooShort",
                    [](const QString &f) {
                        // Stored plain, so the writer keeps the record's own key blob.
                        return mbdb(f, [](QVector<vtest::MbdbItem> &items) {
                            items[0].encrypt = false;
                            // Begins with class 3 as a full blob does, but ends after three bytes,
                            // with no wrapped key behind it.
                            items[0].record.encryptionKey = QByteArray("\x03\x00\x00", 3);
                        });
                    },
                    [](const Outcome &o) {
                        EXPECT_TRUE(o.loaded && o.unlocked && o.decrypted);
                        expectLineStarting(o, QStringLiteral("file "));
                        // The untouched second record is the one that can still be decrypted
                        // alone. One bad key blob must not take the rest of the backup with it.
                        EXPECT_EQ(o.singles.size(), 1);
                        EXPECT_EQ(o.out.size(), 5) << "one stored file and four closing copies";
                    }});
    list.push_back({"MbdbProtectionClassMismatch",
                    [](const QString &f) {
                        // The record still says class 3, so the class in its key blob contradicts
                        // it. The row asks for the log line and leaves open whether the files
                        // decrypt.
                        return mbdb(f, [](QVector<vtest::MbdbItem> &items) { items[0].blobClass = 4; });
                    },
                    [](const Outcome &o) {
                        EXPECT_TRUE(o.loaded && o.unlocked);
                        expectLineStarting(o, QStringLiteral("protection clz not match"));
                    }});
    // Key bag lengths near 2^32 and iteration counts out of range.
    for (quint32 length : {0xFFFFFFFFu, 0xFFFFFFF8u, 0x80000000u}) {
        // The lengths are chosen for 32-bit arithmetic. Adding the eight bytes of tag and length
        // to 0xFFFFFFF8 gives 2^32, which wraps to 0, and 0xFFFFFFFF wraps to 7, so a bounds check
        // done in 32 bits would pass both. 0x80000000 turns negative when taken as a signed int.
        list.push_back({length == 0xFFFFFFFFu   ? "KeybagLength2To32Minus1"
                        : length == 0xFFFFFFF8u ? "KeybagLengthNear2To32"
                                                : "KeybagLength2To31",
                        [length](const QString &f) {
                            Pristine p = mbdb(f, nullptr);
                            setKey(f + QStringLiteral("/Manifest.plist"), "BackupKeyBag",
                                   Plist::data(keybagWithLength(length)));
                            return p;
                        },
                        [](const Outcome &o) {
                            // The load does not judge the key bag; it is refused at the unlock,
                            // before anything is written.
                            EXPECT_TRUE(o.loaded);
                            EXPECT_FALSE(o.unlocked);
                            expectLine(o, QStringLiteral("Backup Keybag invalid"));
                            EXPECT_TRUE(o.out.isEmpty() && o.single.isEmpty());
                        }});
    }
    // A wrong type at every key that is read.
    const char *const manifestKeys[] = {"IsEncrypted", "WasPasscodeSet", "BackupKeyBag", "Lockdown", "Date"};
    // Counts on across keys and layouts, so the type changes from case to case. "BackupKeyBag" has
    // the values 6, 7 and 8, and so gets an array, a real and a string.
    int which = 0;
    for (const char *key : manifestKeys) {
        for (int layout = 0; layout < 3; ++layout, ++which) {
            const std::string name = std::string("ManifestPlist_") + key + "_" + "v" + std::to_string(layout);
            static std::vector<std::string> names;
            names.push_back(name);
            list.push_back({names.back().c_str(),
                            [key, layout, which](const QString &f) {
                                // Layout 0 is the ".mdinfo" one, 1 has a Manifest.mbdb and 2 a
                                // Manifest.db. The test names carry these numbers as v0 to v2.
                                Pristine p = layout == 0 ? legacy(f) : layout == 1 ? mbdb(f, nullptr) : db(f);
                                // A non-zero integer is a documented true flag, not a wrong type.
                                const bool flag = QLatin1String(key) == QLatin1String("IsEncrypted");
                                // "IsEncrypted" does not take part in the rotation: with layout 1
                                // the counter is 1, and wrongType(1) would give the integer 1,
                                // which counts as true.
                                setKey(f + QStringLiteral("/Manifest.plist"), key,
                                       flag ? Plist::string(QStringLiteral("true")) : wrongType(which));
                                return p;
                            },
                            [key, layout](const Outcome &o) {
                                const QString k = QLatin1String(key);
                                if (k == QLatin1String("IsEncrypted") && layout == 2) {
                                    // An encrypted database in a backup that says it is plain.
                                    EXPECT_FALSE(o.loaded);
                                    expectLine(o, QStringLiteral("Manifest.db read fail"));
                                    // Nothing after this point applies to a backup that did not
                                    // load.
                                    return;
                                }
                                EXPECT_TRUE(o.loaded);
                                if (k == QLatin1String("IsEncrypted")) {
                                    // Not encrypted: nothing is decrypted and nothing written.
                                    EXPECT_FALSE(o.encrypted);
                                    EXPECT_FALSE(o.unlocked);
                                    EXPECT_FALSE(o.decrypted);
                                    EXPECT_TRUE(o.out.isEmpty() && o.single.isEmpty());
                                } else if (k == QLatin1String("BackupKeyBag") && layout != 0) {
                                    // Layout 0 is left out of this branch because its unlock does
                                    // not need a key bag. There a broken one must do no harm, and
                                    // the case falls through to expectWhole().
                                    EXPECT_FALSE(o.unlocked);
                                    EXPECT_TRUE(o.out.isEmpty() && o.single.isEmpty());
                                } else {
                                    // "WasPasscodeSet", "Lockdown" and "Date" end here for all
                                    // three layouts: they describe the backup, and decryption must
                                    // not depend on them.
                                    expectWhole(o);
                                }
                            }});
        }
    }
    // This key is needed to open the encrypted database. The load succeeds without it, so the
    // failure has to appear at the unlock, with its own message.
    list.push_back({"ManifestPlist_ManifestKey_v30",
                    [](const QString &f) {
                        Pristine p = db(f);
                        setKey(f + QStringLiteral("/Manifest.plist"), "ManifestKey",
                               Plist::string(QStringLiteral("k")));
                        return p;
                    },
                    [](const Outcome &o) {
                        EXPECT_TRUE(o.loaded);
                        EXPECT_FALSE(o.unlocked);
                        expectLine(o, QStringLiteral("decrypt Manifest fail"));
                    }});
    // The unlock of the oldest layout depends on "AuthData". With a string in its place even the
    // right password must fail, and no output may appear.
    list.push_back({"ManifestPlist_AuthData_v10",
                    [](const QString &f) {
                        Pristine p = legacy(f);
                        setKey(f + QStringLiteral("/Manifest.plist"), "AuthData",
                               Plist::string(QStringLiteral("a")));
                        return p;
                    },
                    [](const Outcome &o) {
                        EXPECT_TRUE(o.loaded);
                        EXPECT_FALSE(o.unlocked);
                        EXPECT_TRUE(o.out.isEmpty() && o.single.isEmpty());
                    }});
    // Unlike "AuthData", "Data" is not needed for decryption: the files are still found through
    // their ".mdinfo" files, so the outcome is whole.
    list.push_back({"ManifestPlist_Data_v10",
                    [](const QString &f) {
                        Pristine p = legacy(f);
                        setKey(f + QStringLiteral("/Manifest.plist"), "Data", Plist::array());
                        return p;
                    },
                    expectWhole});
    const char *const infoKeys[] = {"Display Name",      "Device Name",     "Serial Number",
                                    "Product Version",   "iTunes Version",  "Product Type",
                                    "Unique Identifier", "Last Backup Date"};
    for (const char *key : infoKeys) {
        static std::vector<std::string> names;
        names.push_back(std::string("InfoPlist_") + key);
        list.push_back({names.back().c_str(),
                        [key](const QString &f) {
                            Pristine p = mbdb(f, nullptr);
                            // A dictionary is wrong for all of these keys, which hold text or a
                            // date. They only describe the device and the backup, so both files
                            // must still decrypt.
                            setKey(f + QStringLiteral("/Info.plist"), key, Plist::dict());
                            return p;
                        },
                        expectWhole});
    }
    list.push_back({"StatusPlist_VersionAsReal",
                    [](const QString &f) {
                        Pristine p = mbdb(f, nullptr);
                        setKey(f + QStringLiteral("/Status.plist"), "Version", Plist::real(2.4));
                        return p;
                    },
                    [](const Outcome &o) {
                        // A "Version" that is not a string reads as 0: the oldest layout, which
                        // finds no ".mdinfo" files here.
                        EXPECT_TRUE(o.loaded);
                        EXPECT_FALSE(o.decrypted);
                        EXPECT_TRUE(o.out.isEmpty() && o.single.isEmpty());
                    }});
    list.push_back({"Mdinfo_IsEncryptedAsString",
                    [](const QString &f) {
                        Pristine p = legacy(f);
                        // Kept in a variable because the name is used twice: to edit the file and
                        // to derive its ".mddata" partner, which shares the stem.
                        const QString mdinfo = firstMdinfo(f);
                        setKey(mdinfo, "IsEncrypted", Plist::string(QStringLiteral("true")));
                        // Taken as plain: its ".mddata" is copied as it is stored.
                        p.unchecked << QFileInfo(mdinfo).completeBaseName() + QStringLiteral(".mddata");
                        return p;
                    },
                    [](const Outcome &o) { EXPECT_TRUE(o.loaded && o.unlocked); }});
    list.push_back({"Mdinfo_MetadataAsString",
                    [](const QString &f) {
                        Pristine p = legacy(f);
                        setKey(firstMdinfo(f), "Metadata", Plist::string(QStringLiteral("m")));
                        return p;
                    },
                    [](const Outcome &o) {
                        // Metadata that cannot be decrypted is logged for its record, and the run
                        // as a whole still counts as a success. How many files can be had singly
                        // is not judged here.
                        EXPECT_TRUE(o.loaded && o.unlocked && o.decrypted);
                        expectLineStarting(o, QStringLiteral("decrypt metadata fail for: "));
                    }});
    list.push_back({"Mdinfo_FileLengthNear2To64",
                    [](const QString &f) {
                        return legacy(
                            f, [](vtest::LegacyOptions &opts) { opts.files[0].withFileLength = false; });
                    },
                    expectWhole});
    // Nested dictionaries: "Lockdown", the "Files" entries of "Data" and plain ".mdinfo" metadata.
    list.push_back({"Lockdown_EveryKeyWrongType",
                    [](const QString &f) {
                        Pristine p = mbdb(f, nullptr);
                        // The dictionary itself is of the right type and its members are wrong.
                        // The row "ManifestPlist_Lockdown" covers the opposite case, a "Lockdown"
                        // that is no dictionary.
                        Plist lockdown = Plist::dict();
                        for (const char *key : {"DeviceName", "SerialNumber", "ProductVersion", "ProductType",
                                                "UniqueDeviceID"})
                            lockdown.setUInt(key, 7);
                        setKey(f + QStringLiteral("/Manifest.plist"), "Lockdown", std::move(lockdown));
                        return p;
                    },
                    expectWhole});
    list.push_back({"DataFiles_EveryKeyWrongType",
                    [](const QString &f) {
                        Pristine p = legacy(f);
                        // "Data" holds a complete property list as bytes, so its entries cannot be
                        // reached with setKey().
                        editNested(f + QStringLiteral("/Manifest.plist"), "Data", [](plist_t data) {
                            plist_t files = plist_dict_get_item(data, "Files");
                            plist_dict_iter it = nullptr;
                            plist_dict_new_iter(files, &it);
                            char *key = nullptr;
                            plist_t entry = nullptr;
                            // Takes one step only, so the first entry is damaged and the other
                            // stays as written. The key and the iterator are allocated for the
                            // caller and freed below; entry still belongs to files.
                            plist_dict_next_item(files, it, &key, &entry);
                            std::free(key);
                            std::free(it);
                            // An empty "Files" would leave entry null, and the row would then test
                            // nothing.
                            ASSERT_NE(entry, nullptr);
                            plist_dict_set_item(entry, "Domain", plist_new_uint(1));
                            plist_dict_set_item(entry, "ModificationTime", plist_new_string("yesterday"));
                            plist_dict_set_item(entry, "FileLength", plist_new_string("70"));
                            plist_dict_set_item(entry, "Mode", plist_new_bool(1));
                        });
                        return p;
                    },
                    expectWhole});
    list.push_back({"DataFiles_NotADictionary",
                    [](const QString &f) {
                        Pristine p = legacy(f);
                        editNested(f + QStringLiteral("/Manifest.plist"), "Data", [](plist_t data) {
                            // Replaces the whole dictionary, so code that walks the entries must
                            // first check what kind of node it has.
                            plist_dict_set_item(data, "Files", plist_new_array());
                            plist_dict_set_item(data, "DeviceId", plist_new_uint(5));
                        });
                        return p;
                    },
                    expectWhole});
    list.push_back({"PlainMetadata_EveryKeyWrongType",
                    [](const QString &f) {
                        Pristine p = legacy(f, [](vtest::LegacyOptions &opts) {
                            // With encryption off the metadata is stored as a readable property
                            // list. editNested() could not parse it otherwise.
                            opts.files[0].encrypted = 0;
                            opts.files[1].encrypted = 0;
                        });
                        // Stored plain: copied as it is stored, so not compared with the plain text.
                        for (const QString &mdinfo :
                             QDir(f).entryList(QStringList{QStringLiteral("*.mdinfo")})) {
                            const QString path = f + QLatin1Char('/') + mdinfo;
                            const QByteArray bytes = readWhole(path);
                            // editNested() fails the test when the key is missing, so files
                            // without "Metadata" are passed over.
                            if (bytes.contains("Metadata") && !bytes.isEmpty()) {
                                editNested(path, "Metadata", [](plist_t meta) {
                                    // Limits the change to metadata that names a file, so that no
                                    // path is added where there was none.
                                    if (plist_dict_get_item(meta, "Path")) {
                                        plist_dict_set_item(meta, "Domain", plist_new_uint(3));
                                        plist_dict_set_item(meta, "Path", plist_new_data("p", 1));
                                    }
                                });
                            }
                        }
                        return p;
                    },
                    [](const Outcome &o) { EXPECT_TRUE(o.loaded && o.unlocked && o.decrypted); }});
    // NSKeyedArchiver archives.
    struct ArchiveEdit {
        const char *name;
        std::function<void(Plist &)> edit;
        // The archive cannot be read as a file record at all, so the backup shows one file fewer.
        bool dropped;
        // The record is kept, but its size does not count as positive. 2^64 - 1 has the same bits
        // as -1 in a signed 64-bit number and is skipped like a size given as a string, whereas
        // 2^63 - 1 is still positive and is not.
        bool skipped;
    };
    // The two flags at the end of each row are dropped and skipped, in that order. Damage to a
    // value of the file object keeps the record; damage to the frame of the archive ("$objects",
    // "$top", "$archiver") drops it.
    const ArchiveEdit edits[] = {
        {"Archive_SizeAsString",
         [](Plist &t) { setObjectKey(t, "Size", Plist::string(QStringLiteral("70"))); }, false, true},
        {"Archive_SizeNear2To64", [](Plist &t) { setObjectKey(t, "Size", Plist::uinteger(~0ull)); }, false,
         true},
        {"Archive_SizeNear2To63",
         [](Plist &t) { setObjectKey(t, "Size", Plist::uinteger(0x7FFFFFFFFFFFFFFFull)); }, false, false},
        {"Archive_ModeAsReal", [](Plist &t) { setObjectKey(t, "Mode", Plist::real(1.5)); }, false, false},
        {"Archive_TimesAndClassWrongTypes",
         [](Plist &t) {
             setObjectKey(t, "Birth", Plist::real(1.5));
             setObjectKey(t, "LastModified", Plist::string(QStringLiteral("now")));
             setObjectKey(t, "LastStatusChange", Plist::boolean(true));
             setObjectKey(t, "ProtectionClass", Plist::string(QStringLiteral("3")));
             // Sits at the top of the archive, outside the file object, hence set on the tree.
             // Although it is the wrong type, the record has to survive.
             t.set("$version", Plist::string(QStringLiteral("100000")));
         },
         false, false},
        {"Archive_RelativePathInline",
         [](Plist &t) { setObjectKey(t, "RelativePath", Plist::string(QStringLiteral("x"))); }, false, false},
        {"Archive_EncryptionKeyAsData", [](Plist &t) { setObjectKey(t, "EncryptionKey", Plist::data("k")); },
         false, false},
        {"Archive_TargetUidOutOfRange",
         [](Plist &t) { setObjectKey(t, "Target", Plist::uid(0xFFFFFFFFull)); }, false, false},
        {"Archive_ObjectsAsDict", [](Plist &t) { t.set("$objects", Plist::dict()); }, true, false},
        {"Archive_TopAsArray", [](Plist &t) { t.set("$top", Plist::array()); }, true, false},
        {"Archive_ArchiverAsInteger", [](Plist &t) { t.setUInt("$archiver", 1); }, true, false},
        {"Archive_RootUidOutOfRange",
         [](Plist &t) {
             Plist top = Plist::dict();
             // An index of 40 bits, far past the few entries of "$objects". Without a root there
             // is no file object to read, so the record is dropped, while the out-of-range
             // "Target" above costs nothing but that one value.
             top.setUid("root", 0xFFFFFFFFFFull);
             t.set("$top", std::move(top));
         },
         true, false}};
    for (const ArchiveEdit &e : edits) {
        // Copied out of the row because the lambdas run after this function has returned, when
        // edits no longer exists. Capturing e by reference would leave them with a dangling one.
        const auto edit = e.edit;
        const bool dropped = e.dropped;
        const bool skipped = e.skipped;
        list.push_back({e.name,
                        [edit, skipped](const QString &f) {
                            Pristine p = db(f, edit);
                            // Marks both file IDs, the untouched file's as well as that of the
                            // edited one.
                            if (skipped)
                                p.skipped << p.outputOf.keys();
                            return p;
                        },
                        [dropped](const Outcome &o) {
                            // Holds for dropped records too: one unreadable archive must not make
                            // the load, the unlock or the whole run fail.
                            EXPECT_TRUE(o.loaded && o.unlocked && o.decrypted)
                                << qPrintable(o.log.join(QLatin1Char('\n')));
                            EXPECT_EQ(o.singles.size(), dropped ? 1 : 2)
                                << qPrintable(o.log.join(QLatin1Char('\n')));
                        }});
    }
    return list;
}

class ValueTable : public ::testing::TestWithParam<ValueCase> {};

// The order is fixed: write creates the backup, the Case is made from its description,
// runAndCheck() applies the common checks and returns the Outcome, and only then does the row
// judge it. Each row has its own temporary folder, so damage cannot reach the next one.
TEST_P(ValueTable, DocumentedOutcome)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Pristine p = GetParam().write(dir.path() + QStringLiteral("/written"));
    Case c(p);
    const Outcome o = c.runAndCheck(p, QStringLiteral("value"));
    GetParam().expect(o);
}

INSTANTIATE_TEST_SUITE_P(Values, ValueTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ValueCase> &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and needs them to be unique. "InfoPlist_Display Name" becomes
                             // "InfoPlist_Display_Name", so two rows must not differ in
                             // punctuation alone.
                             std::string name = info.param.name;
                             for (char &ch : name) {
                                 // isalnum() is undefined for negative values other than EOF,
                                 // which a plain char can hold, hence the cast.
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             }
                             return name;
                         });

} // namespace
