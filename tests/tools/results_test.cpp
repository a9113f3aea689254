// SPDX-License-Identifier: Apache-2.0
// What the library tells of each record and what the host makes of it: counts from the per-record
// result (never from what exists at a path), existing files left alone without --overwrite, no
// write through a link already inside the output, files cut short reported apart, and copies no
// more readable than their stored files, in folders for their owner only.
#include "cli_support.h"

#include "logcapture.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"

#include "veldrane.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>

using namespace clitest;

namespace {

const Layout kLayouts[] = {Layout::Legacy, Layout::Mbdb, Layout::ManifestDb};

struct Heard {
    QString fileID;
    RecordResult result;
    QString outPath;
};

void hear(const MBFile *record, RecordResult result, const QString &outPath, void *userData)
{
    static_cast<QVector<Heard> *>(userData)->append({record->fileID, result, outPath});
}

quint32 modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xffffffff;
    return st.st_mode & 07777;
}

struct Loaded {
    LogCapture log;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<MobileBackup> backup;
    QVector<Heard> heard;
    Loaded(const WrittenBackup &written) : logger(log.makeLogger())
    {
        backup.reset(MobileBackup::loadFromPath(written.folder, logger.get()));
        if (backup && backup->unlock(written.password))
            backup->setRecordCallback(&hear, &heard);
        else
            backup.reset();
    }
};

// A folder where an output file goes: the library says it failed, and so does the host.
TEST(RecordResults, EachRecordInOrderAndTheHostCountsFromThem)
{
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(layoutName(layout));
        QTemporaryDir dir;
        const WrittenBackup written = writeBackup(layout, dir.filePath(QStringLiteral("backup")), true);
        Loaded loaded(written);
        ASSERT_TRUE(loaded.backup);
        const QString out = dir.filePath(QStringLiteral("out"));
        ASSERT_TRUE(loaded.backup->decryptTo(out, nullptr));
        ASSERT_EQ(loaded.heard.size(), loaded.backup->fileCount());
        for (int i = 0; i < loaded.heard.size(); ++i) {
            const MBFile &record = *loaded.backup->fileAt(i);
            EXPECT_EQ(loaded.heard[i].fileID, record.fileID) << i;
            const bool empty = layout != Layout::Legacy && record.size <= 0;
            EXPECT_EQ(loaded.heard[i].result, empty ? RecordResult::Skipped : RecordResult::Written) << i;
            if (!empty) {
                EXPECT_TRUE(QFileInfo(loaded.heard[i].outPath).isFile()) << i;
            }
        }

        // Something exists at the first file's output path, but it is a folder.
        const QString fresh = dir.filePath(QStringLiteral("fresh"));
        const QString blocked = QDir(fresh).filePath(written.decryptedName(written.files[0]));
        ASSERT_TRUE(QDir().mkpath(blocked));
        const Result result =
            runWith(written.password, {QStringLiteral("decrypt"), QStringLiteral("--overwrite"), written.folder, fresh});
        EXPECT_EQ(result.exitCode, 4) << result.err.constData();
        EXPECT_TRUE(result.err.contains(" 1 failed")) << result.err.constData();
        EXPECT_TRUE(result.err.contains("could not write")) << result.err.constData();
    }
}

