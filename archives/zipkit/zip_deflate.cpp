#include "archives/zipkit/zip_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <optional>

#include "support/background_work.h"

namespace zipkit {

namespace {

// Where the last block of a complete deflate stream starts and where the stream ends, in bits
// from its start, found by inflating it block by block. False unless data is exactly one stream
// that inflates to expected_size bytes.
bool find_last_block(const unsigned char* data, size_t size, unsigned char* scratch, size_t expected_size,
                     uint64_t& last_header_bit, uint64_t& end_bit) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = scratch;
    // One byte to spare, so that a stream holding more than expected is seen to.
    z.avail_out = static_cast<uInt>(expected_size + 1);
    last_header_bit = 0;
    bool ok = false, end_found = false;
    for (;;) {
        int rc = inflate(&z, Z_BLOCK);
        // The low three bits of data_type are the bits of the last byte read that inflate has not
        // used; 128 says it stopped at a block boundary, 64 that the block there was the last.
        uint64_t bit = static_cast<uint64_t>(size - z.avail_in) * 8 - (z.data_type & 7);
        if (rc == Z_STREAM_END) {
            ok = end_found && z.avail_in == 0 && z.total_out == expected_size;
            break;
        }
        if (rc != Z_OK) break;
        // The end of the last block is taken before the stream's end, where inflate has already
        // skipped the padding to the byte boundary.
        if (z.data_type & 128) {
            if (z.data_type & 64) {
                end_bit = bit;
                end_found = true;
            } else {
                last_header_bit = bit;
            }
        }
    }
    inflateEnd(&z);
    return ok;
}

}  // namespace

int deflater_level(int kit_level) { return kit_level >= 9 ? 10 : kit_level; }

CHUNK_DEFLATER::CHUNK_DEFLATER(int level)
    : compressor_(libdeflate_alloc_compressor(deflater_level(level))),
      scratch_(new unsigned char[DEFLATE_CHUNK + 1]) {}

CHUNK_DEFLATER::~CHUNK_DEFLATER() { libdeflate_free_compressor(compressor_); }

bool CHUNK_DEFLATER::deflate(DEFLATE_CHUNK_JOB& job) {
    if (!compressor_ || job.input_size > DEFLATE_CHUNK) return false;
    // Room for the empty stored block that ends a chunk which is not the member's last.
    const size_t room = libdeflate_deflate_compress_bound(compressor_, job.input_size) + 8;
    if (job.output.size() < room) job.output.resize(room);
    unsigned char* out = job.output.data();
    size_t n = libdeflate_deflate_compress(compressor_, job.input.get(), job.input_size, out, room);
    if (n == 0) return false;
    if (!job.last) {
        uint64_t last_header_bit = 0, end_bit = 0;
        if (!find_last_block(out, n, scratch_.get(), job.input_size, last_header_bit, end_bit)) return false;
        // The first bit of a block header is its final flag.
        out[last_header_bit / 8] &= static_cast<unsigned char>(~(1u << (last_header_bit % 8)));
        // An empty stored block: three zero header bits, zeros to the byte boundary, then the
        // length 0 and its complement. The stream's padding bits are zero already; made sure of.
        if (end_bit % 8) out[end_bit / 8] &= static_cast<unsigned char>((1u << (end_bit % 8)) - 1);
        n = static_cast<size_t>((end_bit + 3 + 7) / 8);
        if (n > end_bit / 8 + (end_bit % 8 != 0)) out[n - 1] = 0;
        static const unsigned char empty_stored[4] = {0x00, 0x00, 0xFF, 0xFF};
        memcpy(out + n, empty_stored, sizeof empty_stored);
        n += sizeof empty_stored;
    }
    job.output_size = n;
    return true;
}

DEFLATE_POOL::DEFLATE_POOL(int level, int threads) : level_(level) {
    if (threads <= 1) {
        own_.reset(new CHUNK_DEFLATER(level_));
    } else {
        // Workers of a pack in background mode begin in it, as the thread that packs is in it.
        const bool background = background_work_active();
        for (int i = 0; i < threads; i++) {
            workers_.emplace_back([this, background] {
                std::optional<BACKGROUND_WORK> mode;
                if (background) mode.emplace();
                work();
            });
        }
    }
}

DEFLATE_POOL::~DEFLATE_POOL() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

std::unique_ptr<DEFLATE_CHUNK_JOB> DEFLATE_POOL::take_job() {
    if (spare_.empty()) return std::unique_ptr<DEFLATE_CHUNK_JOB>(new DEFLATE_CHUNK_JOB);
    std::unique_ptr<DEFLATE_CHUNK_JOB> job = std::move(spare_.back());
    spare_.pop_back();
    return job;
}

void DEFLATE_POOL::give_back(std::unique_ptr<DEFLATE_CHUNK_JOB> job) { spare_.push_back(std::move(job)); }

void DEFLATE_POOL::submit(DEFLATE_CHUNK_JOB& job) {
    job.done = job.failed = false;
    if (own_) {
        job.failed = !own_->deflate(job);
        job.done = true;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(&job);
    }
    wake_.notify_one();
}

bool DEFLATE_POOL::wait(DEFLATE_CHUNK_JOB& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&job] { return job.done; });
    return !job.failed;
}

void DEFLATE_POOL::work() {
    CHUNK_DEFLATER deflater(level_);
    for (;;) {
        DEFLATE_CHUNK_JOB* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        bool ok = deflater.deflate(*job);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->failed = !ok;
            job->done = true;
        }
        finished_.notify_all();
    }
}

}  // namespace zipkit
