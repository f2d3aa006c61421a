#include "data/mfs_stream_upload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mfs_const.h"
#include "data/mfs_chunk_retry.h"
#include "data/mfs_stream_threads.h"
#include "data/mfs_upload_stream.h"
#include "platform/platform.h"

namespace mfs {

namespace {

constexpr uint64_t kMaxChunks = uint64_t(1) << 32;  // chunk indexes are 32-bit

// What the streams share with the calling thread.
struct TUploadShared {
  std::mutex lock;
  std::condition_variable changed;
  struct TPiece {
    uint64_t size;
    bool endsFile;
  };
  std::vector<TPiece> pieces;  // acknowledged pieces not yet reported
  int running = 0;
  TMfsUploadEnd end = TMfsUploadEnd::kDone;  // the first failure decides
  int32_t result = 0;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> nextChunk{0};
  // The longest file length the master reported after a chunk's commit. Lengths only grow,
  // and the check after the last commit sees every commit, so this is the final length.
  uint64_t masterLength = 0;

  void SawLength(uint64_t length) {
    std::lock_guard<std::mutex> g(lock);
    masterLength = std::max(masterLength, length);
  }

  void Fail(TMfsUploadEnd e, int32_t r) {
    std::lock_guard<std::mutex> g(lock);
    if (end == TMfsUploadEnd::kDone) {
      end = e;
      result = r;
    }
    stop = true;
    if (stopped) *stopped = true;
  }
  std::atomic<bool>* stopped = nullptr;  // the caller's copy of stop
  // One stream runs on the calling thread, which then takes each piece as it is posted.
  std::function<void(const TPiece&)> inlineTake;
  // There, with a tick, a chunk whose write failed is not waited out where nothing would
  // tick: it goes to a stream thread with the failed try's result and the position reported
  // last (handed true).
  bool handOver = false;
  bool handed = false;
  uint64_t handedChunk = 0;
  int32_t handedResult = 0;
  uint64_t handedReported = 0;

