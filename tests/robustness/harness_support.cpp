// SPDX-License-Identifier: Apache-2.0
// The damaged-backup harness: pristine backups of the three layouts, the facade run and the
// checks shared by every case of the bad-input tables.
#include "harness.h"

#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "veldrane.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

// Builds encrypted backups in three layouts, runs a damaged copy through the facade and checks the
// result. writePristine or describe yields a Pristine, Case copies its folder under a private
// root, the caller damages one file there, and runAndCheck snapshots the folders, calls runFacade
// and compares outputs and log lines with the Pristine. The damage has to be done before
// runAndCheck, because its first snapshot is the reference for "unchanged". TMPDIR is shared by
// the whole process and belongs to the living Case, so two cases must not overlap in threads.
const char *layoutName(Layout layout)
{
    switch (layout) {
    case Layout::V10:
        return "v10";
    case Layout::V24:
        return "v24";
    case Layout::V30:
        return "v30";
    }
    return "?";
}

namespace {

const QByteArray kSmall("The first stored file: a short note that fits in a few blocks.\n");

// Writes the decimal numbers from 0 up, each followed by a space, so that every stretch of the
// text differs from its neighbours and a swapped or repeated chunk shows in a comparison. The loop
// tests the size before each number: 0 to 999 take 3890 bytes, and 3222 numbers of five bytes each
// then reach exactly 20000.
QByteArray bigContent()
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < 20000; ++i)
        bytes += QByteArray::number(i) + ' ';
    return bytes;
}

// Gives the paths relative to folder, with hidden files. QDir::System is left out of the filter,
// so a named pipe is not listed and no caller blocks by opening one. A folder that does not exist
// gives an empty list.
QStringList listFiles(const QString &folder)
{
    QStringList names;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << root.relativeFilePath(it.next());
    // The iterator promises no order; sorting keeps the order of the table cases the same on every
    // run.
    names.sort();
    return names;
}

// Maps each relative path to its whole content. A missing folder gives an empty map, which is how
// a run that wrote nothing looks to runAndCheck; a file that cannot be opened is still listed,
// with empty content.
QMap<QString, QByteArray> readTree(const QString &folder)
{
    QMap<QString, QByteArray> tree;
    for (const QString &name : listFiles(folder))
        tree.insert(name, readWhole(folder + QLatin1Char('/') + name));
    return tree;
}

// Log callback for runFacade: userData must be the QStringList passed to setLogCallback. The text
// is converted to a QString of its own, so the list does not depend on the message buffer after
// the call.
void collect(const char *message, void *userData)
{
    static_cast<QStringList *>(userData)->append(QString::fromUtf8(message));
}

} // namespace

