// SPDX-License-Identifier: Apache-2.0
// The workers of a batch pipeline, the in-order commit by whichever thread completes the next
// batch, and the in-order take-back on the caller's thread within a bounded window.
#include "backup/batchpipeline.h"

#include "veldrane.h"

#include <new>
#include <system_error>

WorkBatch::~WorkBatch() = default;

BatchPipeline::BatchPipeline(int threads, Logger *logger, std::function<void(WorkBatch &)> commit,
                             std::function<void(WorkBatch &)> takeBack)
    : logger(logger), commit(std::move(commit)), takeBack(std::move(takeBack))
{
    constexpr int kMaxThreads = 64;
    const int count = threads < 2 ? 0 : (threads > kMaxThreads ? kMaxThreads : threads);
    for (int i = 0; i < count; ++i) {
        // A machine that gives fewer threads gets fewer workers; none at all is the loop on
        // the caller's thread.
        try {
            workers.emplace_back([this] { loop(); });
        } catch (const std::system_error &) {
            break;
        }
    }
    window = workers.size() * 2;
}

BatchPipeline::~BatchPipeline()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.clear();
        quit = true;
    }
    workCv.notify_all();
    for (std::thread &t : workers)
        t.join();
}

void BatchPipeline::submit(std::unique_ptr<WorkBatch> batch)
{
    if (workers.empty()) {
        batch->work();
        commit(*batch);
        if (takeBack)
            takeBack(*batch);
        return;
    }
    if (inFlight.size() >= window)
        takeBackFront(true);
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(batch.get());
        uncommitted.push_back(batch.get());
    }
    inFlight.push_back(std::move(batch));
    workCv.notify_one();
    // Committed batches go at once, so that their lines and buffers do not wait.
    while (inFlight.size() > 1) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!inFlight.front()->committed)
                break;
        }
        takeBackFront(false);
    }
}

void BatchPipeline::flush()
{
    while (!inFlight.empty())
        takeBackFront(true);
}

void BatchPipeline::takeBackFront(bool wait)
{
    WorkBatch &batch = *inFlight.front();
    if (wait) {
        std::unique_lock<std::mutex> lock(mutex);
        doneCv.wait(lock, [&batch] { return batch.committed; });
    }
    // Taken out first: a throw below leaves the window consistent.
    std::unique_ptr<WorkBatch> owned = std::move(inFlight.front());
    inFlight.pop_front();
    for (const QByteArray &line : owned->log.lines) {
        if (logger)
            logger->log("%s", line.constData());
    }
    if (owned->outOfMemory)
        throw std::bad_alloc();
    if (takeBack)
        takeBack(*owned);
}

void BatchPipeline::commitReady()
{
    for (;;) {
        WorkBatch *next = nullptr;
        bool drop = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (committing || uncommitted.empty() || !uncommitted.front()->done)
                return;
            next = uncommitted.front();
            uncommitted.pop_front();
            committing = true;
            drop = broken || next->outOfMemory;
        }
        if (!drop) {
            try {
                commit(*next);
            } catch (const std::bad_alloc &) {
                next->outOfMemory = true;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Nothing after a batch that ran out of memory is committed: the caller's thread
            // stops at that batch, as the loop on one thread stops at its throw.
            broken = broken || next->outOfMemory;
            next->committed = true;
            committing = false;
        }
        doneCv.notify_all();
    }
}

void BatchPipeline::loop()
{
    for (;;) {
        WorkBatch *batch = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            workCv.wait(lock, [this] { return quit || !queue.empty(); });
            if (queue.empty())
                return;
            batch = queue.front();
            queue.pop_front();
        }
        batch->log.logger = logger;
        setWorkerLog(&batch->log);
        try {
            batch->work();
        } catch (const std::bad_alloc &) {
            batch->outOfMemory = true;
        }
        setWorkerLog(nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex);
            batch->done = true;
        }
        commitReady();
    }
}
