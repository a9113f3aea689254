// The part of a backup variant that does not depend on its layout: the records with their lookup,
// single-file decryption by fileID, the whole-backup loop with its progress calls, and the
// closing copies of the backup's own files into the output.
#ifndef VELDRANE_LAYOUTBACKUP_H
#define VELDRANE_LAYOUTBACKUP_H

#include "veldrane.h"

#include "backup/fileindex.h"
#include "backup/fileutil.h"

#include <QDir>

template <typename Record> class LayoutBackup : public MobileBackup {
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
        return decryptFileTo(*record, out, outPath);
    }

protected:
    // Writes one record's decrypted copy inside out and sets outPath; a failed record leaves no
    // output file behind.
    virtual bool decryptFileTo(Record &record, const QDir &out, QString &outPath) = 0;

    // The whole-backup loop: setTotal once with every record's size, then each record in order
    // (those of size 0 or less skipped when skipEmpty), advance after each handled one with the
    // size the record holds after it was handled; a false advance ends the loop. Returns the
    // number of records written.
    int decryptRecords(const QDir &out, DecryptProgress *progress, bool skipEmpty)
    {
        if (progress)
            progress->setTotal(files.totalSize());
        int count = 0;
        // Records are never added or removed during the loop, so the list can be walked by index.
        const std::vector<Record *> &records = files.records();
        for (size_t i = 0; i < records.size(); ++i) {
            Record *record = records[i];
            if (skipEmpty && record->size <= 0)
                continue;
            QString written;
            if (decryptFileTo(*record, out, written))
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
        if (!copyNamedFile(backupDir, out, name))
            logger->log("file %s copy fail", name.toUtf8().constData());
    }

    FileIndex<Record> files;
};

#endif
