// SPDX-License-Identifier: Apache-2.0
// The commands that read a backup's description and records (info, list) and the one that writes
// single stored files (extract).
#include "commands.h"

#include "choice.h"
#include "console.h"
#include "interrupt.h"
#include "records.h"
#include "session.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace cli {

namespace {

QString orUnknown(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("(unknown)") : text;
}

// Six octal digits, padded with zeros: 33188 gives "100644" and 0 gives "000000".
QString modeText(quint16 mode)
{
    return QStringLiteral("%1").arg(mode, 6, 8, QLatin1Char('0'));
}

// A record time as ISO-8601 UTC ("2016-11-13T06:54:03Z"); empty when the record holds none.
QString utcText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

// "file", "folder" or "link"; a record whose mode says none of these counts as a file.
QString kindText(quint16 mode)
{
    switch (itemKind(mode)) {
    case ItemKind::Folder:
        return QStringLiteral("folder");
    case ItemKind::Link:
        return QStringLiteral("link");
    default:
        return QStringLiteral("file");
    }
}

// Flushes standard output: a full disk or a closed pipe makes the run fail.
int finishOutput()
{
    // out() ignores the results of its writes, so a failure shows only here. ferror also catches
    // an error from an earlier write, which the last flush alone might not report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        error(QStringLiteral("the output could not be written: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return ExitSomeFailed;
    }
    return ExitOk;
}

// Gives each time twice, as the record's number and as UTC text, which is empty when there is no
// valid time. Names go in unaltered, since the JSON writer escapes control characters itself.
QJsonObject recordJson(const MobileBackup &backup, const MBFile &record)
{
    QJsonObject object;
    object.insert(QStringLiteral("fileID"), record.fileID);
    object.insert(QStringLiteral("domain"), record.domain);
    object.insert(QStringLiteral("relativePath"), record.relativePath);
    object.insert(QStringLiteral("target"), record.target);
    object.insert(QStringLiteral("size"), static_cast<double>(record.size));
    object.insert(QStringLiteral("mode"), static_cast<int>(record.mode));
    object.insert(QStringLiteral("modeOctal"), modeText(record.mode));
    object.insert(QStringLiteral("protectionClass"), static_cast<int>(record.protectionClass));
    object.insert(QStringLiteral("birth"), static_cast<double>(record.birth));
    object.insert(QStringLiteral("lastModified"), static_cast<double>(record.lastModified));
    object.insert(QStringLiteral("lastStatusChange"), static_cast<double>(record.lastStatusChange));
    object.insert(QStringLiteral("birthUtc"), utcText(backup.birthTime(record)));
    object.insert(QStringLiteral("lastModifiedUtc"), utcText(backup.modifiedTime(record)));
    object.insert(QStringLiteral("lastStatusChangeUtc"), utcText(backup.statusChangeTime(record)));
    return object;
}

// Loads and, when encrypted, unlocks the backup named by the first positional argument. An output
// folder, when given, is checked before the slow unlock so that a mistake shows at once.
int open(Session &session, const Options &options, const QString &outFolder = QString())
{
    // value(0) gives an empty string when the argument is missing, where first() would need a
    // non-empty list.
    const int loaded = session.load(options.positional.value(0));
    if (loaded != ExitOk)
        return loaded;
    // Tests for null, not for empty: the default argument means that no folder is wanted, while an
    // empty string that was really passed is still checked.
    if (!outFolder.isNull()) {
        const int checked = session.prepareOutput(outFolder, false);
        if (checked != ExitOk)
            return checked;
    }
    return session.unlockIfEncrypted();
}

// Compares exactly, including case, so a typed identifier must be lowered first. It scans the
// whole list on each call and returns an index for fileAt, or -1.
int findRecord(const MobileBackup &backup, const QString &fileID)
{
    for (int i = 0; i < backup.fileCount(); ++i) {
        if (backup.fileAt(i)->fileID == fileID)
            return i;
    }
    return -1;
}

} // namespace

