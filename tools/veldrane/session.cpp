// SPDX-License-Identifier: Apache-2.0
// Loading and unlocking a backup and checking the output folder, with the reasons of failures
// told apart: not a backup, damaged, wrong password. A wrong password is an unlock that failed
// without any message from the library.
#include "session.h"

#include "backupsfinder.h"
#include "console.h"
#include "keyfile.h"
#include "outputtree.h"
#include "password.h"
#include "stdoutcapture.h"

#include <QDir>
#include <QLocale>
#include <QThread>
#include <QFileInfo>

#include <cstdio>

namespace cli {

namespace {

// Tells the library's layout messages from real complaints. firstProblem skips lines with these
// two prefixes, so if the library worded them differently, a detection line would be reported as
// the cause of a failure.
bool isDetectionLine(const QString &line)
{
    return line.startsWith(QLatin1String("db file: ")) || line.startsWith(QLatin1String("recognized as: "));
}

} // namespace

// The logger keeps this object's address as its user data, so a Session has to stay where it was
// built; copying is deleted for the same reason. The options are copied into the object and, with
// the list of lines, are declared before the logger, so both exist before a message can arrive.
Session::Session(const Options &options)
    : options(options), logger(Veldrane::createLogger(&Session::onLog, this))
{
}

// The message list and the options go last, after the backup and the logger, so a message sent
// while those two are torn down still finds them alive.
Session::~Session() = default;

// Keeps each message whether or not --verbose is set, because load and the unlock methods work out
// the cause of a failure from these lines.
void Session::onLog(const char *message, void *userData)
{
    auto *self = static_cast<Session *>(userData);
    const QString line = QString::fromUtf8(message);
    self->lines.append(line);
    if (self->options.verbose) {
        std::fprintf(stderr, "veldrane: library: %s\n", printable(line).toUtf8().constData());
        std::fflush(stderr);
    }
}

// Callers take lines.size() before a library call and pass it as from, so older messages are not
// blamed. With from 3 and the new lines "db file: x", "recognized as: y" and "Backup Keybag
// invalid", the result is the third. Empty means that nothing came or just detection lines; load
// compares the sizes to tell these apart.
QString Session::firstProblem(int from) const
{
    for (int i = from; i < lines.size(); ++i) {
        if (!isDetectionLine(lines.at(i)))
            return lines.at(i);
    }
    return QString();
}

// A count of 0 or below stands for "not given": the command line accepts 1 to 64, so it cannot
// collide with a user's choice.
int Session::threads() const
{
    // Every core by default: the records and messages are the same on any count, and on a slow
    // disk the extra threads wait for it and cost nothing.
    return options.threads > 0 ? options.threads : QThread::idealThreadCount();
}

// The folder name is stored first, so that later messages and name() have it. After a failure
// there is no loaded backup, so backup(), isEncrypted(), checkTarget and the unlock must not be
// called then.
int Session::load(const QString &path)
{
    folder = path;
    const QFileInfo info(path);
    if (!info.exists()) {
        error(QStringLiteral("%1: no such folder").arg(path));
        return ExitBackup;
    }
    if (!info.isDir()) {
        error(QStringLiteral("%1: not a backup folder (it is a file)").arg(path));
        return ExitBackup;
    }
    // On a folder the execute permission is the right to open entries by name and the read
    // permission the right to list them; loading needs both.
    if (!info.isReadable() || !info.isExecutable()) {
        error(QStringLiteral("%1: the folder cannot be read (permission denied)").arg(path));
        return ExitBackup;
    }
    const int from = lines.size();
    loaded.reset(MobileBackup::loadFromPath(path, logger.get(), threads()));
    if (loaded)
        return ExitOk;
    const QString problem = firstProblem(from);
    // Subfolders are searched just when the library logged nothing at all. A detection line or a
    // complaint means that this folder was taken for a backup itself, and then the answer is
    // damage and not a hint to look one level down.
    const QVector<FoundBackup> inside = lines.size() == from ? findBackups(path, false) : QVector<FoundBackup>();
    if (!inside.isEmpty()) {
        QStringList names;
        for (const FoundBackup &found : inside)
            names.append(QFileInfo(found.folder).fileName());
        error(QStringLiteral("%1: not a backup folder, but this folder holds %2 %3; pass one of them: %4")
                  .arg(path)
                  .arg(inside.size())
                  .arg(inside.size() == 1 ? QStringLiteral("backup") : QStringLiteral("backups"))
                  .arg(names.join(QStringLiteral(", "))));
    } else if (lines.size() == from)
        error(QStringLiteral("%1: not a backup folder (no Manifest.db, Manifest.mbdb or Status.plist "
                             "of a known layout)")
                  .arg(path));
    else if (problem.isEmpty())
        error(QStringLiteral("%1: the backup is damaged: its file list could not be read").arg(path));
    else if (problem == QLatin1String("create tmp Manifest fail"))
        error(QStringLiteral("%1: its Manifest.db has a pending write-ahead log, which is read from a private "
                             "copy, and that copy could not be made in the temporary folder %2 (set TMPDIR to a "
                             "writable folder)")
                  .arg(path, QDir::tempPath()));
    else
        error(QStringLiteral("%1: the backup is damaged or not readable (%2)").arg(path, problem));
    return ExitBackup;
}

// Tries the key once, since asking again could not change it. A failure is sorted in this order: a
// logged problem is damage, a different identifier means the wrong key file, and the same
// identifier means that the key bag has changed.
int Session::unlockWithKeyFile()
{
    KeyFile keyFile;
    QString warning;
    const QString problem = readKeyFile(options.keyFile, keyFile, warning);
    // A warning does not stop the unlock, and it is shown even when a problem follows.
    if (!warning.isEmpty())
        error(QStringLiteral("warning: %1").arg(warning));
    if (!problem.isEmpty()) {
        error(QStringLiteral("%1: %2").arg(options.keyFile, problem));
        return ExitUsage;
    }
    note(QStringLiteral("unlocking %1 with the key file %2").arg(folder, options.keyFile), options.quiet);
    const int from = lines.size();
    bool unlocked;
    {
        // The block ends the capture before any message of the host is printed. The captured text
        // is dropped here; the log lines alone decide whether the backup is damaged.
        StdoutCapture capture;
        unlocked = loaded->unlockWithKey(keyFile.key);
        capture.finish();
    }
    if (unlocked)
        return ExitOk;
    const QString damage = firstProblem(from);
    if (!damage.isEmpty()) {
        error(QStringLiteral("%1: the backup is damaged; it could not be unlocked (%2)").arg(folder, damage));
        return ExitBackup;
    }
    // The identifiers are compared after the failed attempt, to explain it; a difference alone
    // does not keep the key from being tried.
    const QString identifier = loaded->backupInfo().uniqueIdentifier;
    if (keyFile.identifier != identifier)
        error(QStringLiteral("%1 is the key file of another backup (identifier %2); %3 has the identifier %4")
                  .arg(options.keyFile, keyFile.identifier, folder,
                       identifier.isEmpty() ? QStringLiteral("(none)") : identifier));
    else
        error(QStringLiteral("%1 no longer opens %2: the backup's key bag has changed (its password was changed "
                             "since the key file was written); write a new one with 'veldrane key'")
                  .arg(options.keyFile, folder));
    return ExitPassword;
}

bool Session::hasKeySource() const
{
    return !options.passwordFile.isEmpty() || !options.keyFile.isEmpty() ||
           qEnvironmentVariableIsSet("VELDRANE_PASSWORD");
}

// Needs a successful load. A key file takes precedence over every password source. Missing or
// unreadable passwords give ExitUsage, a damaged key bag ExitBackup and a refused password
// ExitPassword.
int Session::unlockIfEncrypted()
{
    if (!isEncrypted())
        return ExitOk;
    if (!options.keyFile.isEmpty())
        return unlockWithKeyFile();
    PasswordResult given = obtainPassword(options.passwordFile, folder);
    if (given.status == PasswordResult::Missing) {
        error(QStringLiteral("%1 is encrypted and no password was given: use --password-file FILE or "
                             "VELDRANE_PASSWORD, or run on a terminal to be asked")
                  .arg(folder));
        return ExitUsage;
    }
    if (given.status == PasswordResult::Unreadable) {
        error(given.problem);
        return ExitUsage;
    }
    // The count is named just when it is above zero, with English digit groups whatever the
    // system's locale: 10000000 is shown as 10,000,000.
    const qint64 rounds = loaded->passwordRounds();
    note(rounds > 0 ? QStringLiteral("unlocking %1: %2 rounds of the password's key derivation")
                          .arg(folder, QLocale(QLocale::English).toString(rounds))
                    : QStringLiteral("unlocking %1").arg(folder),
         options.quiet);

    // These three outlive the loop because the code after it explains the last attempt, from its
    // own log lines and its own printed text.
    int from = lines.size();
    bool unlocked;
    QString printed;
    // Leaves by break or return. With three wrong passwords typed, attempts 1 and 2 each ask
    // again, and attempt 3 breaks out to the final "wrong password". A password from a file or the
    // environment is tried once, as it would be the same again.
    for (int attempt = 1;; ++attempt) {
        from = lines.size();
        {
            StdoutCapture capture;
            unlocked = loaded->unlock(given.password);
            printed = capture.finish();
        }
        // Comes before the break, so that the successful and the failed attempt both pass through
        // it.
        wipePassword(given.password);
        // A password typed at the prompt may have a typo: it is asked again, three times in all.
        if (unlocked || !given.typed || attempt >= 3 || firstProblem(from) != QString() || !printed.isEmpty())
            break;
        error(QStringLiteral("%1: wrong password; try again").arg(folder));
        given = obtainPassword(options.passwordFile, folder);
        // One password was already refused by now, so giving no further one ends as a wrong
        // password and not as the usage error of the first request.
        if (given.status != PasswordResult::Ok) {
            error(QStringLiteral("%1: wrong password").arg(folder));
            return ExitPassword;
        }
    }
    if (unlocked)
        return ExitOk;

    // Looks through all lines of the last attempt, since the telling message need not be the
    // first. These three causes give ExitBackup because no other password would help.
    for (int i = from; i < lines.size(); ++i) {
        if (lines.at(i) == QLatin1String("Backup Keybag invalid")) {
            error(QStringLiteral("%1: the backup's key bag is damaged; it cannot be unlocked").arg(folder));
            return ExitBackup;
        }
        if (lines.at(i) == QLatin1String("Backup Keybag missing")) {
            error(QStringLiteral("%1: the backup says it is encrypted but holds no key bag (its BackupKeyBag is "
                                 "missing or empty); it cannot be unlocked")
                      .arg(folder));
            return ExitBackup;
        }
        // Matched by its beginning, as the rest of the line may vary; the whole line is passed on
        // in the message.
        if (lines.at(i).startsWith(QLatin1String("Backup Keybag asks for too many rounds"))) {
            error(QStringLiteral("%1: the backup's key bag asks for far more password rounds than a device "
                                 "writes; it is refused (%2)")
                      .arg(folder, lines.at(i)));
            return ExitBackup;
        }
    }
    const QString problem = firstProblem(from);
    if (!problem.isEmpty() || !printed.isEmpty()) {
        // A logged problem is preferred to printed text, of which the first line is enough: "a\nb"
        // gives "a".
        const QString reason = problem.isEmpty() ? printed.section(QLatin1Char('\n'), 0, 0) : problem;
        error(QStringLiteral("%1: the backup is damaged; it could not be unlocked (%2)").arg(folder, reason));
        return ExitBackup;
    }
    error(QStringLiteral("%1: wrong password").arg(folder));
    return ExitPassword;
}

int Session::checkTarget(const QString &path, const QString &what) const
{
    if (!loaded->isInBackup(path))
        return ExitOk;
    // The backup folder itself is the one path in the backup whose parent is outside it.
    const QString parent = QFileInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).path();
    // For a backup in /b/X, the target /b/X has the parent /b, which is outside, so it is the
    // backup folder; /b/X/out has the parent /b/X and lies inside. Without cleanPath, "/b/X/"
    // would give /b/X as its own parent and the wrong message.
    if (!loaded->isInBackup(parent))
        error(QStringLiteral("%1: the %2 is the backup folder; choose another one").arg(path, what));
    else
        error(QStringLiteral("%1: the %2 is inside the backup folder; choose one outside it").arg(path, what));
    return ExitUsage;
}

