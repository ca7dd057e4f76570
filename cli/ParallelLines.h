#pragma once
// Output lines made from many input lines on as many threads as the machine has cores (up to
// four), in batches, and written in the order of the input: for the bulk look-ups that read their
// input from standard input.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia::cli {

class ParallelLines {
public:
    // Appends what one input line gives, line break included, to out. Called on one thread.
    using LineMaker = std::function<void(std::string_view line, std::string& out)>;
    // Makes a line maker for each thread.
    using MakerFactory = std::function<LineMaker()>;

    // lineBytes: about how long an output line is, for the room of a batch's first buffer.
    ParallelLines(const MakerFactory& factory, std::ostream& out, std::size_t lineBytes = 64);
    ~ParallelLines(); // stops the threads; lines not yet written are dropped
    ParallelLines(const ParallelLines&) = delete;
    ParallelLines& operator=(const ParallelLines&) = delete;

    void add(std::string_view line);
    // Writes every line still to come; rethrows what a thread failed with.
    void finish();

private:
    class Worker;
    struct Batch {
        std::string bytes;               // the lines end to end
        std::vector<std::uint32_t> ends; // where each ends in bytes
    };
    static constexpr std::size_t kBatchLines = 4096;

    void submit();
    void writeFront();
    std::string takeSpare(); // an empty output buffer, with room

    std::ostream& m_out;
    const std::size_t m_lineBytes;
    // Output buffers written and handed back for the next batches: a fresh one for every batch
    // would be new memory, and new memory costs a page fault a page.
    std::mutex m_spareMutex;
    std::vector<std::string> m_spare;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::size_t m_next = 0; // the worker the next batch goes to
    Batch m_batch;
    std::deque<std::future<std::string>> m_pending; // in the order of the batches
};

} // namespace ardentia::cli
