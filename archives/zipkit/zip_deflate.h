// Deflating one member's data in independent chunks on several threads. Internal to the ZIP kit.
//
// Each chunk is deflated with the 32 KiB before it as its dictionary and ends on a byte boundary
// (a sync flush), so the chunks join into one ordinary deflate stream that any inflater reads.
// The chunking depends only on the data, never on the number of threads, so an archive's bytes
// are the same on every machine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zipkit {

constexpr size_t DEFLATE_CHUNK = 1 << 20;
constexpr size_t DEFLATE_DICTIONARY = 32 << 10;

struct DEFLATE_CHUNK_JOB {
    // Allocated once at the chunk size and reused: members are often tiny, and clearing a
    // megabyte for each would cost more than deflating them.
    std::unique_ptr<unsigned char[]> input{new unsigned char[DEFLATE_CHUNK]};
    size_t input_size = 0;
    std::vector<unsigned char> dictionary;
    std::vector<unsigned char> output;
    bool last = false;
    bool done = false;
    bool failed = false;
};

class DEFLATE_POOL {
public:
    DEFLATE_POOL(int level, int threads);
    ~DEFLATE_POOL();
    DEFLATE_POOL(const DEFLATE_POOL&) = delete;
    DEFLATE_POOL& operator=(const DEFLATE_POOL&) = delete;

    // Reads in to its end, deflating. sink receives the compressed bytes in order; crc and size
    // cover the uncompressed data. False when the file cannot be read or zlib fails.
    bool deflate_file(FILE* in, const std::function<void(const unsigned char*, size_t)>& sink, uint32_t& crc,
                      uint64_t& size, uint64_t& compressed);

private:
    void work();

    int level_;
    int threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<DEFLATE_CHUNK_JOB*> queue_;
    bool stopping_ = false;
    // The calling thread's own stream and the jobs kept for reuse; used by that thread only.
    std::shared_ptr<void> own_stream_;
    std::vector<std::unique_ptr<DEFLATE_CHUNK_JOB>> spare_;
};

// Deflates one chunk as described above; false when zlib fails.
bool deflate_chunk(void* stream, DEFLATE_CHUNK_JOB& job);

}  // namespace zipkit
