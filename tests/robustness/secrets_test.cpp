// SPDX-License-Identifier: Apache-2.0
// Passwords and keys never leave the library: with a right password, a wrong one and a damaged
// key bag, nothing that the library logs or prints on standard output holds the password or any
// key of the backup (passcode key, class keys, the oldest layout's backup key), in text or hex.
#include "harness.h"

#include "backupwriter.h"
#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "veldrane.h"
#include "backup/plistcompat.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Writes one backup per layout under a single recognisable password, then loads, unlocks and
// decrypts each while its log lines and standard output are collected and searched for secrets.
// writeAll() hands each folder on with its raw keys, and run() does one pass and the search. The
// test makes a right and a wrong pass over all folders before it alters the key bag of the first,
// because the passes read the folders in place. That last pass must print a known line, which also
// proves that the capture works.
const QString kPassword = QStringLiteral("Pa55-w0rd-that-is-easy-to-spot");

// userData is the QStringList given to setLogCallback(), so run() declares that list outside the
// block in which the Veldrane object lives.
void collect(const char *message, void *userData)
{
    static_cast<QStringList *>(userData)->append(QString::fromUtf8(message));
}

// Everything written to standard output (file descriptor 1) while it lives.
class StdoutCapture {
public:
    explicit StdoutCapture(const QString &path) : path(path)
    {
        // Text buffered earlier would otherwise be flushed into the capture file after the switch.
        std::fflush(stdout);
        saved = ::dup(1);
        std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "w");
        EXPECT_NE(file, nullptr);
        ::dup2(::fileno(file), 1);
        // Descriptor 1 is by now its own handle on the file, so closing the stream does not end
        // the capture.
        std::fclose(file);
    }
    // Call it once per capture: it puts the saved descriptor back and closes it, and no destructor
    // does so.
    QByteArray finish()
    {
        // Still before the switch back, or the text left in the buffer would go to the real output
        // and escape the search.
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        return readWhole(path);
    }

private:
    QString path;
    int saved = -1;
};

struct Secrets {
    QString folder;
    QList<QByteArray> keys;
};

// Returns what was printed, so that a caller can tell the capture works.
QByteArray run(const Secrets &s, const QString &password, const QString &scratch)
{
    EXPECT_TRUE(QDir().mkpath(scratch));
    QStringList log;
    StdoutCapture capture(scratch + QStringLiteral("/stdout"));
    {
        // The block ends before finish(), so that what the destructor prints is captured too. The
        // results of the calls are ignored, because some passes are meant to fail and only their
        // output counts.
        Veldrane veldrane;
        veldrane.setLogCallback(&collect, &log);
        veldrane.loadBackup(s.folder);
        veldrane.unlock(password);
        veldrane.decryptTo(scratch + QStringLiteral("/out"), nullptr);
    }
    const QByteArray printed = capture.finish();
    const QByteArray text = log.join(QLatin1Char('\n')).toUtf8() + '\n' + printed;
    EXPECT_FALSE(text.contains(kPassword.toUtf8()));
    EXPECT_FALSE(text.contains(kPassword.toUtf8().toHex()));
    for (const QByteArray &key : s.keys) {
        EXPECT_GE(key.size(), 16);
        EXPECT_FALSE(text.contains(key));
        // toHex() gives lower case, so lowering the text finds a key printed in either case.
        EXPECT_FALSE(text.toLower().contains(key.toHex()));
        EXPECT_FALSE(text.contains(key.toBase64()));
    }
    return printed;
}

// The order matters: the test takes index 0 as the v24 backup.
QList<Secrets> writeAll(const QString &root)
{
    QList<Secrets> all;
    {
        vtest::MbdbBackupSpec params;
        params.password = kPassword;
        vtest::MbdbItem item;
        item.record.path = QStringLiteral("Library/a");
        item.record.protectionClass = 3;
        item.content = "content";
        params.items = {item};
        const vtest::WrittenMbdbBackup w = vtest::writeMbdbBackup(root + QStringLiteral("/v24"), params);
        Secrets s{w.folder, {w.keybag.passcodeKey}};
        for (const vtest::ClassKeySpec &k : w.keybag.classKeys)
            s.keys << k.key;
        all << s;
    }
    {
        vtest::Backup30Spec params;
        params.password = kPassword;
        vtest::BackupFile file;
        file.relativePath = QStringLiteral("Library/a");
        file.content = "content";
        params.files = {file};
        const vtest::Backup30 w = vtest::writeBackup30(root + QStringLiteral("/v30"), params);
        Secrets s{w.folder, {w.keybag.passcodeKey}};
        for (const vtest::ClassKeySpec &k : w.keybag.classKeys)
            s.keys << k.key;
        all << s;
    }
    {
        vtest::LegacyOptions opts;
        opts.password = kPassword;
        vtest::LegacyFile file;
        file.path = QStringLiteral("Library/a");
        file.content = "content";
        opts.files = {file};
        const vtest::LegacyWritten w = vtest::writeLegacyBackup(root + QStringLiteral("/v10"), opts);
        all << Secrets{root + QStringLiteral("/v10"), {w.backupKey}};
    }
    return all;
}

TEST(Secrets, NeverLoggedOrPrinted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<Secrets> all = writeAll(dir.path());
    int n = 0;
    for (const Secrets &s : all) {
        SCOPED_TRACE(qPrintable(s.folder));
        const QString scratch = dir.path() + QStringLiteral("/run%1").arg(n++);
        run(s, kPassword, scratch + QStringLiteral("-right"));
        // The wrong password begins with the right one, so the search for kPassword would find
        // this one in the output as well.
        run(s, kPassword + QStringLiteral("x"), scratch + QStringLiteral("-wrong"));
    }
    // A key bag of a type that is not a backup's makes the unlock print its reason.
    const Secrets &v24 = all[0];
    QByteArray manifest = readWhole(v24.folder + QStringLiteral("/Manifest.plist"));
    plist_t root = nullptr;
    plistFromMemory(manifest.constData(), static_cast<uint32_t>(manifest.size()), &root);
    ASSERT_NE(root, nullptr);
    vtest::Plist tree(root);
    char *blob = nullptr;
    uint64_t length = 0;
    plist_get_data_val(plist_dict_get_item(tree.get(), "BackupKeyBag"), &blob, &length);
    QByteArray bag(blob, static_cast<int>(length));
    std::free(blob);
    const int type = bag.indexOf("TYPE");
    ASSERT_GT(type, 0);
    // A key bag entry is a four-byte tag, a four-byte length and the value, so the value starts at
    // type + 8. The explicit size 4 keeps the zero bytes, which would end a C string.
    bag.replace(type + 8, 4, QByteArray("\x00\x00\x00\x02", 4));
    tree.setData("BackupKeyBag", bag);
    writeWhole(v24.folder + QStringLiteral("/Manifest.plist"), tree.toBinary());
    const QByteArray printed = run(v24, kPassword, dir.path() + QStringLiteral("/broken"));
    EXPECT_TRUE(printed.startsWith("Keybag's type is not BACKUP or OTA")) << printed.constData();
}

} // namespace