// Each branch pairs the writer's results with the files handed in by index, so both lists must
// keep the same order. What differs between layouts is the output path that ends up as key in
// plain and as value in outputOf.
Pristine writePristine(Layout layout, const QString &folder)
{
    Pristine p;
    p.folder = folder;
    const QByteArray big = bigContent();
    switch (layout) {
    case Layout::V10: {
        vtest::LegacyOptions opts;
        p.password = opts.password;
        vtest::LegacyFile a;
        a.path = QStringLiteral("Library/Notes/a.txt");
        a.content = kSmall;
        vtest::LegacyFile b;
        b.path = QStringLiteral("Media/b.bin");
        b.content = big;
        opts.files = {a, b};
        const vtest::LegacyWritten written = vtest::writeLegacyBackup(folder, opts);
        for (int i = 0; i < written.files.size(); ++i) {
            // In this layout the output is named after the stem and not after the fileID, so the
            // two are kept apart; runAndCheck later accepts either one in a log line.
            const QString rel = written.files[i].stem + QStringLiteral(".mddata");
            p.plain.insert(rel, opts.files[i].content);
            p.outputOf.insert(written.files[i].fileID, rel);
        }
        break;
    }
    case Layout::V24: {
        vtest::MbdbBackupSpec params;
        p.password = params.password;
        vtest::MbdbItem a;
        a.record.path = QStringLiteral("Library/Notes/a.txt");
        a.record.protectionClass = 3;
        a.content = kSmall;
        // Copying a gives b the same protection class; just the path and the content are then
        // replaced.
        vtest::MbdbItem b = a;
        b.record.path = QStringLiteral("Media/b.bin");
        b.content = big;
        params.items = {a, b};
        const vtest::WrittenMbdbBackup written = vtest::writeMbdbBackup(folder, params);
        for (int i = 0; i < written.fileIDs.size(); ++i) {
            p.plain.insert(written.fileIDs[i], params.items[i].content);
            // Here the output path is the fileID itself, so key and value are equal.
            p.outputOf.insert(written.fileIDs[i], written.fileIDs[i]);
        }
        break;
    }
    case Layout::V30: {
        vtest::Backup30Spec params;
        p.password = params.password;
        params.journal = vtest::Journal::Delete;
        vtest::BackupFile a;
        a.relativePath = QStringLiteral("Library/Notes/a.txt");
        a.content = kSmall;
        vtest::BackupFile b;
        b.relativePath = QStringLiteral("Media/b.bin");
        b.content = big;
        params.files = {a, b};
        const vtest::Backup30 written = vtest::writeBackup30(folder, params);
        for (int i = 0; i < written.fileIDs.size(); ++i) {
            const QString id = written.fileIDs[i];
            // Outputs lie in a subfolder named by the first two characters of the fileID: an id
            // starting with "ab12" is expected at "ab/ab12...".
            const QString rel = id.left(2) + QLatin1Char('/') + id;
            p.plain.insert(rel, params.files[i].content);
            p.outputOf.insert(id, rel);
        }
        break;
    }
    }
    // Listed after the writer is done, so the tables also damage the manifests and property lists,
    // not just the two stored files.
    p.files = listFiles(folder);
    return p;
}

// The writer is not involved: the folder must already be complete, since its files are listed now.
// skipped and unchecked stay empty, and a caller that needs them fills them in afterwards.
Pristine describe(const QString &folder, const QString &password, const QMap<QString, QString> &outputOf,
                  const QMap<QString, QByteArray> &plain)
{
    Pristine p;
    p.folder = folder;
    p.password = password;
    p.outputOf = outputOf;
    p.plain = plain;
    p.files = listFiles(folder);
    return p;
}

// Contents are read and written anew, so a link to a file arrives as a regular file, and empty
// subfolders are not carried over.
void copyTree(const QString &from, const QString &to)
{
    for (const QString &name : listFiles(from))
        writeWhole(to + QLatin1Char('/') + name, readWhole(from + QLatin1Char('/') + name));
    // writeWhole creates the folders it needs, but with no file to copy nothing would have made
    // the target; this call makes it exist in that case too.
    QDir().mkpath(to);
}

// Calls every step whatever the earlier ones returned, so a failed load is still followed by
// unlock and both kinds of decryption, and these too have to cope with that state.
Outcome runFacade(const QString &backup, const QString &out, const QString &single, const QString &password,
                  const QStringList &fileIDs)
{
    // Declared outside the inner scope because the callback holds the address of o.log, which must
    // outlive the facade. The scope ends the facade before the output trees are read and before
    // the caller looks for leftover temporary files.
    Outcome o;
    {
        Veldrane veldrane;
        veldrane.setLogCallback(&collect, &o.log);
        o.loaded = veldrane.loadBackup(backup);
        o.encrypted = veldrane.isEncrypted();
        o.unlocked = veldrane.unlock(password);
        o.decrypted = veldrane.decryptTo(out, nullptr);
        for (const QString &id : fileIDs) {
            const QString written = veldrane.decryptFile(single, id);
            if (!written.isEmpty()) {
                // The returned path must lie below single. The appended slash matters: without it
                // a sibling such as "single2" would pass as a prefix match.
                EXPECT_TRUE(written.startsWith(QDir(single).absolutePath() + QLatin1Char('/')))
                    << qPrintable(written);
                o.singles << id;
            }
        }
    }
    o.out = readTree(out);
    o.single = readTree(single);
    return o;
}

