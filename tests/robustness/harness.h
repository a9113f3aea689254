// SPDX-License-Identifier: Apache-2.0
// Damaged-backup harness: a written backup of each layout, the damages applied to one of its
// files, a run through the facade, and the checks that every run must pass whatever the damage.
#ifndef VELDRANE_TESTS_ROBUSTNESS_HARNESS_H
#define VELDRANE_TESTS_ROBUSTNESS_HARNESS_H

#include "foldersnapshot.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

enum class Layout { V10, V24, V30 };

const char *layoutName(Layout layout);

// What a pristine backup decrypts to.
struct Pristine {
    QString folder;
    QString password;
    // Relative output path of each stored file (as decryptTo writes it) -> its plain content.
    QMap<QString, QByteArray> plain;
    // fileID of each stored file -> the relative output path above.
    QMap<QString, QString> outputOf;
    // Relative names of every file of the backup folder.
    QStringList files;
    // fileIDs that a whole-backup run skips by design (a size of 0 or less in a manifest layout).
    QStringList skipped;
    // Output paths whose content a case makes unknowable (a record that claims to be plain).
    QStringList unchecked;
};

// Writes an encrypted backup of the layout with two stored files (one of several decryption
// chunks) into folder, with few PBKDF2 rounds.
Pristine writePristine(Layout layout, const QString &folder);
// The same from an already written folder: plain maps relative output paths to contents.
Pristine describe(const QString &folder, const QString &password, const QMap<QString, QString> &outputOf,
                  const QMap<QString, QByteArray> &plain);

// Copies a folder tree (regular files and folders only).
void copyTree(const QString &from, const QString &to);

// One run of the facade: load, unlock, whole-backup decryption into out, then each file alone
// into single.
struct Outcome {
    bool loaded = false;
    bool encrypted = false;
    bool unlocked = false;
    bool decrypted = false;
    QStringList singles; // fileIDs that decryptFile wrote
    QStringList log;
    QMap<QString, QByteArray> out;    // relative path -> content of every file in out
    QMap<QString, QByteArray> single; // the same for single
};

Outcome runFacade(const QString &backup, const QString &out, const QString &single, const QString &password,
                  const QStringList &fileIDs);

// Every message the library documents, as patterns; a line that matches none is a defect.
bool isDocumentedMessage(const QString &line);

// A case folder: backup/ (a copy of the pristine backup), out/, single/ and outside/ (a file
// that links may point at), under a private TMPDIR that must be empty after the run.
class Case {
public:
    Case(const Pristine &pristine);
    ~Case();
    QString backup() const { return root.path() + QStringLiteral("/backup"); }
    QString out() const { return root.path() + QStringLiteral("/out"); }
    QString single() const { return root.path() + QStringLiteral("/single"); }
    QString outsideFile() const { return root.path() + QStringLiteral("/outside/secret"); }
    QString path(const QString &name) const { return backup() + QLatin1Char('/') + name; }

    // Runs the facade and checks what holds for any damage: the backup folder and the file
    // outside are unchanged; nothing but out/ and single/ was added; the private TMPDIR is
    // empty again; every line is documented; output files hold exactly their plain content
    // unless damaged names the stored file they come from; every stored file without output is
    // reported, and a failed load is reported unless damaged is a file that decides the layout.
    // Returns the outcome for the case's own expectations.
    Outcome runAndCheck(const Pristine &pristine, const QString &damaged);

private:
    QTemporaryDir root;
    QByteArray savedTmp;
    bool hadTmp;
};

// The secret that outside/secret holds; it must never reach an output.
QByteArray outsideSecret();

// Byte-level edits.
void truncateTo(const QString &path, qint64 length);
void flipByte(const QString &path, qint64 offset);
void writeWhole(const QString &path, const QByteArray &bytes);
QByteArray readWhole(const QString &path);

#endif
