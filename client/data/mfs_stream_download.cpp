#include "data/mfs_stream_download.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mfs_const.h"
#include "data/chunkserver_io.h"
#include "data/chunkserver_link.h"
#include "data/mfs_chunk_retry.h"
#include "data/mfs_file_reader.h"
#include "data/mfs_stream_threads.h"
#include "platform/platform.h"
#include "platform/tcp.h"

namespace mfs {

namespace {

constexpr uint64_t kMaxChunks = uint64_t(1) << 32;  // chunk indexes are 32-bit
constexpr uint32_t kBuffersPerStream = 2;           // one being read, one awaiting the sink

// Servers that failed a read during this download. They are tried after the others, so that
// a hung server's time-out is not waited out again by every stream at each new location.
class TFailedServers {
 public:
  void Mark(const host_rec& server, bool failed) {
    std::lock_guard<std::mutex> g(FLock);
    const auto at = Find(server);
    if (failed && at == FList.end()) FList.push_back(server);
    if (!failed && at != FList.end()) FList.erase(at);
  }
  bool Has(const host_rec& server) const {
    std::lock_guard<std::mutex> g(FLock);
    return Find(server) != FList.end();
  }

 private:
  std::vector<host_rec>::const_iterator Find(const host_rec& server) const {
    return std::find_if(FList.begin(), FList.end(),
                        [&](const host_rec& h) { return h.addr == server.addr && h.port == server.port; });
  }
  mutable std::mutex FLock;
  std::vector<host_rec> FList;
};

// The reading side of one stream: the location of the chunk it reads and one connection to
// the server in use.
class TPieceReader {
 public:
  // The connection goes back to the session's pool after whole answers, for the next piece
  // or file on that server.
  TPieceReader(TMfsClient& c, uint32_t inode, uint64_t length, uint32_t stream, TFailedServers& failed,
               TChunkIdentities& ids, const TMfsChunkLocation* known)
      : FMfsc(c), FInode(inode), FLength(length), FStream(stream), FFailed(failed), FIds(ids),
        FKnownLocation(known), FLink(c, 0) {}

  // Reads n bytes at pos (within one chunk) into buf: 0, a master status, or -1. A failed
  // read is tried again with a location asked anew (a master restarted, a server back or
  // dropped from the list) while retry allows (the pauses and bounds of a chunk write). A
  // file whose length changed is not read on. failed: the result of a try of this piece
  // made before by another reader, waited out first as this reader's own would be.
  int32_t Read(uint64_t pos, uint8_t* buf, uint32_t n, TChunkRetry& retry, int32_t failed = 0) {
    for (int32_t r = failed != 0 ? failed : ReadOnce(pos, buf, n);; r = ReadOnce(pos, buf, n)) {
      if (r == 0) return 0;
      FKnown = false;
      FKnownLocation = nullptr;  // the open's location is not taken again
      if (r == MFS_FILE_CHANGED || !retry.Again(r)) return r;
    }
  }

 private:
  int32_t ReadOnce(uint64_t pos, uint8_t* buf, uint32_t n) {
    const uint32_t chunk = uint32_t(pos >> 26);
    const uint32_t offset = uint32_t(pos & (MFSCHUNKSIZE - 1));
    const uint32_t now = TickCount();
    if (!FKnown || chunk != FChunk || now - FLastUse > cs::kIdleMs) {
      const int32_t r = Locate(chunk);
      if (r != 0) return r;
    }
    FLastUse = TickCount();
    if (FChunkId == 0 && FVersion == 0) {  // a hole
      std::memset(buf, 0, n);
      return 0;
    }
    for (uint16_t k = 0; k < FCount; ++k) {
      const uint16_t at = uint16_t((FFirst + k) % FCount);
      const bool ok = FLink.Read(FServers[at], FChunkId, FVersion, offset, n, buf);
      FFailed.Mark(FServers[at], !ok);
      if (ok) {
        FFirst = at;  // stay with a server that answers
        FLastUse = TickCount();
        return 0;
      }
    }
    return -1;
  }

