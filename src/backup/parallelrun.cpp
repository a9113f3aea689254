// SPDX-License-Identifier: Apache-2.0
// Worker threads for the whole-backup loop and the in-order commit on the caller's thread: a
// window of records in flight, each with its held-back log lines and staged files.
#include "backup/parallelrun.h"

#include "backup/movefile.h"
#include "backup/workerlog.h"
#include "veldrane.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <QTemporaryDir>


#ifdef __linux__
#include <fcntl.h>
#include <stdio.h>
#endif

namespace {

// A window's stop flag; a type of this file, so that containers of it stay inside the library.
struct StopFlag {
    std::atomic<bool> set{false};
};

struct Job {
    int index = 0;
    std::atomic<bool> *stop = nullptr;
    bool done = false;
    // Passed over by the loop: committed in order without work or progress call.
    bool skipped = false;
    // Written on the caller's thread at its turn (RecordRun::alone).
    bool alone = false;
    RecordResult result = RecordResult::Failed;
    bool outOfSpace = false;
    QString outPath;
    WorkerLog log;
    RecordStage stage;
};

// Removes the files of a record that is not committed: its staged files, and those its worker
// gave their own names (names that were free before the run).
void discard(Job &job)
{
    for (const StagedOutput &output : job.stage.outputs) {
        if (output.renamed)
            removeTarget(output.own);
        else if (!output.staged.path.isEmpty() && !output.drop)
            removeTarget(output.staged);
    }
}

// On the worker: the files of a written record that were staged beside their own names get those
// names, as long as the names are free; the rest is left to the caller's thread.
void nameOnWorker(Job &job)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    for (StagedOutput &output : job.stage.outputs) {
        if (!output.besideOwn || output.drop)
            return;
        const QByteArray from = QFile::encodeName(output.staged.path);
        const QByteArray to = QFile::encodeName(output.own.path);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0)
            return;
        output.renamed = true;
    }
#else
    (void)job;
#endif
}

class Pool {
public:
    Pool(const RecordRun &run, Logger *logger) : run(run), logger(logger) {}

    void start(std::vector<std::unique_ptr<RecordContext>> &contexts)
    {
        for (auto &context : contexts) {
            RecordContext *c = context.get();
            threads.emplace_back([this, c] { loop(*c); });
        }
    }

    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        workCv.notify_all();
        for (std::thread &t : threads)
            t.join();
    }

    void submit(Job *job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(job);
            ++pending;
        }
        workCv.notify_one();
    }

    void waitFor(Job *job)
    {
        std::unique_lock<std::mutex> lock(mutex);
        doneCv.wait(lock, [job] { return job->done; });
    }

    // Waits until no submitted job is queued or running.
    void drain()
    {
        std::unique_lock<std::mutex> lock(mutex);
        doneCv.wait(lock, [this] { return pending == 0; });
    }

private:
    void loop(RecordContext &context)
    {
        for (;;) {
            Job *job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                workCv.wait(lock, [this] { return quit || !queue.empty(); });
                if (queue.empty())
                    return;
                job = queue.front();
                queue.pop_front();
            }
            // A job of a stopped window is not started.
            if (!job->stop->load(std::memory_order_relaxed)) {
                context.stage = &job->stage;
                context.copy.stop = job->stop;
                job->log.logger = logger;
                setWorkerLog(&job->log);
                job->result = run.work(job->index, context, job->outPath);
                const bool written = job->result == RecordResult::Written || job->result == RecordResult::Short;
                job->outOfSpace = !written && lastWriteRanOutOfSpace();
                // The move never replaces anything, so it serves runs without overwrite too: a
                // name that is taken is left to the caller's thread, which reports it as one
                // thread would.
                if (written && job->stage.known)
                    nameOnWorker(*job);
                setWorkerLog(nullptr);
                context.stage = nullptr;
                context.copy.stop = nullptr;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                job->done = true;
                --pending;
            }
            doneCv.notify_all();
        }
    }

    const RecordRun &run;
    Logger *logger;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable workCv;
    std::condition_variable doneCv;
    std::deque<Job *> queue;
    int pending = 0;
    bool quit = false;
};

// Gives the staged files of a committed record their own names, in the order they were written;
// removes the own names of failed ones. Folders are made as a write on one thread makes them.
// Without overwrite, a name taken meanwhile (by an earlier record of the same name) makes the
// record Existing, as on one thread. folders are the caller thread's folder descriptors. Returns the
// record's result.
RecordResult commitFiles(Job &job, Logger *logger, KnownFolders &known, bool overwrite, bool &madeAny,
                         FolderCache *folders)
{
    RecordResult result = job.result;
    const bool written = result == RecordResult::Written || result == RecordResult::Short;
    if (written && !overwrite) {
        for (const StagedOutput &output : job.stage.outputs) {
            if (!output.renamed && !output.drop && targetState(output.own, folders) != TargetState::Absent) {
                discard(job);
                return RecordResult::Existing;
            }
        }
    }
    for (const StagedOutput &output : job.stage.outputs) {
        if (output.renamed) {
            madeAny = true;
            continue;
        }
        const QString parent = QFileInfo(output.own.path).absolutePath();
        if (output.drop || output.staged.path.isEmpty()) {
            if (output.own.replace)
                removeTarget(output.own);
            if (output.created) {
                makeFolders(parent);
                known.insert(parent);
                madeAny = true;
            }
            continue;
        }
        madeAny = true;
        // Never through a link or file that stands in place of one of the output's folders.
        bool renamed = targetState(output.own, folders) != TargetState::Blocked;
        if (renamed) {
            MoveResult moved = moveReplacing(output.staged.path, output.own.path);
            if (moved == MoveResult::NoFolder && makeFolders(parent))
                moved = moveReplacing(output.staged.path, output.own.path);
            renamed = moved == MoveResult::Moved;
        }
        if (!renamed) {
            removeTarget(output.staged);
            logger->log("write %s fail", output.own.path.toUtf8().constData());
            result = RecordResult::Failed;
        } else {
            known.insert(parent);
        }
    }
    return result;
}

} // namespace

