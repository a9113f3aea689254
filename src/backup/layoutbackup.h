// SPDX-License-Identifier: Apache-2.0
// The part of a backup variant that does not depend on its layout: the records with their lookup,
// single-file decryption by fileID, the whole-backup loop with its progress calls, the writing of
// chosen records under host-given names, and the closing copies of the backup's own files.
#ifndef VELDRANE_LAYOUTBACKUP_H
#define VELDRANE_LAYOUTBACKUP_H

#include "veldrane.h"

#include "backup/chosenwriter.h"
#include "backup/fileindex.h"
#include "backup/fileutil.h"
#include "backup/mobilebackupprivate.h"
#include "backup/parallelrun.h"
#include "backup/recordcontext.h"
#include "backup/recordreader.h"
#include "backup/targetname.h"
#include "crypto/decryptcopy.h"
#include "crypto/readdecrypt.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <limits>
#include <memory>
#include <vector>

class Keybag;

template <typename Record> class LayoutBackup : public MobileBackup, public RecordReader, public ChosenWriter {
public:
    int fileCount() const override { return files.count(); }

    MBFile *fileAt(int index) const override
    {
        if (static_cast<unsigned>(index) >= static_cast<unsigned>(fileCount()))
            return nullptr;
        return files.at(index);
    }

    bool decryptFile(const QString &name, const QString &outFolder, QString &outPath) override
    {
        QDir out;
        if (!checkOutputFolder(outFolder, out))
            return false;
        Record *record = files.find(name);
        if (!record) {
            logger->log("no file %s", name.toUtf8().constData());
            return false;
        }
        std::unique_ptr<RecordContext> context(makeRecordContext());
        const RecordResult result = handleRecord(*record, out, outPath, *context);
        return result == RecordResult::Written || result == RecordResult::Short;
    }

    bool readRecordData(const QString &fileID, qint64 maxSize, QByteArray &out) override
    {
        out.clear();
        Record *record = files.find(fileID);
        if (!record) {
            logger->log("no file %s", fileID.toUtf8().constData());
            return false;
        }
        // Bounded here once, so that no layout adds its pad or header size to a limit near 2^63.
        return readStoredData(*record, qBound<qint64>(0, maxSize, kMaxInMemoryRead), out);
    }

    bool writeChosen(const QString &folder, const QVector<FileTarget> &chosen, DecryptProgress *progress) override
    {
        QDir out;
        if (!checkOutputFolder(folder, out))
            return false;
        std::vector<Record *> records;
        records.reserve(size_t(chosen.size()));
        const qint64 max = std::numeric_limits<qint64>::max();
        qint64 total = 0;
        for (const FileTarget &entry : chosen) {
            Record *record = files.find(entry.fileID);
            records.push_back(record);
            if (record && record->size > 0)
                total = record->size > max - total ? max : total + record->size;
        }
        if (progress)
            progress->setTotal(total);
        const auto size = [&](int i) { return records[size_t(i)] ? qMax<qint64>(0, records[size_t(i)]->size) : 0; };
        const auto report = [&](int i, RecordResult result, const QString &outPath) {
            if (records[size_t(i)]) {
                shared().report(records[size_t(i)], result, outPath);
                return;
            }
            MBFile unknown;
            unknown.fileID = chosen.at(i).fileID;
            shared().report(&unknown, result, outPath);
        };
        const QSet<QString> inBackup = placesInBackup(out, chosen);
        std::unique_ptr<RecordContext> context(makeRecordContext());
        const int count = chosen.size();
        const int threadCount = threads();
        if (threadCount > 1 && count > 1) {
            const std::vector<bool> alone = sharedNames(chosen);
            RecordRun run;
            run.count = count;
            run.size = size;
            run.work = [&](int i, RecordContext &c, QString &outPath) {
                return writeChosenEntry(records[size_t(i)], chosen.at(i), out, inBackup, outPath, c);
            };
            run.handled = report;
            run.alone = [&](int i) { return alone[size_t(i)]; };
            run.ownNames = [](int) { return true; };
            run.makeContext = [this, &context] {
                std::unique_ptr<RecordContext> made(makeRecordContext());
                made->shareFolders(*context);
                return made;
            };
            run.overwrite = overwriting();
            // The folders' absolute forms are worked out once here, as in decryptRecords.
            (void)backupDir.absoluteFilePath(QStringLiteral("."));
            (void)out.absoluteFilePath(QStringLiteral("."));
            return runRecordsInParallel(run, threadCount, out.absolutePath(), logger, progress, *context) == count;
        }
        int written = 0;
        for (int i = 0; i < count; ++i) {
            QString outPath;
            const RecordResult result =
                writeChosenEntry(records[size_t(i)], chosen.at(i), out, inBackup, outPath, *context);
            report(i, result, outPath);
            if (result == RecordResult::Written || result == RecordResult::Short)
                ++written;
            if (progress && !progress->advance(size(i)))
                break;
        }
        return written == count;
    }

protected:
    // Reads one record's decrypted content into out, at most maxSize bytes of it; writes no file.
    virtual bool readStoredData(Record &record, qint64 maxSize, QByteArray &out) = 0;

    // The key blob that opens a record's stored content. An unencrypted backup's stored files are
    // plain, whatever key its records still carry: tools that decrypt a backup often leave every
    // file's "EncryptionKey" in its file list, and such a file is copied as it is.
    QByteArray contentKey(const Record &record) const
    {
        return info.isEncrypted ? record.encryptionKey : QByteArray();
    }

    // True, with a line logged, when a stored file that its record says is encrypted has exactly
    // the record's size: AES-CBC content carries 1 to 16 bytes of pad beyond it, so this file is
    // plain (a half-decrypted backup whose Manifest.plist still says "encrypted"), and decrypting
    // it would give noise.
    bool storedAsPlain(const MBFile &record, qint64 storedSize) const
    {
        if (record.size <= 0 || storedSize != record.size)
            return false;
        logger->log("file %s is stored plain although the backup says it is encrypted",
                    record.fileID.toUtf8().constData());
        return true;
    }

    // The read of a manifest layout's stored file at source: plain when keyBlob is empty, else
    // decrypted with the key it wraps. A record of size 0 or less without a stored file reads as
    // empty, as devices store nothing for it.
    bool readManifestStored(const MBFile &record, const SourceFile &source, const QByteArray &keyBlob,
                            const Keybag *keybag, qint64 maxSize, QByteArray &out)
    {
        const QByteArray id = record.fileID.toUtf8();
        // Encrypted content carries up to 16 bytes of pad beyond its plain size.
        const qint64 storedLimit = keyBlob.isEmpty() ? maxSize : maxSize + 16;
        switch (readStoredBounded(source, storedLimit, out)) {
        case StoredRead::Done:
            break;
        case StoredRead::Missing:
            if (record.size <= 0)
                return true;
            logger->log("read %s fail", source.path.toUtf8().constData());
            return false;
        case StoredRead::TooLarge:
            logger->log("file %s larger than %lld bytes", id.constData(), static_cast<long long>(maxSize));
            return false;
        case StoredRead::ReadFailed:
            logger->log("read %s fail", source.path.toUtf8().constData());
            return false;
        }
        if (keyBlob.isEmpty())
            return true;
        if (storedAsPlain(record, out.size())) {
            wipePlain(out);
            return false;
        }
        bool noKey = false;
        if (!decryptInMemory(out, keybag, keyBlob, noKey)) {
            if (noKey)
                logger->log("file %s has no key", id.constData());
            else
                logger->log("file %s decrypt fail", id.constData());
            return false;
        }
        if (out.size() > maxSize) {
            wipePlain(out);
            logger->log("file %s larger than %lld bytes", id.constData(), static_cast<long long>(maxSize));
            return false;
        }
        return true;
    }

    // The write of a manifest layout's stored file at source into target: an empty file for a
    // record of size 0 that has no stored file, a copy as it is where the record has no key (or
    // the backup is unencrypted), else decrypted on its way in one pass. A failed file is dropped.
    RecordResult writeManifestContent(Record &record, const SourceFile &source, const TargetFile &target,
                                      RecordContext &context)
    {
        // Opened once, through the folders met before; its size at the open serves the checks.
        OpenSource stored;
        const SourceOpen opened = openSource(source, stored, context.copy.folders);
        // Devices store no content for an empty file: the record alone says that it exists.
        if (record.size == 0 && nothingAt(source, opened)) {
            if (!writeEmptyOutput(context.target(target), logger, context.copy)) {
                context.drop(target);
                return RecordResult::Failed;
            }
            context.writtenSize = 0;
            return RecordResult::Written;
        }
        const QByteArray key = contentKey(record);
        const qint64 storedSize = opened == SourceOpen::Opened ? stored.size : QFileInfo(source.path).size();
        if (!key.isEmpty() && storedAsPlain(record, storedSize))
            return RecordResult::Failed;
        const TargetFile written = context.target(target);
        // Plain content is copied as it is; encrypted content is decrypted on its way, in one pass.
        const CopyDecrypt result = key.isEmpty()
            ? (copyFile(stored, written, nullptr, &context.copy, &context.writtenSize) ? CopyDecrypt::Done
                                                                                     : CopyDecrypt::CopyFailed)
            : copyAndDecrypt(stored, written, context.crypto, key, logger, &record, &context.copy, target.path,
                             &context.writtenSize);
        if (result == CopyDecrypt::CopyFailed)
            logger->log("file %s copy fail", record.fileID.toUtf8().constData());
        if (result != CopyDecrypt::Done) {
            context.drop(target);
            return RecordResult::Failed;
        }
        return RecordResult::Written;
    }

    // Writes one record's decrypted copy inside out and sets outPath; a failed record leaves no
    // output file behind. Returns Written, Failed or (without overwrite, see overwriting) Existing.
    // Every file is written to context.target of its own target and a failed one given to
    // context.drop; messages name the own names. May run on a worker thread, at the same time as
    // other records: it then reads the backup object and its key material only, and changes
    // nothing but record.
    virtual RecordResult decryptFileTo(Record &record, const QDir &out, QString &outPath, RecordContext &context) = 0;
    // Writes only the record's plain content (no metadata file) to context.target(target), its
    // folders made as needed; a failed record is given to context.drop and leaves no output.
    // Messages name target's path or the record. Returns Written or Failed; the same threads rule
    // as decryptFileTo.
    virtual RecordResult writeContent(Record &record, const TargetFile &target, RecordContext &context) = 0;
    // A context with the layout's key bag (null for none), for one thread.
    virtual RecordContext *makeRecordContext() const = 0;
    // Whether the record's size is its own claim about its plain length (the oldest layout's
    // records may hold only the stored file's size).
    virtual bool recordSizeIsClaimed(const Record &) const { return true; }

    bool overwriting() const { return shared().overwrite; }

    // decryptFileTo, the check of the written length against the record's size, and the report of
    // the result.
    RecordResult handleRecord(Record &record, const QDir &out, QString &outPath, RecordContext &context)
    {
        const RecordResult result = examineRecord(record, out, outPath, context);
        shared().report(&record, result, outPath);
        return result;
    }

    // handleRecord without the report, which the caller's thread makes in record order.
    RecordResult examineRecord(Record &record, const QDir &out, QString &outPath, RecordContext &context)
    {
        context.writtenSize = -1;
        return checkWrittenSize(record, decryptFileTo(record, out, outPath, context), outPath, context);
    }

    // Short instead of Written (logged) when the file written for outPath has another length than
    // the record's size says.
    RecordResult checkWrittenSize(const Record &record, RecordResult result, const QString &outPath,
                                  const RecordContext &context)
    {
        if (result == RecordResult::Written && recordSizeIsClaimed(record)) {
            // The size the copy wrote; the file itself only where the write did not report it.
            const qint64 size = context.writtenSize >= 0 ? context.writtenSize
                                                         : QFileInfo(context.writtenPath(outPath)).size();
            if (size != record.size) {
                logger->log("file %s size %lld, record says %lld", record.fileID.toUtf8().constData(),
                            static_cast<long long>(size), static_cast<long long>(record.size));
                result = RecordResult::Short;
            }
        }
        return result;
    }

    // One entry of decryptFiles: the checks of its record and target, the content, the size check
    // and the modification time. outPath gets folder/target once the target passed its check.
    RecordResult writeChosenEntry(Record *record, const FileTarget &entry, const QDir &out,
                                  const QSet<QString> &inBackup, QString &outPath, RecordContext &context)
    {
        if (!record) {
            logger->log("no file %s", entry.fileID.toUtf8().constData());
            return RecordResult::Failed;
        }
        const QByteArray id = record->fileID.toUtf8();
        const QString refused = refusedTargetReason(entry.target);
        if (!refused.isEmpty()) {
            logger->log("file %s target %s refused: %s", id.constData(), entry.target.toUtf8().constData(),
                        refused.toUtf8().constData());
            return RecordResult::Failed;
        }
        outPath = out.absoluteFilePath(entry.target);
        if (inBackup.contains(placeOf(entry.target))) {
            logger->log("file %s target %s is in the backup folder", id.constData(), outPath.toUtf8().constData());
            return RecordResult::Failed;
        }
        const TargetFile target(out, entry.target, overwriting());
        const RecordResult may = mayWrite(target, "file %s copy fail", context.copy.folders);
        if (may != RecordResult::Written)
            return may;
        RecordResult result = RecordResult::Failed;
        context.writtenSize = -1;
        // The write gives the file the record's time (none when the record holds none).
        const QDateTime modified = modifiedTime(*record);
        context.copy.setModified = modified.isValid();
        context.copy.modifiedTime = modified.isValid() ? modified.toSecsSinceEpoch() : 0;
        // Without overwrite mayWrite found nothing at the target, so nothing blocks it either.
        if (context.stage && target.replace && blockedForStaging(target, context.copy.folders)) {
            // The write fails as it would on one thread, with its messages, and stages nothing.
            RecordStage *stage = context.stage;
            context.stage = nullptr;
            result = writeContent(*record, target, context);
            context.stage = stage;
        } else {
            result = writeContent(*record, target, context);
        }
        context.copy.setModified = false;
        return checkWrittenSize(*record, result, target.path, context);
    }

    // Where a target is checked against the backup folder: the folder that holds it, or the target
    // itself when it lies directly in the output folder (which is outside the backup). Below
    // that folder only the file itself is made, without following a link, and a file can be
    // neither the backup folder nor a folder inside it.
    static QString placeOf(const QString &target)
    {
        const int slash = target.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? target : target.left(slash);
    }

    // The places (placeOf) of the acceptable targets that are the backup folder or lie inside it,
    // by isInBackup's rule; each place is looked at once, before anything is written, so that a
    // run of thousands of files in a few hundred folders asks the file system a few hundred times.
    QSet<QString> placesInBackup(const QDir &out, const QVector<FileTarget> &chosen) const
    {
        QSet<QString> seen;
        QSet<QString> inside;
        for (const FileTarget &entry : chosen) {
            if (!refusedTargetReason(entry.target).isEmpty())
                continue;
            const QString place = placeOf(entry.target);
            if (seen.contains(place))
                continue;
            seen.insert(place);
            if (isInBackup(out.absoluteFilePath(place)))
                inside.insert(place);
        }
        return inside;
    }

    // Whether a staged write could not become target's file where a write of its own name fails
    // at once: a link or a file in place of one of its folders, or a folder at the name itself.
    static bool blockedForStaging(const TargetFile &target, FolderCache *folders)
    {
        switch (targetState(target, folders)) {
        case TargetState::Absent:
            return false;
        case TargetState::Blocked:
            return true;
        case TargetState::Exists:
            break;
        }
        const QFileInfo info(target.path);
        return info.isDir() && !info.isSymLink();
    }

    // For each entry of decryptFiles: whether another entry names the same file (in any letter
    // case or normalisation) or a folder on its way, or it names a folder on another's way.
    static std::vector<bool> sharedNames(const QVector<FileTarget> &chosen)
    {
        QHash<QString, int> names;
        QSet<QString> folders;
        QStringList keys;
        keys.reserve(chosen.size());
        for (const FileTarget &entry : chosen) {
            keys.append(targetKey(entry.target));
            const QString &key = keys.back();
            ++names[key];
            for (int slash = key.indexOf(QLatin1Char('/')); slash >= 0; slash = key.indexOf(QLatin1Char('/'), slash + 1))
                folders.insert(key.left(slash));
        }
        std::vector<bool> shared(size_t(keys.size()), false);
        for (int i = 0; i < keys.size(); ++i) {
            const QString &key = keys.at(i);
            bool found = names.value(key) > 1 || folders.contains(key);
            for (int slash = key.indexOf(QLatin1Char('/')); !found && slash >= 0;
                 slash = key.indexOf(QLatin1Char('/'), slash + 1))
                found = names.contains(key.left(slash));
            shared[size_t(i)] = found;
        }
        return shared;
    }

    // Without overwrite: Existing when something is at target, Failed (logged as message with the
    // target's path) when a link or file inside the output blocks the way to it, else Written as
    // the go-ahead. folders (may be null) are the folder descriptors of the thread's run.
    RecordResult mayWrite(const TargetFile &target, const char *message, FolderCache *folders = nullptr)
    {
        if (target.replace)
            return RecordResult::Written;
        switch (targetState(target, folders)) {
        case TargetState::Absent:
            return RecordResult::Written;
        case TargetState::Exists:
            return RecordResult::Existing;
        case TargetState::Blocked:
            break;
        }
        logger->log(message, target.path.toUtf8().constData());
        return RecordResult::Failed;
    }

    // The whole-backup loop: setTotal once with every record's size, then each record in order
    // (those of size 0 or less skipped when skipEmpty), advance after each handled one with the
    // size the record holds after it was handled; a false advance ends the loop. Returns the
    // number of records written.
    int decryptRecords(const QDir &out, DecryptProgress *progress, bool skipEmpty)
    {
        if (progress)
            progress->setTotal(files.totalSize());
        std::unique_ptr<RecordContext> context(makeRecordContext());
        // Records are never added or removed during the loop, so the list can be walked by index.
        const std::vector<Record *> &records = files.records();
        const int threadCount = threads();
        if (threadCount > 1 && records.size() > 1) {
            RecordRun run;
            run.count = static_cast<int>(records.size());
            run.skip = [&](int i) { return skipEmpty && records[size_t(i)]->size <= 0; };
            run.size = [&](int i) { return records[size_t(i)]->size; };
            run.work = [&](int i, RecordContext &c, QString &outPath) {
                return examineRecord(*records[size_t(i)], out, outPath, c);
            };
            run.handled = [&](int i, RecordResult result, const QString &outPath) {
                shared().report(records[size_t(i)], result, outPath);
            };
            run.makeContext = [this, &context] {
                std::unique_ptr<RecordContext> made(makeRecordContext());
                made->shareFolders(*context);
                return made;
            };
            run.overwrite = overwriting();
            // Output names follow the fileID: a record shares them only with another of its fileID.
            QSet<QString> repeated;
            for (Record *record : records)
                if (files.find(record->fileID) != record)
                    repeated.insert(record->fileID.toLower());
            run.ownNames = [&](int i) {
                return repeated.isEmpty() || !repeated.contains(records[size_t(i)]->fileID.toLower());
            };
            // The folders' absolute forms are worked out once here: QDir computes them at first
            // use, which would otherwise happen on several threads at once.
            (void)backupDir.absoluteFilePath(QStringLiteral("."));
            (void)out.absoluteFilePath(QStringLiteral("."));
            return runRecordsInParallel(run, threadCount, out.absolutePath(), logger, progress, *context);
        }
        int count = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            Record *record = records[i];
            if (skipEmpty && record->size <= 0) {
                shared().report(record, RecordResult::Skipped, QString());
                continue;
            }
            QString written;
            const RecordResult result = handleRecord(*record, out, written, *context);
            if (result == RecordResult::Written || result == RecordResult::Short)
                ++count;
            if (progress && !progress->advance(record->size))
                break;
        }
        return count;
    }

    // Copies one of the backup's own files into the output under the same name; a failed copy is
    // logged, since an output without its manifest is not a usable backup.
    void closingCopy(const QDir &out, const QString &name)
    {
        const TargetFile target(out, name, overwriting());
        // Without overwrite an existing copy stays as it is.
        if (!target.replace && targetState(target) == TargetState::Exists)
            return;
        if (!copyFile(SourceFile(backupDir, name), target))
            logger->log("file %s copy fail", name.toUtf8().constData());
    }

    FileIndex<Record> files;
};

#endif
