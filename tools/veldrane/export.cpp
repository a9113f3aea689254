// SPDX-License-Identifier: Apache-2.0
// The export command: every stored file under its real name, OUT/<domain>/<relative path>, with
// its modification time. Each file is first written by the layout's decryptFile into a private
// staging folder inside OUT (host::StagedExport, shared with the viewer) and then moved into
// place, so that no half-written file ever carries a real name and nothing there is overwritten.
#include "commands.h"

#include "choice.h"
#include "console.h"
#include "interrupt.h"
#include "progress.h"
#include "records.h"
#include "outputtree.h"
#include "safepath.h"
#include "session.h"
#include "stagedexport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace cli {

namespace {

enum class Outcome { Written, Failed, Skipped, NotChosen, Short, Existing };

class Exporter {
public:
    Exporter(MobileBackup &backup, const Options &options, const QString &outFolder,
             host::StagedExport &stager, ConsoleProgress &progress)
        : backup(backup), options(options), out(outFolder), stager(stager), staging(stager.stagingPath()),
          progress(progress)
    {
    }

    // target is set to the written file's path.
    Outcome exportRecord(int index, qint64 &bytes, QString &target);

private:
    Outcome fail(const MBFile &record, const QString &reason)
    {
        const QString name =
            record.relativePath.isEmpty() && record.domain.isEmpty()
                ? record.fileID
                : QStringLiteral("%1 (%2)").arg(shownName(record.domain, record.relativePath), record.fileID);
        progress.message(QStringLiteral("not written: %1: %2").arg(name, reason));
        return Outcome::Failed;
    }
    QString nameProblem(const MBFile &record) const;
    bool alreadyThere(const MBFile &record, QString &target) const;
    QString stage(const MBFile &record, int index, bool stored, QString &stagedPath);
    QString place(const MBFile &record, const QString &stagedPath, qint64 &bytes, QString &target);