qint64 workerPiece(int threads)
{
    const qint64 mib = 1 << 20;
    const qint64 share = threads > 0 ? (16 * mib) / threads : kCopyChunk;
    return qBound(mib, share / (64 * 1024) * (64 * 1024), kCopyChunk);
}

int runRecordsInParallel(const RecordRun &run, int threads, const QString &outFolder, Logger *logger,
                         DecryptProgress *progress, RecordContext &callerContext)
{
    const bool outExisted = QFileInfo::exists(outFolder);
    makeFolders(outFolder);
    // The staging folder: inside the output, so that a rename never crosses a file system, and
    // hidden. After a crash it holds the partial files; no file stands under an output name
    // before it is whole.
    QTemporaryDir made(outFolder + QStringLiteral("/.veldrane-partial-XXXXXX"));
    made.setAutoRemove(false);
    if (!made.isValid()) {
        logger->log("staging folder create fail in %s", outFolder.toUtf8().constData());
        if (!outExisted)
            QDir().rmdir(outFolder);
        return 0;
    }
    const QString stageFolder = made.path();

    std::vector<std::unique_ptr<RecordContext>> contexts;
    const qint64 piece = workerPiece(threads);
    for (int i = 0; i < threads; ++i) {
        contexts.push_back(run.makeContext());
        contexts.back()->copy.piece = piece;
    }
    Pool pool(run, logger);
    pool.start(contexts);

    KnownFolders known;
    // A window of records in flight bounds the held-back lines and staged files (a few hundred
    // bytes of memory each). It is wide so that the workers go on past a large file, which one of
    // them writes while the others do the records after it: the largest files of a backup lie
    // thousands of records apart.
    const size_t window = static_cast<size_t>(qMax(16384, threads * 1024));
    std::deque<std::unique_ptr<Job>> inFlight;
    // One stop flag per window; a stopped window's flag stays set for the jobs that still see it.
    std::vector<std::unique_ptr<StopFlag>> stops;
    stops.emplace_back(new StopFlag);
    std::atomic<bool> *stop = &stops.back()->set;
    int next = 0;
    int written = 0;
    bool committedAny = false;
    // Stops the jobs in flight, waits for the workers and removes their staged files.
    auto dropWindow = [&] {
        stop->store(true, std::memory_order_relaxed);
        pool.drain();
        for (auto &job : inFlight)
            discard(*job);
        inFlight.clear();
        stops.emplace_back(new StopFlag);
        stop = &stops.back()->set;
    };
    for (;;) {
        while (inFlight.size() < window && next < run.count) {
            const int index = next++;
            std::unique_ptr<Job> job(new Job);
            job->index = index;
            if (run.skip && run.skip(index)) {
                job->skipped = true;
                job->done = true;
                job->result = RecordResult::Skipped;
                inFlight.push_back(std::move(job));
                continue;
            }
            if (run.alone && run.alone(index)) {
                job->alone = true;
                job->done = true;
                inFlight.push_back(std::move(job));
                continue;
            }
            job->stop = stop;
            job->stage.folder = stageFolder;
            job->stage.serial = static_cast<quint64>(index);
            if (run.ownNames && run.ownNames(index))
                job->stage.known = &known;
            pool.submit(job.get());
            inFlight.push_back(std::move(job));
        }
        if (inFlight.empty())
            break;
        Job &job = *inFlight.front();
        const int index = job.index;
        if (job.skipped) {
            inFlight.pop_front();
            if (run.handled)
                run.handled(index, RecordResult::Skipped, QString());
            continue;
        }
        pool.waitFor(&job);
        RecordResult result = RecordResult::Failed;
        QString outPath;
        if (job.alone) {
            // Its lines are held back until it is known whether the disk was full.
            WorkerLog held;
            held.logger = logger;
            setWorkerLog(&held);
            callerContext.stage = nullptr;
            result = run.work(index, callerContext, outPath);
            setWorkerLog(nullptr);
            const bool wrote = result == RecordResult::Written || result == RecordResult::Short;
            if (!wrote && lastWriteRanOutOfSpace()) {
                // As for a worker's record below: what the later records took goes first.
                dropWindow();
                next = index + 1;
                outPath.clear();
                result = run.work(index, callerContext, outPath);
            } else {
                for (const QByteArray &line : held.lines)
                    logger->log("%s", line.constData());
                inFlight.pop_front();
            }
            committedAny = true;
        } else if (job.outOfSpace) {
            // The records after it took space that the loop on one thread would not yet have
            // used: they go, and this one is done again alone, as on one thread.
            dropWindow();
            next = index + 1;
            result = run.work(index, callerContext, outPath);
            committedAny = true;
        } else {
            for (const QByteArray &line : job.log.lines)
                logger->log("%s", line.constData());
            // The caller's own folder descriptors: the commit runs on its thread.
            result = commitFiles(job, logger, known, run.overwrite, committedAny, callerContext.copy.folders);
            outPath = job.outPath;
            inFlight.pop_front();
        }
        if (result == RecordResult::Written || result == RecordResult::Short)
            ++written;
        if (run.handled)
            run.handled(index, result, outPath);
        if (progress && !progress->advance(run.size(index))) {
            dropWindow();
            break;
        }
    }
    pool.finish();
    for (auto &job : inFlight)
        discard(*job);
    QDir(stageFolder).removeRecursively();
    if (!outExisted && !committedAny)
        QDir().rmdir(outFolder);
    return written;
}
