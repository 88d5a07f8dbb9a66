// Deflating members in independent chunks on several threads. Internal to the ZIP kit.
//
// Each chunk is one whole-buffer deflate call. Every chunk but a member's last has the final-block
// flag of its last block cleared and ends with an empty stored block, so it ends on a byte
// boundary and the chunks join into one ordinary deflate stream that any inflater reads. The
// chunking depends only on the data, never on the number of threads, so an archive's bytes are the
// same on every machine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct libdeflate_compressor;

namespace zipkit {

// Chosen by measurement: large enough that starting each chunk without the data before it costs
// little, small enough that a large member still keeps several threads busy.
constexpr size_t DEFLATE_CHUNK = 1 << 20;

// The deflater's level for a kit level (1-9): the kit's strongest is the deflater's strongest.
int deflater_level(int kit_level);

struct DEFLATE_CHUNK_JOB {
    // Allocated once at the chunk size and reused: members are often tiny, and allocating and
    // clearing a full chunk for each would cost more than deflating them.
    std::unique_ptr<unsigned char[]> input{new unsigned char[DEFLATE_CHUNK]};
    size_t input_size = 0;
    std::vector<unsigned char> output;  // only the first output_size bytes are the chunk's
    size_t output_size = 0;
    bool last = false;  // the member's last chunk
    bool done = false;
    bool failed = false;
};

// One thread's deflater and scratch space, reused from chunk to chunk.
class CHUNK_DEFLATER {
public:
    explicit CHUNK_DEFLATER(int level);
    ~CHUNK_DEFLATER();
    CHUNK_DEFLATER(const CHUNK_DEFLATER&) = delete;
    CHUNK_DEFLATER& operator=(const CHUNK_DEFLATER&) = delete;

    // Deflates the job's input into its output as described above; false when that fails.
    bool deflate(DEFLATE_CHUNK_JOB& job);

private:
    ::libdeflate_compressor* compressor_;
    std::unique_ptr<unsigned char[]> scratch_;  // the inflated chunk, while its blocks are found
};

// Jobs are deflated in the order they are submitted; with one thread, at once on the caller's.
class DEFLATE_POOL {
public:
    DEFLATE_POOL(int level, int threads);
    ~DEFLATE_POOL();
    DEFLATE_POOL(const DEFLATE_POOL&) = delete;
    DEFLATE_POOL& operator=(const DEFLATE_POOL&) = delete;

    // How many jobs the caller should keep submitted to keep every thread busy: enough that
    // threads the system holds back for a while do not leave the others idle.
    size_t depth() const { return workers_.empty() ? 1 : 4 * workers_.size(); }
    // A job to fill, reusing one given back when there is one.
    std::unique_ptr<DEFLATE_CHUNK_JOB> take_job();
    void give_back(std::unique_ptr<DEFLATE_CHUNK_JOB> job);
    // The job must stay alive until wait() has returned for it.
    void submit(DEFLATE_CHUNK_JOB& job);
    // Waits until the job is deflated; false when that failed.
    bool wait(DEFLATE_CHUNK_JOB& job);

private:
    void work();

    int level_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<DEFLATE_CHUNK_JOB*> queue_;
    bool stopping_ = false;
    // The calling thread's own deflater (one thread only) and the jobs kept for reuse.
    std::unique_ptr<CHUNK_DEFLATER> own_;
    std::vector<std::unique_ptr<DEFLATE_CHUNK_JOB>> spare_;
};

}  // namespace zipkit
