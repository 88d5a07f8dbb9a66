#include "archives/zipkit/zip_deflate.h"

#include <zlib.h>

#include <cstring>
#include <memory>

namespace zipkit {

namespace {

struct STREAM {
    z_stream z;
    bool ready = false;
    explicit STREAM(int level) {
        memset(&z, 0, sizeof z);
        // Raw deflate, the largest window and hash: the strongest setting zlib offers.
        ready = deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~STREAM() {
        if (ready) deflateEnd(&z);
    }
};

}  // namespace

bool deflate_chunk(void* stream, DEFLATE_CHUNK_JOB& job) {
    z_stream& z = *static_cast<z_stream*>(stream);
    if (deflateReset(&z) != Z_OK) return false;
    if (!job.dictionary.empty() &&
        deflateSetDictionary(&z, job.dictionary.data(), static_cast<uInt>(job.dictionary.size())) != Z_OK) {
        return false;
    }
    // Room for the worst case plus the sync marker, so one call normally does it all.
    job.output.resize(deflateBound(&z, job.input_size) + 64);
    z.next_in = job.input.get();
    z.avail_in = static_cast<uInt>(job.input_size);
    size_t used = 0;
    const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        z.next_out = job.output.data() + used;
        z.avail_out = static_cast<uInt>(job.output.size() - used);
        int rc = deflate(&z, flush);
        used = job.output.size() - z.avail_out;
        if (rc == Z_STREAM_ERROR) return false;
        if (job.last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
        job.output.resize(job.output.size() * 2);
    }
    job.output.resize(used);
    return true;
}

DEFLATE_POOL::DEFLATE_POOL(int level, int threads) : level_(level), threads_(threads < 1 ? 1 : threads) {
    for (int i = 1; i < threads_; i++) workers_.emplace_back([this] { work(); });
}

DEFLATE_POOL::~DEFLATE_POOL() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void DEFLATE_POOL::work() {
    STREAM stream(level_);
    for (;;) {
        DEFLATE_CHUNK_JOB* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        bool ok = stream.ready && deflate_chunk(&stream.z, *job);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->failed = !ok;
            job->done = true;
        }
        finished_.notify_all();
    }
}

bool DEFLATE_POOL::deflate_file(FILE* in, const std::function<void(const unsigned char*, size_t)>& sink,
                                uint32_t& crc, uint64_t& size, uint64_t& compressed) {
    crc = 0;
    size = 0;
    compressed = 0;
    if (!own_stream_) own_stream_ = std::make_shared<STREAM>(level_);
    STREAM& own = *static_cast<STREAM*>(own_stream_.get());
    // With helpers, the calling thread reads and writes while they compress; alone, or for a
    // member of one chunk, it does the work itself.
    const size_t in_flight_limit = workers_.empty() ? 1 : 2 * workers_.size();
    std::deque<std::unique_ptr<DEFLATE_CHUNK_JOB>> in_flight;
    std::vector<unsigned char> tail;
    bool ok = true, read_all = false;

    auto finish_oldest = [&]() {
        DEFLATE_CHUNK_JOB* job = in_flight.front().get();
        if (!job->done) {
            std::unique_lock<std::mutex> lock(mutex_);
            finished_.wait(lock, [job] { return job->done; });
        }
        if (job->failed) ok = false;
        if (ok) {
            sink(job->output.data(), job->output.size());
            compressed += job->output.size();
        }
        spare_.push_back(std::move(in_flight.front()));
        in_flight.pop_front();
    };

    while (ok && !read_all) {
        std::unique_ptr<DEFLATE_CHUNK_JOB> job;
        if (!spare_.empty()) {
            job = std::move(spare_.back());
            spare_.pop_back();
        } else {
            job.reset(new DEFLATE_CHUNK_JOB);
        }
        size_t n = fread(job->input.get(), 1, DEFLATE_CHUNK, in);
        if (ferror(in)) {
            ok = false;
            spare_.push_back(std::move(job));
            break;
        }
        job->input_size = n;
        job->last = read_all = n < DEFLATE_CHUNK;
        job->done = job->failed = false;
        job->dictionary = tail;
        crc = static_cast<uint32_t>(crc32_z(crc, job->input.get(), n));
        size += n;
        // Every chunk but the last is full, so the dictionary is always the last 32 KiB read.
        size_t keep = std::min(n, DEFLATE_DICTIONARY);
        tail.assign(job->input.get() + n - keep, job->input.get() + n);
        DEFLATE_CHUNK_JOB* raw = job.get();
        in_flight.push_back(std::move(job));
        if (workers_.empty() || (raw->last && in_flight.size() == 1)) {
            raw->failed = !(own.ready && deflate_chunk(&own.z, *raw));
            raw->done = true;
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                queue_.push_back(raw);
            }
            wake_.notify_one();
        }
        while (ok && in_flight.size() >= in_flight_limit) finish_oldest();
    }
    // Whatever is still queued or running must finish before its buffers go away.
    while (!in_flight.empty()) finish_oldest();
    return ok;
}

}  // namespace zipkit
