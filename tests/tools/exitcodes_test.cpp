// SPDX-License-Identifier: Apache-2.0
// The host's exit codes and error lines: one table of command lines against written backups, each
// with the code and the words a person should see.
#include "cli_support.h"

#include "backupwriter.h"
#include "mbdbwriter.h"
#include "backup/plistcompat.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <plist/plist.h>

using namespace clitest;

namespace {

// Replaces the "BackupKeyBag" of the backup's Manifest.plist by what change makes of it.
template <typename Change>
void changeKeyBag(const QString &folder, Change change)
{
    const QByteArray bytes = readAll(QDir(folder).filePath(QStringLiteral("Manifest.plist")));
    plist_t root = nullptr;
    plistFromMemory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    // ASSERT_NE returns from this helper alone; a manifest that does not parse marks the test as
    // failed, but the caller runs on with the folder unchanged.
    ASSERT_NE(root, nullptr);
    vtest::Plist manifest(root);
    char *data = nullptr;
    uint64_t length = 0;
    // libplist hands out a malloc'd copy of the data, which the caller frees. The QByteArray makes
    // its own deep copy, so the buffer can be freed before change sees the bag.
    plist_get_data_val(plist_dict_get_item(root, "BackupKeyBag"), &data, &length);
    const QByteArray bag(data, int(length));
    free(data);
    manifest.setData("BackupKeyBag", change(bag));
    // The manifest is written back over the old one, so the folder differs from a good backup in
    // its key bag alone.
    vtest::BackupWriter(folder).writeManifest(manifest);
}

// An encrypted Manifest.mbdb backup whose "BackupKeyBag" is replaced by bytes that are no key bag.
void damageKeyBag(const QString &folder)
{
    changeKeyBag(folder, [](const QByteArray &) { return QByteArray("not a key bag"); });
}

// The key bag's ITER set to 2^31-1 rounds, which would hold the unlock for many minutes.
QByteArray withHugeIterations(QByteArray bag)
{
    // The explicit length 8 is needed because the pattern holds NUL bytes, at which a plain C
    // string would end. It matches the four letters of the tag and a big-endian length of 4, so
    // the value starts at + 8: a tag found at offset 100 has its rounds in bytes 108 to 111. The
    // replacement is as long as the value, so the rest of the bag keeps its place.
    const int at = bag.indexOf(QByteArray("ITER\0\0\0\x04", 8));
    if (at >= 0)
        bag.replace(at + 8, 4, QByteArray("\x7f\xff\xff\xff", 4));
    // A bag without the tag comes back unchanged.
    return bag;
}

// One command line with its expected result. A null says means that only the exit code is checked;
// otherwise says must occur somewhere in standard error, not match it whole.
struct Case {
    const char *name;
    QStringList args;
    int exitCode;
    const char *says;
};

// All the backups are written first, each broken in one way, and then the table runs every command
// line against them with one password.
TEST(ExitCodes, EachFailureHasItsCodeAndLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString encrypted = dir.filePath(QStringLiteral("encrypted"));
    const QString password = writeBackup(Layout::Mbdb, encrypted, true).password;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    writeBackup(Layout::ManifestDb, plain, false);
    const QString damaged = dir.filePath(QStringLiteral("damaged"));
    writeBackup(Layout::Mbdb, damaged, true);
    damageKeyBag(damaged);
    const QString noKeyBag = dir.filePath(QStringLiteral("no-key-bag"));
    writeBackup(Layout::ManifestDb, noKeyBag, true);
    // An empty value is expected to count as no key bag at all, a different message from that for
    // the garbage bytes in the damaged backup.
    changeKeyBag(noKeyBag, [](const QByteArray &) { return QByteArray(); });
    const QString slowKeyBag = dir.filePath(QStringLiteral("slow-key-bag"));
    writeBackup(Layout::Mbdb, slowKeyBag, true);
    changeKeyBag(slowKeyBag, withHugeIterations);
    const QString missing = dir.filePath(QStringLiteral("missing"));
    {
        vtest::MbdbBackupSpec params;
        // The backup takes the password that every run passes, so the unlock succeeds and the
        // command gets as far as the stored files.
        params.password = password;
        for (const char *name : {"a.txt", "b.txt"}) {
            vtest::MbdbItem item;
            item.record.path = QString::fromLatin1(name);
            item.record.protectionClass = 3;
            item.content = "content";
            params.items.append(item);
        }
        // b.txt stays in the file list but gets no stored file, while a.txt is complete: one
        // failed file is enough for exit code 4.
        params.items[1].storeFile = false;
        vtest::writeMbdbBackup(missing, params);
    }
    const QString empty = dir.filePath(QStringLiteral("empty"));
    // The folder exists but holds nothing, which separates "not a backup folder" from "no such
    // folder"; both give code 2.
    ASSERT_TRUE(QDir().mkpath(empty));
    const QString out = dir.filePath(QStringLiteral("out"));
    // Forty hex digits, the length of a SHA-1 file ID, so the ID has the right form and fails only
    // because no record bears it.
    const QString unknownId = QStringLiteral("0123456789012345678901234567890123456789");
    const QString D = QStringLiteral("decrypt");

    // In these rows 1 stands for a wrong command line, 2 for a backup that cannot be opened and 4
    // for a run in which a file failed.
    const Case cases[] = {
        {"no arguments", {}, 1, "Usage: veldrane COMMAND"},
        {"unknown command", {QStringLiteral("decode"), encrypted}, 1, "unknown command decode"},
        {"missing argument", {D, encrypted}, 1, "decrypt takes BACKUP OUT"},
        {"unknown option", {D, QStringLiteral("--fast"), encrypted, out}, 1, "unknown option 'fast'"},
        {"unknown selection",
         {QStringLiteral("extract"), QStringLiteral("--only"), QStringLiteral("selfies"), encrypted, out},
         1,
         "unknown selection selfies; the selections are: messages, call-history"},
        {"no such folder",
         {QStringLiteral("info"), dir.filePath(QStringLiteral("nowhere"))},
         2,
         "no such folder"},
        {"not a backup", {QStringLiteral("info"), empty}, 2, "not a backup folder"},
        {"damaged key bag", {D, damaged, out}, 2, "key bag is damaged"},
        {"empty key bag", {QStringLiteral("list"), noKeyBag}, 2, "holds no key bag"},
        {"key bag asking for 2^31-1 rounds",
         {D, slowKeyBag, dir.filePath(QStringLiteral("out-slow"))},
         2,
         "far more password rounds than a device writes"},
        {"output is the backup", {D, encrypted, encrypted}, 1, "the output folder is the backup folder"},
        {"output inside the backup",
         {D, encrypted, QDir(encrypted).filePath(QStringLiteral("x"))},
         1,
         "inside the backup folder"},
        {"a stored file missing",
         {D, missing, dir.filePath(QStringLiteral("out-missing"))},
         4,
         "could not write"},
        {"unknown file id",
         {QStringLiteral("extract"), QStringLiteral("--verbose"), encrypted, out, unknownId},
         4,
         "veldrane: library: no file 0123456789012345678901234567890123456789"},
        {"plain backup, decrypt", {D, plain, dir.filePath(QStringLiteral("never"))}, 0, nullptr},
        {"version", {QStringLiteral("--version")}, 0, nullptr},
        {"help of a command", {QStringLiteral("help"), QStringLiteral("export")}, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = runWith(password, c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.constData();
        if (c.says) {
            EXPECT_TRUE(result.err.contains(c.says)) << result.err.constData();
        }
    }

    // The table ran decrypt on the plain backup with this output folder and expected code 0, so
    // the success must not have left a folder behind.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("never"))))
        << "a plain backup is not decrypted";
    // This message is looked for on standard output, which the table's check of standard error
    // does not cover.
    EXPECT_TRUE(runWith(password, {D, plain, out}).out.contains("is not encrypted"));
    EXPECT_TRUE(runWith(password, {QStringLiteral("--version")}).out.contains("0.1.0"));
    const QByteArray help = runWith(password, {QStringLiteral("export"), QStringLiteral("--help")}).out;
    EXPECT_TRUE(help.contains("Exit codes")) << help.constData();
    EXPECT_TRUE(help.contains("--password-file"));
}

} // namespace