// Turns each printf-style format into an anchored regular expression once, on the first call, and
// accepts a line if one of them matches it completely. A new library message needs its format in
// this list, or each case that logs it fails.
bool isDocumentedMessage(const QString &line)
{
    static const QStringList formats = {"%s copy fail",
                                        "%s decrypt fail",
                                        "%s open fail",
                                        "Backup Keybag asks for too many rounds: ITER %u, DPIC %u (at most %u and %u)",
                                        "Backup Keybag invalid",
                                        "Backup Keybag missing",
                                        "Fail to parse Info.plist for: %s",
                                        "Fail to parse file meta: %s",
                                        "Fail to read Info.plist for: %s",
                                        "Manifest.db %s is not a table",
                                        "Manifest.db larger than %lld bytes",
                                        "Manifest.db not exits",
                                        "Manifest.db open fail",
                                        "Manifest.db read fail",
                                        "Manifest.db row larger than %d bytes",
                                        "Manifest.mbdb fmt invalid: %d %s",
                                        "Manifest.mbdb open fail",
                                        "Manifest.plist not exists",
                                        "Manifest.plist parse fail",
                                        "Manifest.plist read fail",
                                        "Meta format invalid: %s %d",
                                        "create tmp Manifest fail",
                                        "db file: %s",
                                        "decrypt Manifest fail",
                                        "decrypt metadata fail for: %s",
                                        "file %s copy fail",
                                        "file %s decrypt fail",
                                        "file %s has no key",
                                        "file %s is stored plain although the backup says it is encrypted",
                                        "file list longer than %d records",
                                        "file %s larger than %d bytes",
                                        "file %s metadata encrypted",
                                        "file %s open fail",
                                        "file %s size %d, record says %d",
                                        "invalid fileID %s",
                                        "invalid root obj: %d",
                                        "meta encrypted, but no salt data",
                                        "no file %s",
                                        "no key for encrypted Manifest.db",
                                        "no obj table",
                                        "no output folder",
                                        "no top obj",
                                        "out of memory",
                                        "output folder is the backup folder: %s",
                                        "output folder is inside the backup folder: %s",
                                        "parse %s fail",
                                        "protection clz not match %d - %d",
                                        "query files fail: %d",
                                        "read %s fail",
                                        "read attr name fail",
                                        "read attr value fail",
                                        "read digest fail",
                                        "read domain fail",
                                        "read encrypt key fail",
                                        "read metadata fail",
                                        "read path fail",
                                        "read target fail",
                                        "recognized as: %s",
                                        "write %s fail"};
    static const QVector<QRegularExpression> patterns = [] {
        QVector<QRegularExpression> list;
        for (const QString &format : formats) {
            // escape() puts a backslash before the percent sign too, so the replacements look for
            // "\%s" and not "%s". For example, "file %s size %d, record says %d" then accepts
            // "file a size 5, record says -1", while %u takes no minus sign.
            QString pattern = QRegularExpression::escape(format);
            pattern.replace(QStringLiteral("\\%s"), QStringLiteral(".*"));
            pattern.replace(QStringLiteral("\\%d"), QStringLiteral("-?[0-9]+"));
            pattern.replace(QStringLiteral("\\%u"), QStringLiteral("[0-9]+"));
            pattern.replace(QStringLiteral("\\%lld"), QStringLiteral("-?[0-9]+"));
            // \A and \z demand the whole line, so extra text or a trailing newline is rejected;
            // the dot option lets a %s value, such as a file name, contain line breaks.
            list << QRegularExpression(QStringLiteral("\\A") + pattern + QStringLiteral("\\z"),
                                       QRegularExpression::DotMatchesEverythingOption);
        }
        return list;
    }();
    for (const QRegularExpression &re : patterns) {
        if (re.match(line).hasMatch())
            return true;
    }
    return false;
}

// runAndCheck searches every output for this text, so it must not occur in the content of a
// pristine file.
QByteArray outsideSecret()
{
    return QByteArrayLiteral("outside-the-backup: this text must never be read into an output");
}