// Without --overwrite an existing file (a person's edited copy) is reported and left alone, by
// decrypt, extract and export alike; with it, it is replaced.
TEST(RecordResults, ExistingFilesAreReplacedOnlyWithOverwrite)
{
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(layoutName(layout));
        QTemporaryDir dir;
        const WrittenBackup written = writeBackup(layout, dir.filePath(QStringLiteral("backup")), true);
        const ExpectedFile &file = written.files[0];
        struct Command {
            const char *name;
            QString out;
            QString edited; // the file a person changed
            QStringList extra;
        };
        const QString decryptOut = dir.filePath(QStringLiteral("decrypted"));
        const QString extractOut = dir.filePath(QStringLiteral("extracted"));
        const QString exportOut = dir.filePath(QStringLiteral("exported"));
        const Command commands[] = {
            {"decrypt", decryptOut, QDir(decryptOut).filePath(written.decryptedName(file)), {}},
            {"extract", extractOut, QDir(extractOut).filePath(written.decryptedName(file)), {file.fileID}},
            {"export", exportOut, QDir(exportOut).filePath(file.domain + QLatin1Char('/') + file.relativePath), {}},
        };
        for (const Command &command : commands) {
            SCOPED_TRACE(command.name);
            const QStringList args = QStringList{QLatin1String(command.name), written.folder, command.out} + command.extra;
            const Result first = runWith(written.password, args);
            ASSERT_EQ(first.exitCode, 0) << first.err.constData();
            ASSERT_EQ(readAll(command.edited), file.content);
            vtest::writeBytes(command.edited, "my own edit\n");

            const Result again = runWith(written.password, args);
            EXPECT_EQ(again.exitCode, 4) << again.err.constData();
            EXPECT_TRUE(again.err.contains("already exists; it is left as it is")) << again.err.constData();
            EXPECT_EQ(readAll(command.edited), "my own edit\n");

            QStringList withOverwrite = args;
            withOverwrite.insert(1, QStringLiteral("--overwrite"));
            const Result replaced = runWith(written.password, withOverwrite);
            EXPECT_EQ(replaced.exitCode, 0) << replaced.err.constData();
            EXPECT_EQ(readAll(command.edited), file.content);
        }

        // The library's side of it.
        Loaded loaded(written);
        ASSERT_TRUE(loaded.backup);
        vtest::writeBytes(commands[0].edited, "my own edit\n");
        loaded.backup->setOverwrite(false);
        loaded.heard.clear();
        QString path;
        EXPECT_FALSE(loaded.backup->decryptFile(file.fileID, decryptOut, path));
        ASSERT_EQ(loaded.heard.size(), 1);
        EXPECT_EQ(loaded.heard[0].result, RecordResult::Existing);
        EXPECT_EQ(readAll(commands[0].edited), "my own edit\n");
    }
}

// A link already inside the output folder ("31 -> /elsewhere") is never written through, and no
// folder is made outside the output.
TEST(RecordResults, NoWriteOrFolderThroughALinkInsideTheOutput)
{
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(layoutName(layout));
        QTemporaryDir dir;
        const WrittenBackup written = writeBackup(layout, dir.filePath(QStringLiteral("backup")), true);
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        vtest::writeBytes(QDir(elsewhere).filePath(QStringLiteral("keep")), "untouched");
        const ExpectedFile &file = written.files[0];
        const QString name = written.decryptedName(file);
        const QString out = dir.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out));
        // The first component of the output name, or the output file itself, links outside.
        const QString first = name.section(QLatin1Char('/'), 0, 0);
        const QString linkTarget =
            name.contains(QLatin1Char('/')) ? elsewhere : QDir(elsewhere).filePath(QStringLiteral("keep"));
        ASSERT_TRUE(QFile::link(linkTarget, QDir(out).filePath(first)));
        const QString exportOut = dir.filePath(QStringLiteral("exported"));
        ASSERT_TRUE(QDir().mkpath(exportOut));
        ASSERT_TRUE(QFile::link(elsewhere, QDir(exportOut).filePath(file.domain)));

        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(overwrite);
            QStringList options;
            if (overwrite)
                options << QStringLiteral("--overwrite");
            const Result decrypt =
                runWith(written.password, QStringList{QStringLiteral("decrypt")} + options + QStringList{written.folder, out});
            // A link in place of a folder of the output name fails that file. A link in place of
            // the output file itself is an existing file: left alone, or with --overwrite
            // replaced by the copy (the link goes, never what it points at).
            const bool replacesTheLink = overwrite && !name.contains(QLatin1Char('/'));
            EXPECT_EQ(decrypt.exitCode, replacesTheLink ? 0 : 4) << decrypt.err.constData();
            if (replacesTheLink) {
                EXPECT_EQ(readAll(QDir(out).filePath(name)), file.content);
            }
            const Result exported =
                runWith(written.password, QStringList{QStringLiteral("export")} + options + QStringList{written.folder, exportOut});
            EXPECT_EQ(exported.exitCode, 4) << exported.err.constData();
            // Nothing new outside: the one file that was there, as it was.
            EXPECT_EQ(filesBelow(elsewhere), QStringList{QStringLiteral("keep")});
            EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                      QStringList{QStringLiteral("keep")});
            EXPECT_EQ(readAll(QDir(elsewhere).filePath(QStringLiteral("keep"))), "untouched");
        }
        Loaded loaded(written);
        ASSERT_TRUE(loaded.backup);
        QString path;
        if (name.contains(QLatin1Char('/'))) {
            EXPECT_FALSE(loaded.backup->decryptFile(file.fileID, out, path));
        }
        EXPECT_EQ(readAll(QDir(elsewhere).filePath(QStringLiteral("keep"))), "untouched");
        EXPECT_EQ(filesBelow(elsewhere), QStringList{QStringLiteral("keep")});
    }
}