  void Post(uint64_t size, bool endsFile) {
    if (inlineTake) return inlineTake({size, endsFile});
    std::lock_guard<std::mutex> g(lock);
    pieces.push_back({size, endsFile});
    changed.notify_one();
  }
};

struct TUploadJob {
  TMfsClient& c;
  uint32_t inode;
  uint64_t length;
  const TMfsUploadSource& source;
  TMfsUploadOptions options;
  TUploadShared shared;
};

// One stream: takes chunks until none is left or the upload stops.
void RunStream(TUploadJob& job, uint32_t index) {
  TUploadShared& sh = job.shared;
  try {
    uint64_t reported = 0, rangeEnd = 0;  // within the chunk being written
    const uint64_t piece = job.options.piece;
    TUploadStreamHooks hooks;
    hooks.read = [&job, index](uint64_t pos, uint8_t* buf, uint32_t size) { return job.source(index, pos, buf, size); };
    hooks.stopping = [&sh] { return sh.stop.load(); };
    // A master request of this stream whose answer is slow in coming (a master frozen) ends
    // once the upload stops, as its pauses do: the caller joins this thread.
    const TExchangeWaitHook waitHook(hooks.stopping);
    hooks.acked = [&](uint64_t pos) {
      if (pos <= reported) return;  // reported before the chunk was handed over
      if (pos != rangeEnd && pos / piece == reported / piece) return;
      sh.Post(pos - reported, pos == job.length);
      reported = pos;
    };
    TUploadStream stream(job.c, job.inode, job.options.batchBlocks, job.options.windowBlocks, hooks);
    while (!sh.stop) {
      const bool resumes = sh.handed;  // the chunk handed over, whose first try failed
      if (resumes) sh.handed = false;
      const uint64_t idx = resumes ? sh.handedChunk : sh.nextChunk++;
      const uint64_t begin = idx * MFSCHUNKSIZE;
      if (idx >= kMaxChunks || begin >= job.length) break;
      reported = resumes ? sh.handedReported : begin;
      rangeEnd = std::min<uint64_t>(job.length, begin + MFSCHUNKSIZE);
      bool waitBegins = false;
      TChunkRetry retry(sh.inlineTake && sh.handOver ? std::function<bool()>([&waitBegins] { return waitBegins = true; })
                                                     : hooks.stopping);
      const TStreamResult s = resumes && !retry.Again(sh.handedResult)
                                  ? TStreamResult{retry.Stopped() ? TStreamEnd::kStopped : TStreamEnd::kWriteFailed,
                                                  sh.handedResult}
                                  : stream.WriteRange(begin, rangeEnd, &retry);
      if (s.end == TStreamEnd::kWriteFailed && waitBegins) {
        sh.handed = true;
        sh.handedChunk = idx;
        sh.handedResult = s.result;
        sh.handedReported = reported;
        break;
      }
      if (s.end == TStreamEnd::kSourceFailed) sh.Fail(TMfsUploadEnd::kSourceFailed, s.result);
      if (s.end == TStreamEnd::kWriteFailed) sh.Fail(TMfsUploadEnd::kWriteFailed, s.result);
      if (s.end == TStreamEnd::kChunkHeld) sh.Fail(TMfsUploadEnd::kChunkHeld, s.result);
      if (s.end != TStreamEnd::kDone) break;
      sh.SawLength(s.length);
    }
  } catch (...) {
    sh.Fail(TMfsUploadEnd::kWriteFailed, -1);
  }
  std::lock_guard<std::mutex> g(sh.lock);
  --sh.running;
  sh.changed.notify_one();
}

TMfsUploadOptions Sane(TMfsUploadOptions o) {
  o.streams = std::clamp<uint32_t>(o.streams, 1, kMfsUploadMaxStreams);
  if (o.piece == 0) o.piece = 1048576;
  o.batchBlocks = std::clamp<uint32_t>(o.batchBlocks, 1, kMaxBatchBlocks);
  o.windowBlocks = std::clamp<uint32_t>(o.windowBlocks, o.batchBlocks, MFSBLOCKSINCHUNK);
  return o;
}

// After the last commit: the master must report exactly the bytes written. Its word comes
// with each chunk's check after the commit, so no request of its own is needed.
TMfsUploadResult CheckLength(TMfsClient& c, uint64_t masterLength, uint64_t length, TMfsUploadResult res) {
  if (masterLength != length) {
    c.Log(MFS_LOG_ERRO,
          U16(("upload: the master reports length " + std::to_string(masterLength) + " after writing " +
               std::to_string(length) + " bytes")
                  .c_str()),
          0);
    return {TMfsUploadEnd::kWriteFailed, -1, res.acked};
  }
  return res;
}

}  // namespace

TMfsUploadResult MfsStreamUpload(TMfsClient& c, uint32_t inode, uint64_t length, const TMfsUploadSource& source,
                                 const TMfsUploadProgress& progress, const TMfsUploadOptions& options) {
  TMfsUploadResult res;
  if (length == 0) return res;
  if (!source || ((length - 1) >> 26) >= kMaxChunks) return {TMfsUploadEnd::kWriteFailed, -1, 0};
  TUploadJob job{c, inode, length, source, Sane(options), {}};
  TUploadShared& sh = job.shared;
  sh.stopped = options.stopped;
  const uint64_t chunks = ((length - 1) >> 26) + 1;
  const uint32_t streams = uint32_t(std::min<uint64_t>(job.options.streams, chunks));

  // Report on this thread until every stream has ended; a throwing callback stops the
  // streams and is passed on once they are joined. The file's last piece, often short, is
  // reported last, so that the reports step by whole pieces as a sequential copy's do.
  std::exception_ptr thrown;
  bool reporting = true;
  uint64_t held = 0;  // the last piece, acknowledged while others are not
  // size 0: a tick while nothing new was acknowledged.
  auto report = [&](uint64_t size) {
    res.acked += size;
    if (!reporting || sh.stop) {
      reporting = false;  // after a failure or an abort nothing more is reported
      return;
    }
    try {
      if (size == 0 ? options.tick && options.tick() : progress && progress(res.acked)) {
        sh.Fail(TMfsUploadEnd::kAborted, 0);
        reporting = false;
      }
    } catch (...) {
      thrown = std::current_exception();
      sh.Fail(TMfsUploadEnd::kAborted, 0);
      reporting = false;
    }
  };
  auto take = [&](const TUploadShared::TPiece& p) {
    if (p.endsFile && res.acked + p.size < length) {
      held = p.size;
      return;
    }
    report(p.size);
    if (held != 0 && res.acked + held == length) {
      report(held);
      held = 0;
    }
  };

  std::vector<std::thread> threads;
  const bool inlined = streams == 1 && !(options.tick && options.stopped);
  if (inlined) {
    // A thread of its own costs more than a small file's whole transfer under Wine. With a
    // tick, a chunk whose write fails goes to one, and this thread ticks while it waits.
    sh.inlineTake = take;
    sh.handOver = options.tick != nullptr;
    sh.running = 1;
    RunStream(job, 0);
    sh.inlineTake = nullptr;
  }
  if (!inlined || sh.handed) {
    if (!StartStreamThreads(streams, sh.lock, sh.running, threads, [&job](uint32_t i) { RunStream(job, i); }))
      sh.Fail(TMfsUploadEnd::kWriteFailed, -1);  // no thread to be had: stop those started
  }
  // Ticks follow the wall clock, whatever clock the transfer's own rules read.
  using TClock = std::chrono::steady_clock;
  TClock::time_point lastReport = TClock::now();
  for (bool finished = false; !finished;) {
    std::vector<TUploadShared::TPiece> pieces;
    {
      std::unique_lock<std::mutex> l(sh.lock);
      sh.changed.wait_for(l, std::chrono::milliseconds(kMfsUploadTickMs),
                          [&] { return !sh.pieces.empty() || sh.running == 0; });
      pieces.swap(sh.pieces);
      finished = sh.running == 0;
    }
    const uint64_t before = res.acked;
    for (const TUploadShared::TPiece& p : pieces) take(p);
    if (res.acked != before) {
      lastReport = TClock::now();
    } else if (!finished && TClock::now() - lastReport >= std::chrono::milliseconds(kMfsUploadTickMs)) {
      report(0);
      lastReport = TClock::now();
    }
  }
  res.acked += held;  // never reported: the upload did not complete
  for (std::thread& t : threads) t.join();
  if (thrown) std::rethrow_exception(thrown);

  res.end = sh.end;
  res.result = sh.result;
  if (res.end != TMfsUploadEnd::kDone) return res;
  return CheckLength(c, sh.masterLength, length, res);
}

}  // namespace mfs