  int32_t Locate(uint32_t chunk) {
    FKnown = false;
    const TMfsChunkLocation* k = FKnownLocation;
    uint64_t fileSize = 0;
    if (k != nullptr && k->chunkIdx == chunk && TickCount() - k->tick <= cs::kIdleMs) {
      FChunkId = k->chunkId;
      FVersion = k->version;
      std::copy(std::begin(k->servers), std::end(k->servers), std::begin(FServers));
      FCount = k->count;
      fileSize = k->fileSize;
    } else {
      int32_t r = FMfsc.Connect();
      if (r != 0) return r;
      r = FMfsc.ReadChunk(FInode, chunk, fileSize, FChunkId, FVersion, FServers, FCount);
      if (r != 0) return r;
    }
    // Another length: the chunks left may be gone (read as holes) or cut short, or more
    // follow than the caller asked for.
    if (fileSize != FLength) {
      FMfsc.Log(MFS_LOG_ERRO,
                U16(("download: the master reports length " + std::to_string(fileSize) + " for a file of " +
                     std::to_string(FLength) + " bytes")
                        .c_str()),
                0);
      return MFS_FILE_CHANGED;
    }
    if (!FIds.Same(chunk, FChunkId)) {
      FMfsc.Log(MFS_LOG_ERRO, u"download: the chunk was replaced while the file was read", 0);
      return MFS_FILE_CHANGED;
    }
    if (FCount > kHostListMax) FCount = kHostListMax;
    FChunk = chunk;
    // Each stream starts at a server of its own, passing over those that failed.
    FFirst = FCount > 0 ? uint16_t(FStream % FCount) : 0;
    for (uint16_t k = 0; k < FCount; ++k) {
      const uint16_t at = uint16_t((FStream + k) % FCount);
      if (!FFailed.Has(FServers[at])) {
        FFirst = at;
        break;
      }
    }
    FKnown = true;
    return 0;
  }

  TMfsClient& FMfsc;
  uint32_t FInode;
  uint64_t FLength;  // the file's length the download began with
  uint32_t FStream;
  TFailedServers& FFailed;
  TChunkIdentities& FIds;
  const TMfsChunkLocation* FKnownLocation;
  bool FKnown = false;
  uint32_t FChunk = 0;
  uint64_t FChunkId = 0;
  uint32_t FVersion = 0;
  THostList FServers = {};
  uint16_t FCount = 0;
  uint16_t FFirst = 0;  // the server tried first
  uint32_t FLastUse = 0;
  TChunkServerLink FLink;
};

// A piece read and waiting for the sink.
struct TReadyPiece {
  const uint8_t* buf;
  uint32_t size;
  uint32_t stream;
};

// What the streams share with the calling thread.
struct TDownloadShared {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t nextPiece = 0;               // the next piece to take
  std::map<uint64_t, TReadyPiece> ready;  // read, not yet given to the sink
  std::vector<uint32_t> waiting;        // per stream: its buffers holding ready pieces
  int running = 0;
  bool stop = false;
  TMfsDownloadEnd end = TMfsDownloadEnd::kDone;  // the first failure decides
  int32_t result = 0;