// A stored file cut to 0 bytes (an interrupted backup onto a full disk) decrypts to an empty file
// whose record says 155,648 bytes: logged, reported Short, counted apart, exit 4.
TEST(RecordResults, AFileCutShortIsReportedApart)
{
    const Layout manifestLayouts[] = {Layout::Mbdb, Layout::ManifestDb};
    for (Layout layout : manifestLayouts) {
        SCOPED_TRACE(layoutName(layout));
        QTemporaryDir dir;
        const ExpectedFile big{QString(), QStringLiteral("MediaDomain"), QStringLiteral("Media/Recordings/memo.m4a"),
                               QByteArray(155648, 'm')};
        const WrittenBackup written = writeBackup(layout, dir.filePath(QStringLiteral("backup")), true, {big});
        const ExpectedFile &cut = written.files.last();
        const QString stored = QDir(written.folder).filePath(written.decryptedName(cut));
        ASSERT_TRUE(QFileInfo(stored).size() > 0);
        QFile::resize(stored, 0);

        Loaded loaded(written);
        ASSERT_TRUE(loaded.backup);
        const QString out = dir.filePath(QStringLiteral("out"));
        EXPECT_TRUE(loaded.backup->decryptTo(out, nullptr));
        EXPECT_TRUE(loaded.log.contains(QStringLiteral("file %1 size 0, record says 155648").arg(cut.fileID)))
            << loaded.log.joined().toStdString();
        ASSERT_FALSE(loaded.heard.isEmpty());
        EXPECT_EQ(loaded.heard.last().fileID, cut.fileID);
        EXPECT_EQ(loaded.heard.last().result, RecordResult::Short);
        EXPECT_TRUE(QFileInfo(QDir(out).filePath(written.decryptedName(cut))).isFile());

        const Result result =
            runWith(written.password, {QStringLiteral("decrypt"), written.folder, dir.filePath(QStringLiteral("cli"))});
        EXPECT_EQ(result.exitCode, 4) << result.err.constData();
        EXPECT_TRUE(result.err.contains(", 1 short")) << result.err.constData();
        EXPECT_TRUE(result.err.contains(" 0 failed")) << result.err.constData();
        const Result extract = runWith(written.password, {QStringLiteral("extract"), written.folder,
                                                          dir.filePath(QStringLiteral("one")), cut.fileID});
        EXPECT_EQ(extract.exitCode, 4) << extract.err.constData();
        EXPECT_TRUE(extract.err.contains("short")) << extract.err.constData();
    }
}

// Stored files 0600 in a 0700 backup: the copies are 0600 too, and every folder the run made 0700.
TEST(RecordResults, CopiesAreNoMoreReadableThanTheirSources)
{
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(layoutName(layout));
        QTemporaryDir dir;
        const WrittenBackup written = writeBackup(layout, dir.filePath(QStringLiteral("backup")), true);
        QDirIterator it(written.folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0700 : 0600), 0);
        }
        const mode_t saved = ::umask(022);
        Loaded loaded(written);
        ::umask(saved);
        ASSERT_TRUE(loaded.backup);
        const QString libraryOut = dir.filePath(QStringLiteral("library/out"));
        const mode_t before = ::umask(022);
        const bool done = loaded.backup->decryptTo(libraryOut, nullptr);
        ::umask(before);
        ASSERT_TRUE(done);
        for (const QString &outFolder : {libraryOut}) {
            QDirIterator out(outFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
            while (out.hasNext()) {
                const QString path = out.next();
                EXPECT_EQ(modeOf(path), QFileInfo(path).isDir() ? 0700u : 0600u) << path.toStdString();
            }
            EXPECT_EQ(modeOf(outFolder), 0700u);
        }
        for (const char *command : {"decrypt", "export"}) {
            const QString out = dir.filePath(QStringLiteral("cli-%1/out").arg(QLatin1String(command)));
            const Result result = runWith(written.password, {QLatin1String(command), written.folder, out});
            EXPECT_EQ(result.exitCode, 0) << result.err.constData();
            QDirIterator made(out, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
            while (made.hasNext()) {
                const QString path = made.next();
                if (QFileInfo(path).isDir())
                    EXPECT_EQ(modeOf(path), 0700u) << path.toStdString();
                else
                    EXPECT_EQ(modeOf(path) & 077, 0u) << path.toStdString();
            }
            EXPECT_EQ(modeOf(out), 0700u) << command;
            EXPECT_EQ(modeOf(QFileInfo(out).path()), 0700u) << command;
        }
    }
}

} // namespace
