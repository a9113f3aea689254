// Loading and unlocking a backup and checking the output folder, with the reasons of failures
// told apart: not a backup, damaged, wrong password. A wrong password is an unlock that failed
// without any message from the library.
#include "session.h"

#include "console.h"
#include "password.h"
#include "stdoutcapture.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace cli {

namespace {

bool isDetectionLine(const QString &line)
{
    return line.startsWith(QLatin1String("db file: ")) || line.startsWith(QLatin1String("recognized as: "));
}

// The canonical form of path, resolved through its deepest existing ancestor, so that a folder
// that does not exist yet can still be compared with one that does.
QString resolvedPath(const QString &path)
{
    QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    QString probe = absolute;
    while (!QFileInfo::exists(probe)) {
        const int slash = probe.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return absolute;
        rest = probe.mid(slash) + rest;
        probe = probe.left(slash);
    }
    const QString canonical = QFileInfo(probe).canonicalFilePath();
    return canonical.isEmpty() ? absolute : QDir::cleanPath(canonical + rest);
}

bool isSameOrInside(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

} // namespace

Session::Session(const Options &options)
    : options(options), logger(Veldrane::createLogger(&Session::onLog, this))
{
}

Session::~Session() = default;

void Session::onLog(const char *message, void *userData)
{
    auto *self = static_cast<Session *>(userData);
    const QString line = QString::fromUtf8(message);
    self->lines.append(line);
    if (self->options.verbose) {
        std::fprintf(stderr, "veldrane: library: %s\n", message);
        std::fflush(stderr);
    }
}

QString Session::firstProblem(int from) const
{
    for (int i = from; i < lines.size(); ++i) {
        if (!isDetectionLine(lines.at(i)))
            return lines.at(i);
    }
    return QString();
}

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
    if (!info.isReadable() || !info.isExecutable()) {
        error(QStringLiteral("%1: the folder cannot be read (permission denied)").arg(path));
        return ExitBackup;
    }
    const int from = lines.size();
    loaded.reset(MobileBackup::loadFromPath(path, logger.get()));
    if (loaded)
        return ExitOk;
    const QString problem = firstProblem(from);
    if (lines.size() == from)
        error(QStringLiteral("%1: not a backup folder (no Manifest.db, Manifest.mbdb or Status.plist "
                             "of a known layout)")
                  .arg(path));
    else if (problem.isEmpty())
        error(QStringLiteral("%1: the backup is damaged: its file list could not be read").arg(path));
    else
        error(QStringLiteral("%1: the backup is damaged or not readable (%2)").arg(path, problem));
    return ExitBackup;
}

int Session::unlockIfEncrypted()
{
    if (!isEncrypted())
        return ExitOk;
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
    note(QStringLiteral("unlocking %1 (this takes a while)").arg(folder), options.quiet);

    const int from = lines.size();
    bool unlocked;
    QString printed;
    {
        StdoutCapture capture;
        unlocked = loaded->unlock(given.password);
        printed = capture.finish();
    }
    wipePassword(given.password);
    if (unlocked)
        return ExitOk;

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
        if (lines.at(i).startsWith(QLatin1String("Backup Keybag asks for too many rounds"))) {
            error(QStringLiteral("%1: the backup's key bag asks for far more password rounds than a device "
                                 "writes; it is refused (%2)")
                      .arg(folder, lines.at(i)));
            return ExitBackup;
        }
    }
    const QString problem = firstProblem(from);
    if (!problem.isEmpty() || !printed.isEmpty()) {
        const QString reason = problem.isEmpty() ? printed.section(QLatin1Char('\n'), 0, 0) : problem;
        error(QStringLiteral("%1: the backup is damaged; it could not be unlocked (%2)").arg(folder, reason));
        return ExitBackup;
    }
    error(QStringLiteral("%1: wrong password").arg(folder));
    return ExitPassword;
}

int Session::prepareOutput(const QString &out, bool create) const
{
    if (out.isEmpty()) {
        error(QStringLiteral("the output folder is empty"));
        return ExitUsage;
    }
    const QString target = resolvedPath(out);
    const QString source = resolvedPath(folder);
    if (target == source) {
        error(QStringLiteral("%1: the output folder is the backup folder; choose another one").arg(out));
        return ExitUsage;
    }
    if (isSameOrInside(target, source)) {
        error(QStringLiteral("%1: the output folder is inside the backup folder; choose one outside it")
                  .arg(out));
        return ExitUsage;
    }
    const QFileInfo info(out);
    if (info.exists() && !info.isDir()) {
        error(QStringLiteral("%1: the output exists and is not a folder").arg(out));
        return ExitUsage;
    }
    if (create && !QDir().mkpath(out)) {
        error(QStringLiteral("%1: the output folder cannot be created").arg(out));
        return ExitSomeFailed;
    }
    return ExitOk;
}

} // namespace cli
