// SPDX-License-Identifier: Apache-2.0
// The workers of a batch pipeline and the in-order take-back on the caller's thread: a bounded
// window of batches in flight, each with its held-back log lines.
#include "backup/batchpipeline.h"

#include "veldrane.h"

#include <new>
#include <system_error>

WorkBatch::~WorkBatch() = default;

BatchPipeline::BatchPipeline(int threads, Logger *logger, std::function<void(WorkBatch &)> takeBack)
    : logger(logger), takeBack(std::move(takeBack))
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
    window = workers.size() * 4;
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

void BatchPipeline::runHere(WorkBatch &batch)
{
    batch.work();
    takeBack(batch);
}

void BatchPipeline::submit(std::unique_ptr<WorkBatch> batch)
{
    if (workers.empty()) {
        runHere(*batch);
        return;
    }
    if (inFlight.size() >= window)
        takeBackFront(true);
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(batch.get());
    }
    inFlight.push_back(std::move(batch));
    workCv.notify_one();
    // Finished batches go at once, so that their rows do not wait in memory.
    while (inFlight.size() > 1) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!inFlight.front()->done)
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
        doneCv.wait(lock, [&batch] { return batch.done; });
    }
    // Taken out first: a throw below leaves the window consistent.
    std::unique_ptr<WorkBatch> owned = std::move(inFlight.front());
    inFlight.pop_front();
    for (const QByteArray &line : owned->log.lines)
        logger->log("%s", line.constData());
    if (owned->outOfMemory)
        throw std::bad_alloc();
    takeBack(*owned);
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
        doneCv.notify_all();
    }
}