// root is a member and so is created before this body, under the old TMPDIR; the private one is
// set last and must already exist by then. Temporary files made from here on land in root/tmp,
// where runAndCheck expects none to remain.
Case::Case(const Pristine &pristine)
{
    EXPECT_TRUE(root.isValid());
    copyTree(pristine.folder, backup());
    writeWhole(outsideFile(), outsideSecret());
    QDir().mkpath(root.path() + QStringLiteral("/tmp"));
    // Kept apart from the value, because qgetenv returns an empty array both for an unset and for
    // an empty variable, and the destructor has to restore the right one.
    hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(root.path() + QStringLiteral("/tmp")));
}

// Restores the variable first; root is destroyed after this body and removes the folder tree.
Case::~Case()
{
    if (hadTmp)
        qputenv("TMPDIR", savedTmp);
    else
        qunsetenv("TMPDIR");
}

// Uses non-fatal expectations throughout, so one broken rule does not hide the others and the
// outcome is returned in any case. damaged is the file name relative to the backup folder, used to
// relax the checks that this damage makes impossible.
Outcome Case::runAndCheck(const Pristine &pristine, const QString &damaged)
{
    const FolderSnapshot before = FolderSnapshot::take(backup());
    const FolderSnapshot outsideBefore = FolderSnapshot::take(root.path() + QStringLiteral("/outside"));
    const Outcome o = runFacade(backup(), out(), single(), pristine.password, pristine.outputOf.keys());
    // Both values go into one arg() call, so a "%1" inside a log line is not taken for a
    // placeholder. The UTF-8 copy in context stays alive for the constData() pointers streamed
    // below.
    const QString what = QStringLiteral("damaged %1; log:\n%2").arg(damaged, o.log.join(QLatin1Char('\n')));
    const QByteArray context = what.toUtf8();

    const FolderSnapshot after = FolderSnapshot::take(backup());
    EXPECT_TRUE(after == before) << after.differences(before).toStdString() << "\n" << context.constData();
    EXPECT_TRUE(FolderSnapshot::take(root.path() + QStringLiteral("/outside")) == outsideBefore)
        << context.constData();
    QStringList top =
        QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // These two may or may not exist, depending on how far the run got. The rest is compared as a
    // list, which relies on entryList sorting by name by default.
    top.removeAll(QStringLiteral("out"));
    top.removeAll(QStringLiteral("single"));
    EXPECT_EQ(top, (QStringList{QStringLiteral("backup"), QStringLiteral("outside"), QStringLiteral("tmp")}))
        << context.constData();
    EXPECT_TRUE(QDir(root.path() + QStringLiteral("/tmp"))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                    .isEmpty())
        << "private copies left behind; " << context.constData();
    for (const QString &line : o.log)
        EXPECT_TRUE(isDocumentedMessage(line)) << "undocumented message: " << qPrintable(line) << "\n"
                                               << context.constData();

    const QStringList closing = {QStringLiteral("Status.plist"), QStringLiteral("Info.plist"),
                                 QStringLiteral("Manifest.plist"), QStringLiteral("Manifest.mbdb")};
    // The same rules hold for the whole-backup run and the single-file run. Each output must fall
    // into one of the known groups below; a name that fits none is a failure.
    for (const QMap<QString, QByteArray> *tree : {&o.out, &o.single}) {
        for (auto it = tree->cbegin(); it != tree->cend(); ++it) {
            const QString &name = it.key();
            EXPECT_FALSE(it.value().contains(outsideSecret()))
                << qPrintable(name) << " " << context.constData();
            if (pristine.plain.contains(name)) {
                const QString id = pristine.outputOf.key(name);
                // A stored file whose ciphertext was cut at a block boundary can decrypt to a
                // plausible pad: without a digest the library cannot tell, so only undamaged
                // stored files are compared.
                if (!damaged.contains(id) && !pristine.unchecked.contains(name)) {
                    EXPECT_EQ(it.value(), pristine.plain.value(name))
                        << qPrintable(name) << " " << context.constData();
                }
            } else if (name.endsWith(QLatin1String(".mdinfo"))) {
                // The suffix ".mdinfo" has seven characters: "x.mdinfo" is cut to "x" and its
                // partner is "x.mddata", which must be in the same tree.
                const QString data = name.left(name.size() - 7) + QStringLiteral(".mddata");
                EXPECT_TRUE(tree->contains(data)) << "metadata without content: " << qPrintable(name);
            } else if (closing.contains(name)) {
                // Compared with the file now in the case's backup, not with the pristine one, so a
                // damaged file has to be copied with its damage.
                EXPECT_EQ(it.value(), readWhole(path(name)))
                    << "closing copy not whole: " << qPrintable(name);
            } else if (name == QLatin1String("Manifest.db")) {
                // Just the header string of a SQLite database is checked: it shows that the output
                // is in plain form, without fixing the rest of its content.
                EXPECT_TRUE(it.value().startsWith("SQLite format 3")) << context.constData();
            } else {
                ADD_FAILURE() << "unexpected output " << qPrintable(name) << " " << context.constData();
            }
        }
    }
    // At least one stored file must be in out for a result of true; closing copies or a manifest
    // alone do not count.
    if (o.decrypted) {
        bool any = false;
        for (const QString &rel : pristine.plain.keys())
            any = any || o.out.contains(rel);
        EXPECT_TRUE(any) << "decryptTo true without a written file; " << context.constData();
    }
    if (o.unlocked) {
        // Every stored file that did not come out is named in a line.
        for (auto it = pristine.outputOf.cbegin(); it != pristine.outputOf.cend(); ++it) {
            // A file needs no log line only if both runs dealt with it: present in out, or skipped
            // there by design, and also written by decryptFile. Missing from one of them is enough
            // to require a report.
            if ((o.out.contains(it.value()) || pristine.skipped.contains(it.key())) &&
                o.singles.contains(it.key()))
                continue;
            // Drops folder and last suffix, so "ab/ab12" gives "ab12" and "x.mddata" gives "x";
            // this finds messages that name the stored file rather than its fileID.
            const QString stem = QFileInfo(it.value()).completeBaseName();
            bool named = false;
            for (const QString &line : o.log)
                named = named || line.contains(it.key(), Qt::CaseInsensitive) || line.contains(stem);
            EXPECT_TRUE(named) << "unreported missing output for " << qPrintable(it.key()) << "; "
                               << context.constData();
        }
    }
    if (!o.loaded) {
        // Damage to one of these can leave a folder that is not recognized as a backup at all, so
        // a failed load without a message is accepted for them.
        const bool decidesLayout = damaged == QLatin1String("Status.plist") ||
                                   damaged == QLatin1String("Manifest.mbdb") ||
                                   damaged == QLatin1String("Manifest.db");
        if (!decidesLayout) {
            EXPECT_FALSE(o.log.isEmpty()) << "silent load failure; " << context.constData();
        }
        // Holds for the layout files too: decryptTo and decryptFile were still called after the
        // failed load and must have written nothing.
        EXPECT_TRUE(o.out.isEmpty() && o.single.isEmpty()) << context.constData();
    }
    return o;
}

// The ASSERT macros in these helpers return from the helper alone; the test is marked as failed,
// but the caller carries on.
void truncateTo(const QString &path, qint64 length)
{
    QFile file(path);
    ASSERT_TRUE(file.resize(length)) << qPrintable(path);
}

void flipByte(const QString &path, qint64 offset)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    char c = 0;
    ASSERT_TRUE(file.getChar(&c));
    // Reading the byte moved the position on by one, so without this second seek the changed byte
    // would overwrite its neighbour.
    ASSERT_TRUE(file.seek(offset));
    // XOR with 0xFF inverts all eight bits, so the byte differs whatever it was: 0x62 becomes
    // 0x9D. The file keeps its length.
    ASSERT_TRUE(file.putChar(static_cast<char>(c ^ 0xFF)));
}

// Creates missing parent folders first, which copyTree and the Case constructor rely on, and
// replaces earlier content.
void writeWhole(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty array as an empty file, so a caller that must
// tell them apart has to check for existence itself.
QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
