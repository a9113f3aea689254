// SPDX-License-Identifier: Apache-2.0
// The process runner and the per-layout backups of the host's tests.
#include "cli_support.h"

#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

namespace clitest {

// Starts the built program as a child process and writes the backups it is tested on. A run takes
// an environment whose password variable has been cleared or set on purpose, feeds standard input,
// then collects both output streams and the exit code into one result. The backup side turns a
// list of expected files into the input of one of three writers, and copies the resulting ids and
// password back, so a test can later find and compare each file by what it passed in.
QProcessEnvironment environment(const QString &password, bool withPassword)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable is dropped first because the environment is inherited: a value set in the
    // developer's shell would otherwise let runs that are meant to have no password succeed.
    env.remove(QStringLiteral("VELDRANE_PASSWORD"));
    if (withPassword)
        env.insert(QStringLiteral("VELDRANE_PASSWORD"), password);
    return env;
}

Result run(const QStringList &args, const QProcessEnvironment &env, const QByteArray &input)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VELDRANE_CLI), args);
    Result result;
    // ADD_FAILURE does not leave the function, hence the explicit return. The caller then gets
    // exit code -1 and empty output, which no check for success accepts.
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "veldrane did not start";
        return result;
    }
    if (!input.isEmpty())
        process.write(input);
    // Closing comes after the write, and QProcess still delivers the pending bytes first. Without
    // it a program that reads standard input to its end would wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        // The second wait lets the killed process end before the QProcess object is destroyed.
        process.waitForFinished();
        ADD_FAILURE() << "veldrane did not finish: " << args.join(QLatin1Char(' ')).toStdString();
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // The exit code has a meaning only after a normal exit, so a crash is reported as -1 and
    // cannot pass for a code the program chose.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

Result runWith(const QString &password, const QStringList &args)
{
    return run(args, environment(password, true));
}

const char *layoutName(Layout layout)
{
    switch (layout) {
    case Layout::Legacy:
        return "MobileBackup 10";
    case Layout::Mbdb:
        return "MobileBackup 24";
    case Layout::ManifestDb:
        return "MobileBackup 30";
    }
    return "";
}

// Only the layout decides the name: an id starting with "ab12" gives "ab12….mddata" in Legacy, the
// bare id in Mbdb, and "ab/ab12…" in ManifestDb.
QString WrittenBackup::decryptedName(const ExpectedFile &file) const
{
    switch (layout) {
    case Layout::Legacy:
        return file.fileID + QStringLiteral(".mddata");
    case Layout::Mbdb:
        return file.fileID;
    case Layout::ManifestDb:
        return file.fileID.left(2) + QLatin1Char('/') + file.fileID;
    }
    return QString();
}

namespace {

// The ids stay empty here, since the writer determines them later. Tests rely on the order: index
// 1 is the binary file.
QVector<ExpectedFile> sampleFiles()
{
    QByteArray binary(70000, '\0');
    // The largest product, 69999 * 7919 = 554322081, fits an int. The cast keeps the low byte: i =
    // 1 gives 7919 >> 3 = 989, stored as 0xDD.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 7919) >> 3);
    return {
        {QString(), QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/note.txt"), "a note\n"},
        {QString(), QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/IMG_0001.JPG"), binary},
        {QString(), QStringLiteral("HomeDomain"), QStringLiteral("Documents/empty.txt"), QByteArray()},
        {QString(), QStringLiteral("HomeDomain"), QStringLiteral("Documents/Z\u00fcrich \u2013 Reise/b.txt"),
         "gr\xc3\xbc\xc3\x9f"},
    };
}

} // namespace

WrittenBackup writeBackup(Layout layout, const QString &folder, bool encrypted,
                          const QVector<ExpectedFile> &extra)
{
    return writeBackupOf(layout, folder, encrypted, sampleFiles() + extra);
}

WrittenBackup writeBackupOf(Layout layout, const QString &folder, bool encrypted,
                            const QVector<ExpectedFile> &files)
{
    WrittenBackup written;
    written.folder = folder;
    written.layout = layout;
    written.files = files;
    switch (layout) {
    case Layout::Legacy: {
        vtest::LegacyOptions params;
        params.encrypted = encrypted;
        for (const ExpectedFile &file : written.files) {
            vtest::LegacyFile legacy;
            legacy.domain = file.domain;
            legacy.path = file.relativePath;
            legacy.content = file.content;
            params.files.append(legacy);
        }
        const vtest::LegacyWritten result = vtest::writeLegacyBackup(folder, params);
        // Ids are matched by position, so the writer's result must keep the order of the files
        // given to it.
        for (int i = 0; i < written.files.size(); ++i)
            written.files[i].fileID = result.files.at(i).fileID;
        written.password = params.password;
        break;
    }
    case Layout::Mbdb: {
        vtest::MbdbBackupSpec params;
        params.encrypted = encrypted;
        for (const ExpectedFile &file : written.files) {
            vtest::MbdbItem item;
            item.record.domain = file.domain;
            item.record.path = file.relativePath;
            item.record.protectionClass = 3;
            item.content = file.content;
            // An empty file gets a record but no stored file, so decrypting this layout has
            // nothing to write for it.
            item.storeFile = !file.content.isEmpty();
            params.items.append(item);
        }
        const vtest::WrittenMbdbBackup result = vtest::writeMbdbBackup(folder, params);
        for (int i = 0; i < written.files.size(); ++i)
            written.files[i].fileID = result.fileIDs.at(i);
        written.password = params.password;
        break;
    }
    case Layout::ManifestDb: {
        vtest::Backup30Spec params;
        params.encrypted = encrypted;
        for (const ExpectedFile &file : written.files) {
            vtest::BackupFile item;
            item.domain = file.domain;
            item.relativePath = file.relativePath;
            item.content = file.content;
            item.writeStored = !file.content.isEmpty();
            params.files.append(item);
        }
        const vtest::Backup30 result = vtest::writeBackup30(folder, params);
        for (int i = 0; i < written.files.size(); ++i)
            written.files[i].fileID = result.fileIDs.at(i);
        written.password = params.password;
        break;
    }
    }
    return written;
}

// A file that cannot be opened gives the same empty array as an empty file. Where that difference
// matters, the caller must check existence separately.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QStringList filesBelow(const QString &folder)
{
    QStringList names;
    // Hidden files are included so that leftovers with a leading dot show up in comparisons;
    // folders themselves are not listed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext())
        names.append(base.relativeFilePath(it.next()));
    names.sort();
    return names;
}

} // namespace clitest