// Loads the backup, unlocks it only if that can add the record count, then prints the same facts
// as JSON or as labelled lines.
int runInfo(const Options &options)
{
    Session session(options);
    int code = session.load(options.positional.value(0));
    if (code != ExitOk)
        return code;
    // Everything shown comes from the property lists; only the count of an encrypted file list
    // needs the unlock, and it is made only when a password or key was given.
    const bool encrypted = session.isEncrypted();
    // All three must hold: an unencrypted backup or a complete list gains nothing from the unlock,
    // and without a key source the count is reported as unknown instead of the command failing.
    if (encrypted && !session.backup().isFileListComplete() && session.hasKeySource()) {
        code = session.unlockIfEncrypted();
        if (code != ExitOk)
            return code;
    }
    const MobileBackup &backup = session.backup();
    const MBInfo &info = backup.backupInfo();
    const QDateTime lastBackup = backup.lastBackupTime();
    // A count of 0 from an incomplete list means unknown, not empty. A complete list with 0
    // records is a true zero.
    const bool counted = backup.isFileListComplete() || backup.fileCount() > 0;
    if (options.json) {
        QJsonObject object;
        object.insert(QStringLiteral("backup"), QFileInfo(backup.backupPath()).absoluteFilePath());
        object.insert(QStringLiteral("layout"), backup.formatName());
        object.insert(QStringLiteral("deviceName"), info.deviceName);
        object.insert(QStringLiteral("model"), info.productType);
        object.insert(QStringLiteral("systemVersion"), info.productVersion);
        object.insert(QStringLiteral("serialNumber"), info.serialNumber);
        object.insert(QStringLiteral("identifier"), info.uniqueIdentifier);
        object.insert(QStringLiteral("lastBackup"),
                      lastBackup.isValid() ? lastBackup.toString(Qt::ISODate) : QString());
        object.insert(QStringLiteral("encrypted"), info.isEncrypted);
        // An unknown count becomes JSON null, so a script can tell it from 0.
        object.insert(QStringLiteral("fileRecords"), counted ? QJsonValue(backup.fileCount()) : QJsonValue());
        object.insert(QStringLiteral("fileListComplete"), backup.isFileListComplete());
        out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed());
        return ExitOk;
    }
    const QString date = lastBackup.isValid()
                             ? lastBackup.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"))
                             : QStringLiteral("(unknown)");
    // Values that come from the backup or from a path pass through printable(), so a newline in a
    // device name cannot start a false line.
    out(printable(QStringLiteral("Backup:          %1").arg(QFileInfo(backup.backupPath()).absoluteFilePath())));
    out(QStringLiteral("Layout:          %1").arg(backup.formatName()));
    out(printable(QStringLiteral("Device name:     %1").arg(orUnknown(info.deviceName))));
    out(printable(QStringLiteral("Model:           %1").arg(orUnknown(info.productType))));
    out(printable(QStringLiteral("System version:  %1").arg(orUnknown(info.productVersion))));
    out(printable(QStringLiteral("Serial number:   %1").arg(orUnknown(info.serialNumber))));
    out(printable(QStringLiteral("Identifier:      %1").arg(orUnknown(info.uniqueIdentifier))));
    out(QStringLiteral("Last backup:     %1").arg(date));
    out(QStringLiteral("Encrypted:       %1")
            .arg(info.isEncrypted ? QStringLiteral("yes") : QStringLiteral("no")));
    if (counted)
        out(QStringLiteral("File records:    %1").arg(backup.fileCount()));
    else
        out(QStringLiteral("File records:    (unknown: the file list is encrypted; give the password or "
                           "--key-file to count them)"));
    return ExitOk;
}

// Walks the records once, dropping those of the wrong kind and then those the filter does not
// take. Text lines are printed as they are met, while JSON objects are collected and printed as
// one array at the end.
int runList(const Options &options)
{
    Session session(options);
    int code = session.load(options.positional.value(0));
    if (code != ExitOk)
        return code;
    // The password is needed only where the library cannot give the whole list without it.
    if (!session.backup().isFileListComplete()) {
        // Must come before the count is taken below, because the unlock can change how many
        // records the library knows.
        code = session.unlockIfEncrypted();
        if (code != ExitOk)
            return code;
    }
    const MobileBackup &backup = session.backup();
    // By default the files; with --all also the folders and links (entryAt gives those that are
    // not records after the records).
    const int count = options.all ? backup.entryCount() : backup.fileCount();
    QJsonArray array;
    for (int i = 0; i < count; ++i) {
        const MBFile &record = *backup.entryAt(i);
        const QString kind = kindText(record.mode);
        // kindText calls a mode that says nothing a file, so such records are listed without
        // --all.
        if (!options.all && kind != QLatin1String("file"))
            continue;
        // Only Taken passes; a record still Undecided is not listed either.
        if (choose(options, backup, record) != Choice::Taken)
            continue;
        if (options.json) {
            QJsonObject object = recordJson(backup, record);
            object.insert(QStringLiteral("kind"), kind);
            array.append(object);
            continue;
        }
        const QString modified = utcText(backup.modifiedTime(record));
        // Each field through printable(): a tab or newline in a name cannot forge a column or a line.
        out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7")
                .arg(printable(record.fileID), printable(record.domain), printable(record.relativePath))
                .arg(record.size)
                .arg(modeText(record.mode), modified.isEmpty() ? QStringLiteral("-") : modified, kind));
    }
    if (options.json)
        out(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed());
    // The exit code depends on the flush, so a list cut off by a full disk is not reported as a
    // success.
    return finishOutput();
}

