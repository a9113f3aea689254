// SPDX-License-Identifier: Apache-2.0
// Running the built veldrane program as a process, and backups of each layout written for it by
// the project's backup writer, with the contents that the host should give back.
#ifndef VELDRANE_TESTS_CLI_SUPPORT_H
#define VELDRANE_TESTS_CLI_SUPPORT_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVector>

namespace clitest {

struct Result {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The environment without VELDRANE_PASSWORD, plus password when given.
QProcessEnvironment environment(const QString &password = QString(), bool withPassword = false);
// Runs veldrane with args; standard input is a closed pipe (so never a terminal) unless input is
// given. Fails the test when the program does not finish within a minute.
Result run(const QStringList &args, const QProcessEnvironment &env = environment(),
           const QByteArray &input = {});
// run() with VELDRANE_PASSWORD set.
Result runWith(const QString &password, const QStringList &args);

enum class Layout { Legacy, Mbdb, ManifestDb };
const char *layoutName(Layout layout); // as formatName() gives it

struct ExpectedFile {
    QString fileID;
    QString domain;
    QString relativePath;
    QByteArray content;
};

struct WrittenBackup {
    QString folder;
    QString password;
    QVector<ExpectedFile> files;
    // What a whole-backup decryption writes for a file, relative to the output folder.
    QString decryptedName(const ExpectedFile &file) const;
    Layout layout;
};

// A backup with a text file, a binary file, an empty file and a file in a folder with a
// non-ASCII name; encrypted with a real key bag or plain.
// extra files follow the sample ones.
WrittenBackup writeBackup(Layout layout, const QString &folder, bool encrypted,
                          const QVector<ExpectedFile> &extra = {});
// A backup of exactly the given files (their fileIDs are filled in); empty contents are not stored.
WrittenBackup writeBackupOf(Layout layout, const QString &folder, bool encrypted,
                            const QVector<ExpectedFile> &files);

QByteArray readAll(const QString &path);
// Every file below folder, relative to it, sorted.
QStringList filesBelow(const QString &folder);

} // namespace clitest

#endif