    MobileBackup &backup;
    const Options &options;
    QDir out;
    host::StagedExport &stager;
    QString staging;
    ConsoleProgress &progress;
    RecordResult lastResult = RecordResult::Failed;
};

QString Exporter::nameProblem(const MBFile &record) const
{
    QString reason = unsafeNameReason(record.domain);
    if (!reason.isEmpty())
        return QStringLiteral("unsafe domain: %1").arg(reason);
    reason = unsafeNameReason(record.relativePath);
    if (!reason.isEmpty())
        return QStringLiteral("unsafe relative path: %1").arg(reason);
    return QString();
}

// Puts the record's plain content into the staging folder; returns the reason when it could not.
QString Exporter::stage(const MBFile &record, int index, bool stored, QString &stagedPath)
{
    if (stager.stage(record.fileID, stored, QStringLiteral("empty-%1").arg(index), stagedPath, lastResult))
        return QString();
    if (!stored)
        return QStringLiteral("an empty file cannot be created: %1").arg(stager.errorString());
    return QStringLiteral("its stored file could not be decrypted or copied (see --verbose)");
}

// Moves the staged file to its real name; returns the reason when it could not.
bool Exporter::alreadyThere(const MBFile &record, QString &target) const
{
    const QString candidate = out.absoluteFilePath(record.domain + QLatin1Char('/') + record.relativePath);
    const QFileInfo info(candidate);
    if (!info.isFile() || info.isSymLink() || info.size() != qMax<qint64>(0, record.size))
        return false;
    if (backup.isInBackup(candidate))
        return false;
    // Only a file reached without any link below the output folder counts.
    QString walked = out.absolutePath();
    for (const QString &part : QString(record.domain + QLatin1Char('/') + record.relativePath).split(QLatin1Char('/'))) {
        walked += QLatin1Char('/') + part;
        if (QFileInfo(walked).isSymLink())
            return false;
    }
    const QDateTime modified = backup.modifiedTime(record);
    if (modified.isValid() && info.lastModified().toSecsSinceEpoch() != modified.toSecsSinceEpoch())
        return false;
    target = candidate;
    return true;
}

QString Exporter::place(const MBFile &record, const QString &stagedPath, qint64 &bytes, QString &target)
{
    const QString relative = record.domain + QLatin1Char('/') + record.relativePath;
    target = out.absoluteFilePath(relative);
    const QFileInfo targetInfo(target);
    // Asked of the library, by any name of the backup folder: an export into the backup's parent
    // with a record whose domain is the backup folder's name would otherwise write into it.
    if (backup.isInBackup(target))
        return QStringLiteral("the path would lead into the backup folder");
    // The staging folder is this run's own; no record lands in it.
    if (relative.section(QLatin1Char('/'), 0, 0) == QFileInfo(staging).fileName())
        return QStringLiteral("the path would leave the output folder");
    if (!options.overwrite && (targetInfo.exists() || targetInfo.isSymLink()))
        return QStringLiteral("%1 already exists; it is left as it is (--overwrite replaces it)").arg(target);

    if (!stager.stamp(stagedPath, backup.modifiedTime(record)))
        progress.message(QStringLiteral("%1: the modification time could not be set").arg(target));
    const qint64 size = QFileInfo(stagedPath).size();
    // Folders made and the file moved without following a link already inside the output, so
    // that nothing is made or written outside it.
    const QString problem = placeInto(out.absolutePath(), relative, stagedPath, options.overwrite);
    if (!problem.isEmpty())
        return problem;
    bytes += size;
    return QString();
}

Outcome Exporter::exportRecord(int index, qint64 &bytes, QString &target)
{
    const MBFile &record = *backup.fileAt(index);
    const Choice choice = choose(options, backup, record);
    if (choice == Choice::Left)
        return Outcome::NotChosen;
    const ItemKind kind = itemKind(record.mode);
    if (kind == ItemKind::Folder || kind == ItemKind::Link)
        return Outcome::Skipped;
    const bool stored = QFileInfo(backup.storedFilePath(record.fileID)).isFile();
    if (!stored && kind == ItemKind::Unknown && record.size <= 0)
        return Outcome::Skipped;
    if (!stored && record.size > 0)
        return fail(record, QStringLiteral("its stored file is missing from the backup"));
    // The oldest layout learns an encrypted record's names only while decrypting it.
    if (!record.relativePath.isEmpty()) {
        const QString problem = nameProblem(record);
        if (!problem.isEmpty())
            return fail(record, problem);
    }

    // --resume: a file in place with the record's size and modification time is done already.
    if (options.resume && choice == Choice::Taken && !record.relativePath.isEmpty() && alreadyThere(record, target))
        return Outcome::Existing;

    QString stagedPath;
    QString problem = stage(record, index, stored, stagedPath);
    // A record whose names were unknown is chosen once they are.
    if (problem.isEmpty() && choice == Choice::Undecided && choose(options, backup, record) != Choice::Taken) {
        QFile::remove(stagedPath);
        return Outcome::NotChosen;
    }
    if (problem.isEmpty())
        problem = nameProblem(record);
    const qint64 before = bytes;
    if (problem.isEmpty())
        problem = place(record, stagedPath, bytes, target);
    const qint64 placedSize = bytes - before;
    if (!problem.isEmpty()) {
        if (!stagedPath.isEmpty())
            QFile::remove(stagedPath);
        return fail(record, problem);
    }
    if (stored && lastResult == RecordResult::Short) {
        progress.message(QStringLiteral("short: %1 holds %2 bytes, its record says %3 (the stored file was cut "
                                        "short)")
                             .arg(shownName(record.domain, record.relativePath))
                             .arg(placedSize)
                             .arg(record.size));
        return Outcome::Short;
    }
    return Outcome::Written;
}

// Staging folders of an export that was killed before it could remove its own: they hold only
// this program's temporary copies and are never exported.
void removeStaleStaging(const QString &outFolder)
{
    const QFileInfoList stale = QDir(outFolder).entryInfoList(
        QStringList{QStringLiteral(".veldrane-staging-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : stale) {
        if (!folder.isSymLink())
            QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

} // namespace

int runExport(const Options &options)
{
    Session session(options);
    const QString outFolder = options.positional.value(1);
    int code = session.load(options.positional.value(0));
    if (code == ExitOk)
        code = session.prepareOutput(outFolder, false);
    if (code == ExitOk)
        code = session.unlockIfEncrypted();
    if (code == ExitOk)
        code = session.prepareOutput(outFolder);
    if (code != ExitOk)
        return code;
    return exportChosen(session, options, false);
}

int exportChosen(Session &session, const Options &options, bool printWritten)
{
    const QString outFolder = options.positional.value(1);
    if (options.resume)
        removeStaleStaging(outFolder);
    const int hashesOpened = session.openHashes();
    if (hashesOpened != ExitOk)
        return hashesOpened;
    MobileBackup &backup = session.backup();
    host::StagedExport stager(backup, outFolder);
    if (!stager.open()) {
        error(QStringLiteral("%1: a staging folder cannot be created there: %2")
                  .arg(outFolder, stager.errorString()));
        return ExitSomeFailed;
    }

    qint64 total = 0;
    int chosen = 0;
    for (int i = 0; i < backup.fileCount(); ++i) {
        if (choose(options, backup, *backup.fileAt(i)) != Choice::Left) {
            total += qMax<qint64>(0, backup.fileAt(i)->size);
            ++chosen;
        }
    }
    ConsoleProgress progress(chosen, options.quiet);
    progress.setTotal(total);

    stager.setFileDone([&progress](qint64 fileBytes, int, qint64) { return progress.advance(fileBytes); });
    Exporter exporter(backup, options, outFolder, stager, progress);
    int written = 0;
    int failed = 0;
    int skipped = 0;
    int shorts = 0;
    int existing = 0;
    bool hashesFailed = false;
    qint64 bytes = 0;
    HashList &hashes = session.hashes();
    const auto hash = [&](const QString &target) {
        QString reason;
        if (hashes.isOpen() && !hashesFailed && !hashes.add(target, reason)) {
            progress.message(QStringLiteral("the hashes file is incomplete: %1").arg(reason));
            hashesFailed = true;
        }
    };
    setCooperativeStop(true);
    for (int i = 0; i < backup.fileCount(); ++i) {
        QString target;
        const Outcome outcome = exporter.exportRecord(i, bytes, target);
        switch (outcome) {
        case Outcome::Written:
            if (printWritten)
                cli::out(printable(target));
            hash(target);
            ++written;
            break;
        case Outcome::Existing:
            hash(target);
            ++existing;
            break;
        case Outcome::Failed:
            ++failed;
            break;
        case Outcome::Skipped:
            ++skipped;
            break;
        case Outcome::Short:
            hash(target);
            ++shorts;
            break;
        case Outcome::NotChosen:
            break;
        }
        if (outcome != Outcome::NotChosen && !stager.fileDone(backup.fileAt(i)->size))
            break;
    }
    setCooperativeStop(false);
    progress.finish();
    const bool stopped = interruptRequested();

    QString reason;
    if (!hashes.close(reason)) {
        error(QStringLiteral("the hashes file could not be written whole: %1").arg(reason));
        hashesFailed = true;
    }
    QString summary = summaryLine(QStringLiteral("exported"), outFolder, written, failed, skipped, bytes,
                                  progress.elapsedSeconds(), shorts);
    if (options.resume)
        summary.replace(QStringLiteral(" files written,"),
                        QStringLiteral(" files written, %1 already there,").arg(existing));
    note(summary, options.quiet);
    if (stopped) {
        error(QStringLiteral("interrupted after %1 of %2 records")
                  .arg(progress.calls())
                  .arg(chosen));
        return ExitInterrupted;
    }
    return failed > 0 || shorts > 0 || hashesFailed ? ExitSomeFailed : ExitOk;
}

} // namespace cli
