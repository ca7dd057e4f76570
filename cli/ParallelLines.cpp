/*
 * Spreads input lines over up to four worker threads in batches and writes their output in input
 * order. add appends each line to the current batch, and submit hands a full batch to the next
 * worker in turn, queuing the future it returns. writeFront waits on the oldest future, writes its
 * text and puts the emptied buffer in a spare pool that workers draw from through takeSpare. That
 * pool, under its own mutex, is the only state the caller and the workers share, while each worker
 * keeps its own task queue and line maker. finish must run to write the last batch and rethrow a
 * worker's failure.
 */
#include "cli/ParallelLines.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ardentia::cli {

// One thread with a line maker of its own, making the lines of the batches handed to it in turn.
class ParallelLines::Worker {
public:
    Worker(LineMaker maker, ParallelLines& owner)
        : m_maker(std::move(maker)), m_owner(owner), m_thread([this] { run(); }) {}
    // The flag is set under the lock so run cannot check its predicate, miss the flag and then
    // sleep for ever. run returns at its next wake even with tasks still queued, and destroying
    // those packaged tasks leaves their futures with a broken promise.
    ~Worker() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    std::future<std::string> submit(Batch batch) {
        // The task owns the batch by move. Each line is the slice from the previous end to its
        // own, so ends {5, 12} give bytes [0,5) and [5,12).
        std::packaged_task<std::string()> task([this, batch = std::move(batch)] {
            // Runs on the worker thread, so the pool's mutex is needed here.
            std::string out = m_owner.takeSpare();
            std::uint32_t begin = 0;
            for (const std::uint32_t end : batch.ends) {
                m_maker(std::string_view(batch.bytes).substr(begin, end - begin), out);
                begin = end;
            }
            return out;
        });
        auto done = task.get_future();
        {
            const std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
        return done;
    }

private:
    void run() {
        for (;;) {
            std::packaged_task<std::string()> task;
            {
                std::unique_lock lock(m_mutex);
                // The predicate guards against spurious wakeups and against a notify that came
                // before the wait.
                m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
                if (m_stop)
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task(); // what it throws goes to its future
        }
    }

    LineMaker m_maker; // touched by this worker's thread only
    ParallelLines& m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<std::string()>> m_tasks;
    bool m_stop = false;
    std::thread m_thread; // last: started once the rest is ready
};

ParallelLines::ParallelLines(const MakerFactory& factory, std::ostream& out, std::size_t lineBytes)
    : m_out(out), m_lineBytes(lineBytes) {
    // hardware_concurrency returns 0 when it cannot tell, which the clamp turns into 1 thread, and
    // 16 cores still give 4.
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned i = 0; i < cores; ++i)
        m_workers.push_back(std::make_unique<Worker>(factory(), *this));
}

ParallelLines::~ParallelLines() = default;

void ParallelLines::add(std::string_view line) {
    m_batch.bytes.append(line);
    m_batch.ends.push_back(static_cast<std::uint32_t>(m_batch.bytes.size()));
    // A batch goes out at 4096 lines or once it holds at least 1 << 30 bytes, whichever comes
    // first.
    if (m_batch.ends.size() >= kBatchLines || m_batch.bytes.size() >= (1u << 30))
        submit();
}

void ParallelLines::submit() {
    if (m_batch.ends.empty())
        return;
    // Futures are queued in submit order, which is input order, whatever worker finishes first.
    m_pending.push_back(m_workers[m_next]->submit(std::move(m_batch)));
    m_next = (m_next + 1) % m_workers.size();
    // Resets the moved-from batch to a known empty state.
    m_batch = {};
    // A few batches ahead per thread keep them busy; more would only take memory.
    while (m_pending.size() > 2 * m_workers.size())
        writeFront();
}

void ParallelLines::writeFront() {
    // Blocks until that batch is made, and rethrows what its line maker threw.
    std::string lines = m_pending.front().get();
    m_pending.pop_front();
    m_out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    // clear keeps the capacity, so the buffer can be reused without new allocation.
    lines.clear();
    const std::lock_guard lock(m_spareMutex);
    m_spare.push_back(std::move(lines));
}

std::string ParallelLines::takeSpare() {
    {
        const std::lock_guard lock(m_spareMutex);
        if (!m_spare.empty()) {
            std::string spare = std::move(m_spare.back());
            m_spare.pop_back();
            return spare;
        }
    }
    std::string fresh;
    // With the default lineBytes this reserves 4096 × 64 = 262144 bytes.
    fresh.reserve(kBatchLines * m_lineBytes);
    return fresh;
}

void ParallelLines::finish() {
    // Sends the last, possibly short batch before draining every pending one.
    submit();
    while (!m_pending.empty())
        writeFront();
}

} // namespace ardentia::cli
