// SPDX-License-Identifier: Apache-2.0
// The whole-backup loop on worker threads: records are decrypted on the workers under staging
// names, and the caller's thread commits them in record order (their log lines, the renames to
// their own names, the per-record hook and the progress calls), so that the host sees exactly
// what the loop on one thread shows it.
#ifndef VELDRANE_PARALLELRUN_H
#define VELDRANE_PARALLELRUN_H

#include "backup/recordcontext.h"
#include "veldrane.h"

#include <QString>

#include <functional>
#include <memory>


struct RecordRun {
    int count = 0;
    // Caller's thread: true for a record the loop passes over (no work, no progress call).
    std::function<bool(int index)> skip;
    // Caller's thread, once the record was handled: the size its progress call reports.
    std::function<qint64(int index)> size;
    // Any thread: writes one record through context (its names, its crypto), sets outPath to the
    // record's main output and returns its result (logging through the backup's logger).
    std::function<RecordResult(int index, RecordContext &context, QString &outPath)> work;
    // Caller's thread: true when no other record of the run writes files of the same names, so
    // that its worker may give its files their names itself where those names are still free.
    std::function<bool(int index)> ownNames;
    // Caller's thread (may be empty): true for a record that is written on the caller's thread
    // at its turn, once every record before it is committed, under its own names (a record whose
    // names another record of the run also writes, or writes folders of).
    std::function<bool(int index)> alone;
    // Caller's thread: a new context for a worker.
    std::function<std::unique_ptr<RecordContext>()> makeContext;
    // Caller's thread, for each handled record in order, after its files have their own names
    // and before its progress call.
    std::function<void(int index, RecordResult result, const QString &outPath)> handled;
    // Whether files already at the output names are replaced (else the record is Existing).
    bool overwrite = true;
};

// The largest copy piece of each of threads workers, so that their buffers together stay near
// 16 MiB: 4 MiB up to four workers, never less than 1 MiB.
qint64 workerPiece(int threads);

// Runs the records of run on threads workers (2 or more) into outFolder, reporting to progress
// (may be null) as the loop on one thread does: advance after each handled record in order; a
// false advance for record k leaves no output of any record after k (their staged files are
// removed, and workers stop at their next piece). A record of run.alone is written with
// callerContext at its turn. A record that failed because the disk was full
// is done again alone on the caller's thread with callerContext, after the staged files of the
// records after it are removed, so that it meets the disk the loop on one thread would have met.
// Returns the number of records written.
int runRecordsInParallel(const RecordRun &run, int threads, const QString &outFolder, Logger *logger,
                         DecryptProgress *progress, RecordContext &callerContext);

#endif
