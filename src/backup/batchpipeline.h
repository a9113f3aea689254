// SPDX-License-Identifier: Apache-2.0
// Work cut into batches that the caller's thread makes in order, worker threads do, and that are
// committed in the same order, each batch's log lines held back for the caller's thread.
#ifndef VELDRANE_BATCHPIPELINE_H
#define VELDRANE_BATCHPIPELINE_H

#include "backup/workerlog.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Logger;

// One batch of work. work() runs once, on a worker or on the caller's thread, and may log
// through the backup's logger; it must touch nothing that the caller's thread uses meanwhile.
class WorkBatch {
public:
    virtual ~WorkBatch();
    virtual void work() = 0;

private:
    friend class BatchPipeline;
    WorkerLog log;
    bool done = false;
    bool committed = false;
    bool outOfMemory = false;
};

class BatchPipeline {
public:
    // Up to threads workers (at most 64). With fewer than 2 no thread is started: each batch is
    // done, committed and taken back at submit on the caller's thread, its lines logged as they
    // come. With workers, at most two batches per worker are in flight.
    // commit is called for each batch in submit order, one call at a time, on the thread that
    // finished the batch that is next (a worker, or the caller's thread): it may change what the
    // caller's thread leaves alone until flush returns. takeBack (may be empty) is called on the
    // caller's thread for each committed batch in order, after its log lines went to logger.
    BatchPipeline(int threads, Logger *logger, std::function<void(WorkBatch &)> commit,
                  std::function<void(WorkBatch &)> takeBack = {});
    // Stops the workers; batches not taken back yet are dropped unseen.
    ~BatchPipeline();
    BatchPipeline(const BatchPipeline &) = delete;
    BatchPipeline &operator=(const BatchPipeline &) = delete;

    // Hands batch over, first taking back the oldest batch when the window is full, and any
    // committed ones at its front. A batch whose work or commit ran out of memory is not
    // committed, nor is any batch after it; it throws std::bad_alloc here or in flush, on the
    // caller's thread, when its turn comes.
    void submit(std::unique_ptr<WorkBatch> batch);
    // Waits for every batch in flight and takes them back, in order.
    void flush();

private:
    void loop();
    // Commits the batches that are done, in order, unless another thread is at it.
    void commitReady();
    // Takes back the oldest batch once it is committed.
    void takeBackFront(bool wait);

    Logger *logger;
    std::function<void(WorkBatch &)> commit;
    std::function<void(WorkBatch &)> takeBack;
    std::vector<std::thread> workers;
    size_t window = 0;
    // The caller's thread's own list of the batches in flight, oldest first.
    std::deque<std::unique_ptr<WorkBatch>> inFlight;
    std::mutex mutex;
    std::condition_variable workCv;
    std::condition_variable doneCv;
    // Guarded by mutex: the batches not started yet, those not committed yet (in order), whether
    // a thread is committing, and whether a batch ran out of memory.
    std::deque<WorkBatch *> queue;
    std::deque<WorkBatch *> uncommitted;
    bool committing = false;
    bool broken = false;
    bool quit = false;
};

#endif