// Works from a list of stored names: those typed after the output folder, plus the fileIDs the
// filter picks. With a filter but without --stored-name handling asked for by options.storedName,
// exportChosen takes over. Otherwise each name is decrypted in turn, either straight into the
// output folder or, when its real name must first be learnt, through a staging folder. Each file's
// outcome is counted, and the counts decide the exit code.
int runExtract(const Options &options)
{
    Session session(options);
    const QString outFolder = options.positional.value(1);
    const int opened = open(session, options, outFolder);
    if (opened != ExitOk)
        return opened;
    // The second call, now without false, follows the successful load and unlock done by open(); a
    // wrong password therefore ends the run before this step.
    const int prepared = session.prepareOutput(outFolder);
    if (prepared != ExitOk)
        return prepared;

    MobileBackup &backup = session.backup();
    QStringList names = options.positional.mid(2);
    // Records whose relative path is known only once they are decrypted: written into a staging
    // folder first and kept when their names are chosen.
    QSet<QString> undecided;
    if (options.hasFilter()) {
        // The library can find a record by its exact name even while that name is missing from the
        // list. Such a record is certain despite being Undecided, and needs no staging.
        const QSet<QString> plainIds = plainNameIds(options, backup);
        for (int i = 0; i < backup.fileCount(); ++i) {
            const MBFile &record = *backup.fileAt(i);
            const ItemKind kind = itemKind(record.mode);
            // Folders and links are passed over here whatever the filter says; other modes count
            // as files.
            if (kind == ItemKind::Folder || kind == ItemKind::Link)
                continue;
            const Choice choice = choose(options, backup, record);
            if (choice == Choice::Taken ||
                (choice == Choice::Undecided && plainIds.contains(record.fileID))) {
                names.append(record.fileID);
            } else if (choice == Choice::Undecided) {
                // Goes into both: names drives the loop, and undecided tells it to take the
                // staging route.
                names.append(record.fileID);
                undecided.insert(record.fileID);
            }
        }
        if (names.isEmpty()) {
            // With exactly one plain domain and one plain path the user meant a single file, so
            // the message can name it. Otherwise it speaks of the patterns.
            if (options.domains.size() == 1 && options.paths.size() == 1 && options.only.isEmpty() &&
                isPlainName(options.domains.first()) && isPlainName(options.paths.first()))
                error(QStringLiteral("no file %1 in the backup")
                          .arg(shownName(options.domains.first(), options.paths.first())));
            else
                error(QStringLiteral("no file in the backup matches the given --domain, --path and --only"));
            note(summaryLine(QStringLiteral("extracted"), outFolder, 0, 0, 0, 0, 0.0, 0), options.quiet);
            return ExitSomeFailed;
        }
        // Everything below writes under stored names, so a choice made by real name ends here
        // unless stored names were asked for.
        if (!options.storedName)
            return exportChosen(session, options, true);
    }

    // The folder and what is left in it are removed when this pointer goes out of scope, on every
    // return below. It lies inside the output folder so that moving a file out of it is normally a
    // rename rather than a copy.
    std::unique_ptr<QTemporaryDir> staging;
    if (!undecided.isEmpty()) {
        staging.reset(
            new QTemporaryDir(QDir(outFolder).absoluteFilePath(QStringLiteral(".veldrane-staging-XXXXXX"))));
        if (!staging->isValid()) {
            error(QStringLiteral("%1: a staging folder cannot be created there: %2")
                      .arg(outFolder, staging->errorString()));
            return ExitSomeFailed;
        }
    }
    const int hashesOpened = session.openHashes();
    if (hashesOpened != ExitOk)
        return hashesOpened;
    int written = 0;
    int failed = 0;
    int shorts = 0;
    int existing = 0;
    qint64 bytes = 0;
    QElapsedTimer clock;
    clock.start();
    bool hashesFailed = false;
    // Called for files that are in place at their final path, with one written in this run or one
    // kept by --resume. After the first failure it does nothing more, so the error appears once;
    // hashesFailed still turns the exit code into ExitSomeFailed.
    const auto hash = [&](const QString &target) {
        QString reason;
        if (session.hashes().isOpen() && !hashesFailed && !session.hashes().add(target, reason)) {
            error(QStringLiteral("the hashes file is incomplete: %1").arg(reason));
            hashesFailed = true;
        }
    };
    // Counts the names known to be wanted. With 5 names of which 3 are undecided it starts at 2,
    // and each staged record that proves to be chosen adds one. Zero after the loop means that
    // nothing matched.
    int taken = names.size() - undecided.size();
    // The library's own result for each file: what exists at a path says nothing of this run.
    struct LastResult {
        // Tells a fresh result from a leftover one: it is cleared before each direct decryptFile
        // call and set only by the callback.
        bool seen = false;
        RecordResult result = RecordResult::Failed;
        qint64 recordSize = 0;
        // Static, because the library is given a plain function and a pointer; that pointer leads
        // back to last.
        static void onRecord(const MBFile *record, RecordResult result, const QString &, void *self)
        {
            auto *last = static_cast<LastResult *>(self);
            last->seen = true;
            last->result = result;
            last->recordSize = record->size;
        }
    } last;
    backup.setOverwrite(options.overwrite);
    // The library now holds a pointer to a local variable. The loop has no return in it, so the
    // reset below is always reached; a new early return would have to clear the callback first.
    backup.setRecordCallback(&LastResult::onRecord, &last);
    setCooperativeStop(true);
    for (const QString &name : names) {
        // Asked before each name, so the remaining names are dropped while the counts, the hashes
        // file and the summary are still completed.
        if (interruptRequested())
            break;
        // Marks where the log stands now, so that the search further down sees only the lines this
        // name produced.
        const int from = session.logLines().size();
        QString path;
        if (undecided.contains(name)) {
            // The name was copied from a record's fileID above, so the search finds it and the
            // index needs no test.
            const int index = findRecord(backup, name);
            const MBFile &record = *backup.fileAt(index);
            if (!backup.decryptFile(name, staging->path(), path) || !QFileInfo::exists(path)) {
                // Its names stay unknown: it cannot be told whether it was chosen.
                error(QStringLiteral("%1 could not be decrypted to read its name (see --verbose for the "
                                     "reason)")
                          .arg(name));
                ++failed;
                continue;
            }
            // The same question as before, but asked after decryptFile, when the record can hold
            // its real name. Only Taken counts now.
            const bool chosen = choose(options, backup, record) == Choice::Taken;
            path = QString();
            // Without --overwrite neither file of the pair replaces one that is there.
            QString existing;
            // Looks at all the output names before anything is moved, so that one existing file
            // holds back the whole set. The separate link test is needed because exists() follows
            // links and is false for a link whose target is gone.
            for (const QString &relative : backup.outputNames(record)) {
                const QString target = QDir(outFolder).absoluteFilePath(relative);
                if (existing.isEmpty() && !options.overwrite &&
                    (QFileInfo::exists(target) || QFileInfo(target).isSymLink()))
                    existing = target;
            }
            for (const QString &relative : backup.outputNames(record)) {
                const QString staged = QDir(staging->path()).absoluteFilePath(relative);
                const QString target = QDir(outFolder).absoluteFilePath(relative);
                if (chosen && !existing.isEmpty()) {
                    path = QString(QLatin1String(""));
                } else if (chosen) {
                    // The output name may include a sub-folder, which must exist first. The old
                    // target is removed because QFile::rename does not replace a file.
                    QDir().mkpath(QFileInfo(target).absolutePath());
                    QFile::remove(target);
                    // path is null only until the first output name has been handled. It therefore
                    // ends up describing that file, the one printed and hashed, and not a later
                    // one.
                    if (path.isNull())
                        path = QFile::rename(staged, target) ? target : QString(QLatin1String(""));
                    else
                        QFile::rename(staged, target);
                }
                // Done for chosen and unchosen records alike, so the staging folder does not grow
                // with the number of records. After a successful move there is nothing left to
                // remove.
                QFile::remove(staged);
            }
            // An unchosen record leaves no trace in the counts: it is neither written nor failed.
            if (!chosen)
                continue;
            ++taken;
            if (!existing.isEmpty()) {
                error(QStringLiteral("%1 already exists; it is left as it is (--overwrite replaces it)")
                          .arg(existing));
                ++failed;
            } else if (!path.isEmpty()) {
                out(printable(path));
                hash(path);
                ++written;
            } else {
                error(QStringLiteral("%1 could not be moved into %2").arg(name, outFolder));
                ++failed;
            }
            continue;
        }
        // --resume: the stored name already in OUT with the record's size is done already.
        const int index = findRecord(backup, name.toLower());
        // An index of -1 means an unknown identifier; it falls through to decryptFile below, which
        // leads to the error message.
        if (options.resume && index >= 0) {
            const MBFile &record = *backup.fileAt(index);
            const QFileInfo there(QDir(outFolder).absoluteFilePath(backup.outputNames(record).value(0)));
            // Only a regular file of exactly the recorded size counts as done; the content is not
            // compared. A negative recorded size is treated as 0, so -1 matches an empty file. A
            // file of another size goes on to decryptFile.
            if (there.isFile() && !there.isSymLink() && there.size() == qMax<qint64>(0, record.size)) {
                hash(there.absoluteFilePath());
                ++existing;
                continue;
            }
        }
        // Without this, a call that never reaches the callback would be judged by the previous
        // file's result.
        last.seen = false;
        const bool done = backup.decryptFile(name, outFolder, path);
        // Needs the return value and the callback to agree; a true return alone is not counted as
        // written.
        if (done && last.seen && last.result == RecordResult::Written) {
            out(printable(path));
            hash(path);
            ++written;
            continue;
        }
        // The shortened file stays and its path is printed, but it is not hashed and makes the run
        // end in ExitSomeFailed. A record of 4096 bytes whose file holds 1024 is reported with
        // both numbers.
        if (done && last.seen && last.result == RecordResult::Short) {
            out(printable(path));
            ++shorts;
            error(QStringLiteral("short: %1 holds %2 bytes, its record says %3 (the stored file was cut short)")
                      .arg(path)
                      .arg(QFileInfo(path).size())
                      .arg(last.recordSize));
            continue;
        }
        // Whatever was neither Written nor Short is a failure, including a file left alone because
        // it already exists.
        ++failed;
        if (last.seen && last.result == RecordResult::Existing) {
            error(QStringLiteral("%1 already exists; it is left as it is (--overwrite replaces it)").arg(path));
            continue;
        }
        // Looks for a whole log line with exactly this wording, so it depends on the library's
        // message text. If that text changed, an unknown identifier would get the general message
        // instead.
        const bool unknown = session.logLines().mid(from).contains(QStringLiteral("no file %1").arg(name));
        if (unknown)
            error(QStringLiteral("no file with the identifier %1 in the backup").arg(name));
        else
            error(QStringLiteral("%1 could not be written (see --verbose for the reason)").arg(name));
    }
    setCooperativeStop(false);
    // Must happen before last goes out of scope, since the library would otherwise keep a pointer
    // to it.
    backup.setRecordCallback(nullptr, nullptr);
    const bool stopped = interruptRequested();
    QString reason;
    // Reached after an interrupted loop as well, so the hashes of the files finished so far are
    // closed properly. A failure here alone is enough to make the run fail.
    if (!session.hashes().close(reason)) {
        error(QStringLiteral("the hashes file could not be written whole: %1").arg(reason));
        hashesFailed = true;
    }
    QString summary = summaryLine(QStringLiteral("extracted"), outFolder, written, failed, 0, bytes,
                                  static_cast<double>(clock.elapsed()) / 1000.0, shorts);
    // Relies on the wording of summaryLine: " files written," must stay in it. With 3 written and
    // 2 kept the text becomes "3 files written, 2 already there, 0 failed".
    if (options.resume)
        summary.replace(QStringLiteral(" files written,"),
                        QStringLiteral(" files written, %1 already there,").arg(existing));
    note(summary, options.quiet);
    // Comes before the other outcomes, so an interrupted run returns ExitInterrupted even if files
    // failed too.
    if (stopped) {
        error(QStringLiteral("interrupted after %1 of %2 files").arg(written + failed).arg(names.size()));
        return ExitInterrupted;
    }
    // Possible only when every name was undecided and none proved to be chosen; names that were
    // certain make taken positive from the start.
    if (taken == 0) {
        error(QStringLiteral("no file in the backup matches the given --domain, --path and --only"));
        return ExitSomeFailed;
    }
    // Short files and an incomplete hashes file count as failure here, though neither is included
    // in the failed number of the summary.
    return failed > 0 || shorts > 0 || hashesFailed ? ExitSomeFailed : ExitOk;
}

} // namespace cli
