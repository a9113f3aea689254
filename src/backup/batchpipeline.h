// SPDX-License-Identifier: Apache-2.0
// Work cut into batches that the caller's thread makes in order, worker threads do, and the
// caller's thread takes back in the same order, each batch's log lines held back until then.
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
    bool outOfMemory = false;
};

class BatchPipeline {
public:
    // Up to threads workers (at most 64). With fewer than 2 no thread is started: each batch is
    // done and taken back at submit on the caller's thread, its lines logged as they come. With
    // workers, at most four batches per worker are in flight. takeBack is called on the caller's
    // thread for each batch in submit order, after the batch's log lines went to logger.
    BatchPipeline(int threads, Logger *logger, std::function<void(WorkBatch &)> takeBack);
    // Stops the workers; batches not taken back yet are dropped unseen.
    ~BatchPipeline();
    BatchPipeline(const BatchPipeline &) = delete;
    BatchPipeline &operator=(const BatchPipeline &) = delete;

    // Hands batch over, first taking back the oldest batch when the window is full, and any
    // finished ones at its front. A batch whose work ran out of memory throws std::bad_alloc
    // here or in flush, on the caller's thread, when its turn comes.
    void submit(std::unique_ptr<WorkBatch> batch);
    // Waits for every batch in flight and takes them back, in order.
    void flush();

private:
    void loop();
    // Takes back the oldest batch once it is done.
    void takeBackFront(bool wait);
    void runHere(WorkBatch &batch);

    Logger *logger;
    std::function<void(WorkBatch &)> takeBack;
    std::vector<std::thread> workers;
    size_t window = 0;
    std::deque<std::unique_ptr<WorkBatch>> inFlight;
    std::mutex mutex;
    std::condition_variable workCv;
    std::condition_variable doneCv;
    std::deque<WorkBatch *> queue;
    bool quit = false;
};

#endif