  void Fail(TMfsDownloadEnd e, int32_t r) {
    std::lock_guard<std::mutex> g(lock);
    if (end == TMfsDownloadEnd::kDone) {
      end = e;
      result = r;
    }
    stop = true;
    changed.notify_all();
  }
};

struct TDownloadJob {
  TMfsClient& c;
  uint32_t inode;
  uint64_t length;
  uint64_t pieces;
  uint32_t piece;
  const TMfsChunkLocation* known;
  TDownloadShared shared;
  TFailedServers failed;
  TChunkIdentities ids;
  // A piece whose read failed on the calling thread, handed to a stream with that result.
  uint64_t handedPiece = 0;
  int32_t handedResult = 0;
};

// One stream: takes pieces until none is left or the download stops. Its buffers are given
// to the sink in the order it filled them (pieces go to the sink in file order and a stream
// takes rising pieces), so they are reused in turn; they outlive every ready piece that
// points into them.
void RunStream(TDownloadJob& job, uint32_t index) {
  TDownloadShared& sh = job.shared;
  std::vector<TPageBytes> buffers;
  // A master request of this stream whose answer is slow in coming (a master frozen) ends
  // once the download stops, as its pauses do: the caller joins this thread.
  const std::function<bool()> stopping = [&sh] {
    std::lock_guard<std::mutex> g(sh.lock);
    return sh.stop;
  };
  const TExchangeWaitHook waitHook(stopping);
  try {
    buffers.assign(kBuffersPerStream, TPageBytes(job.piece));
    TPieceReader reader(job.c, job.inode, job.length, index, job.failed, job.ids, job.known);
    for (uint64_t filled = 0;; ++filled) {
      uint64_t p = 0;
      {
        std::unique_lock<std::mutex> l(sh.lock);
        sh.changed.wait(l, [&] { return sh.stop || sh.waiting[index] < kBuffersPerStream; });
        if (sh.stop || sh.nextPiece >= job.pieces) break;
        p = sh.nextPiece++;
      }
      const uint64_t pos = p * job.piece;
      const uint32_t n = uint32_t(std::min<uint64_t>(job.piece, job.length - pos));
      uint8_t* buf = buffers[filled % kBuffersPerStream].data();
      TChunkRetry retry([&sh] {
        std::lock_guard<std::mutex> g(sh.lock);
        return sh.stop;
      });
      const int32_t r = reader.Read(pos, buf, n, retry, p == job.handedPiece ? job.handedResult : 0);
      if (r != 0) {
        sh.Fail(TMfsDownloadEnd::kReadFailed, r);
        break;
      }
      std::lock_guard<std::mutex> g(sh.lock);
      if (sh.stop) break;  // nobody takes ready pieces any more
      sh.ready[p] = {buf, n, index};
      ++sh.waiting[index];
      sh.changed.notify_all();
    }
  } catch (...) {
    sh.Fail(TMfsDownloadEnd::kReadFailed, -1);
  }
  std::unique_lock<std::mutex> l(sh.lock);
  sh.changed.wait(l, [&] { return sh.waiting[index] == 0; });
  --sh.running;
  sh.changed.notify_all();
}

uint32_t SanePiece(uint32_t piece) {
  piece = std::clamp<uint32_t>(piece, MFSBLOCKSIZE, 8u << 20);
  uint32_t p = MFSBLOCKSIZE;
  while (p * 2 <= piece) p *= 2;  // a power of two divides the chunk
  return p;
}

// One stream: the calling thread reads each piece and hands it over itself (a thread of its
// own costs more than a small file's whole transfer under Wine). With a tick, a read that
// fails is not waited out here, where nothing would tick: the piece and its result go to a
// stream thread (true, job.handed* set) and this thread ticks while that one waits.
bool DownloadInline(TDownloadJob& job, const TMfsDownloadSink& sink, bool handOver, TMfsDownloadResult& res) {
  TPieceReader reader(job.c, job.inode, job.length, 0, job.failed, job.ids, job.known);
  TPageBytes buffer(size_t(std::min<uint64_t>(job.piece, job.length)));
  for (uint64_t p = 0; p < job.pieces; ++p) {
    const uint64_t pos = p * job.piece;
    const uint32_t n = uint32_t(std::min<uint64_t>(job.piece, job.length - pos));
    bool waitBegins = false;
    TChunkRetry retry(handOver ? std::function<bool()>([&waitBegins] { return waitBegins = true; }) : nullptr);
    const int32_t r = reader.Read(pos, buffer.data(), n, retry);
    if (r != 0 && waitBegins) {
      job.known = nullptr;  // the open's location failed
      job.handedPiece = p;
      job.handedResult = r;
      return true;
    }
    if (r != 0) {
      res = {TMfsDownloadEnd::kReadFailed, r, res.delivered};
      return false;
    }
    if (!sink(buffer.data(), n)) {
      res = {TMfsDownloadEnd::kStopped, 0, res.delivered};
      return false;
    }
    res.delivered += n;
  }
  return false;
}

}  // namespace

TMfsDownloadResult MfsStreamDownload(TMfsClient& c, uint32_t inode, uint64_t length, const TMfsDownloadSink& sink,
                                     const TMfsDownloadOptions& options) {
  TMfsDownloadResult res;
  if (length == 0) return res;
  if (!sink || ((length - 1) >> 26) >= kMaxChunks) return {TMfsDownloadEnd::kReadFailed, -1, 0};
  const uint32_t piece = SanePiece(options.piece);
  TDownloadJob job{c, inode, length, (length - 1) / piece + 1, piece, options.known, {}, {}, {}};
  TDownloadShared& sh = job.shared;
  const uint32_t streams = uint32_t(std::min<uint64_t>(
      std::clamp<uint32_t>(options.streams, 1, kMfsDownloadMaxStreams), job.pieces));
  if (streams == 1) {
    if (!DownloadInline(job, sink, options.tick != nullptr, res)) return res;
    sh.nextPiece = job.handedPiece;  // the pieces before it are delivered
  }
  const uint64_t firstPiece = sh.nextPiece;
  sh.waiting.assign(streams, 0);

  std::vector<std::thread> threads;
  if (!StartStreamThreads(streams, sh.lock, sh.running, threads, [&job](uint32_t i) { RunStream(job, i); }))
    sh.Fail(TMfsDownloadEnd::kReadFailed, -1);  // no thread to be had: stop those started

  // Give the pieces to the sink in file order on this thread, which ticks while a stream
  // waits out a fault; a throwing sink or tick stops the streams and is passed on once they
  // are joined.
  std::exception_ptr thrown;
  for (uint64_t next = firstPiece; next < job.pieces; ++next) {
    TReadyPiece got{};
    bool ticked = false;
    {
      std::unique_lock<std::mutex> l(sh.lock);
      const auto arrived = [&] { return sh.stop || sh.running == 0 || sh.ready.count(next) != 0; };
      while (!sh.changed.wait_for(l, std::chrono::milliseconds(kMfsDownloadTickMs), arrived)) {
        if (!options.tick) continue;
        l.unlock();
        try {
          ticked = options.tick();
        } catch (...) {
          thrown = std::current_exception();
          ticked = true;
        }
        l.lock();
        if (ticked) break;
      }
      if (!ticked && (sh.stop || sh.ready.count(next) == 0)) break;
      if (!ticked) {
        got = sh.ready[next];
        sh.ready.erase(next);
      }
    }
    if (ticked) {
      sh.Fail(TMfsDownloadEnd::kStopped, 0);
      break;
    }
    bool more = false;
    try {
      more = sink(got.buf, got.size);
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> g(sh.lock);
      --sh.waiting[got.stream];
      sh.changed.notify_all();
    }
    if (!more) {
      sh.Fail(TMfsDownloadEnd::kStopped, 0);
      break;
    }
    res.delivered += got.size;
  }
  {
    // Every stream stops; the pieces it read ahead are dropped, which frees its buffers.
    std::lock_guard<std::mutex> g(sh.lock);
    sh.stop = true;
    for (const auto& r : sh.ready) --sh.waiting[r.second.stream];
    sh.ready.clear();
    sh.changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  if (thrown) std::rethrow_exception(thrown);
  res.end = sh.end;
  res.result = sh.result;
  if (res.end == TMfsDownloadEnd::kDone && res.delivered != length) res = {TMfsDownloadEnd::kReadFailed, -1, res.delivered};
  return res;
}

}  // namespace mfs