int Session::checkHashes() const
{
    if (options.hashesFile.isEmpty())
        return ExitOk;
    const QFileInfo info(options.hashesFile);
    // exists() follows links and is false for a link whose target is gone; isSymLink() catches
    // that name too.
    if (info.exists() || info.isSymLink()) {
        error(QStringLiteral("%1: the hashes file already exists; it is never replaced").arg(options.hashesFile));
        return ExitUsage;
    }
    return checkTarget(options.hashesFile, QStringLiteral("hashes file"));
}

int Session::openHashes()
{
    if (options.hashesFile.isEmpty())
        return ExitOk;
    // Checked again because the file may have appeared during the unlock.
    const int checked = checkHashes();
    if (checked != ExitOk)
        return checked;
    const QString problem = hashList.create(options.hashesFile);
    if (!problem.isEmpty()) {
        error(QStringLiteral("%1: the hashes file cannot be created: %2").arg(options.hashesFile, problem));
        return ExitUsage;
    }
    return ExitOk;
}

// With create false nothing is written: the folder's rights and the hashes file are examined, so
// that a hopeless run ends before the password rounds. With create true the placement is checked
// again and the folders are made.
int Session::prepareOutput(const QString &out, bool create) const
{
    if (out.isEmpty()) {
        error(QStringLiteral("the output folder is empty"));
        return ExitUsage;
    }
    const int placed = checkTarget(out, QStringLiteral("output folder"));
    if (placed != ExitOk)
        return placed;
    const QFileInfo info(out);
    if (info.exists() && !info.isDir()) {
        error(QStringLiteral("%1: the output exists and is not a folder").arg(out));
        return ExitUsage;
    }
    if (!create) {
        // The folder, or the deepest existing folder above it, must let this user write.
        QString probe = QDir::cleanPath(info.absoluteFilePath());
        // Climbs one level at a time: for /data/a/b with just /data existing, the probe goes to
        // /data/a and then /data.
        while (!QFileInfo::exists(probe) && probe.lastIndexOf(QLatin1Char('/')) > 0)
            probe = probe.left(probe.lastIndexOf(QLatin1Char('/')));
        const QFileInfo existing(probe);
        if (!existing.isDir()) {
            error(QStringLiteral("%1: the output folder cannot be created: %2 is not a folder").arg(out, probe));
            return ExitUsage;
        }
        if (!existing.isWritable() || !existing.isExecutable()) {
            // The same missing right has two meanings: the output folder itself is closed, or a
            // folder above it does not allow a new one, which is then named.
            error(probe == QDir::cleanPath(info.absoluteFilePath())
                      ? QStringLiteral("%1: the output folder cannot be written (permission denied)").arg(out)
                      : QStringLiteral("%1: the output folder cannot be created: %2 cannot be written "
                                       "(permission denied)")
                            .arg(out, probe));
            return ExitUsage;
        }
        const int hashesChecked = checkHashes();
        if (hashesChecked != ExitOk)
            return hashesChecked;
    }
    // Folders a run makes are for the owner only: they will hold plain personal data.
    if (create && !makePrivateFolders(out)) {
        error(QStringLiteral("%1: the output folder cannot be created").arg(out));
        return ExitUsage;
    }
    return ExitOk;
}

} // namespace cli
