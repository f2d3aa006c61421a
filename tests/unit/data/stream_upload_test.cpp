// The streamed upload against a fake master and fake chunk servers: stored images equal to
// the source across chunk boundaries with several streams, progress that only grows and ends
// at the length, one stream's server failing once (written again) or for good, the master
// refusing, a chunk lost after its commit, an abandoned chunk over a hole, a failing source,
// aborts early and late, the idle commit, and a final length the master disagrees with.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/mfs_const.h"
#include "data/chunkserver_io.h"
#include "data/mfs_stream_upload.h"
#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "file_data_rig.h"
#include "platform/platform.h"
#include "session/mfs_fuse_msgs.h"

namespace mfs::test {
namespace {

constexpr uint64_t kChunk = MFSCHUNKSIZE;
constexpr uint64_t kBlock = MFSBLOCKSIZE;

struct SourceRead {
  uint64_t pos;
  uint32_t size;
};

struct Outcome {
  TMfsUploadResult result;
  std::vector<uint64_t> reports;
  std::vector<SourceRead> reads;  // every call of the source, in the order they came
  bool foreignStream = false;     // the source was asked with a stream index out of range
};

// Uploads src into inode; abortAt (1-based) answers true to that progress call; onReport
// sees each progress call before it is answered.
Outcome Upload(TMfsClient& c, uint32_t inode, const CsBytes& src, TMfsUploadOptions o, size_t abortAt = 0,
           std::function<void(uint64_t pos)> onRead = nullptr, std::function<void(uint64_t acked)> onReport = nullptr) {
  Outcome run;
  std::atomic<bool> foreign{false};
  std::mutex readsLock;
  auto source = [&](uint32_t stream, uint64_t pos, uint8_t* buf, uint32_t size) {
    if (stream >= std::min<uint64_t>(o.streams, (src.size() + kChunk - 1) / kChunk)) foreign = true;
    {
      std::lock_guard<std::mutex> g(readsLock);
      run.reads.push_back({pos, size});
    }
    if (pos > src.size() || size > src.size() - pos) return false;
    if (onRead) onRead(pos);
    std::memcpy(buf, src.data() + pos, size);
    return true;
  };
  run.result = MfsStreamUpload(c, inode, src.size(), source, [&](uint64_t acked) {
    run.reports.push_back(acked);
    if (onReport) onReport(acked);
    return run.reports.size() == abortAt;
  }, o);
  run.foreignStream = foreign;
  return run;
}

TMfsUploadOptions Streams(uint32_t n, uint64_t piece = 1048576, uint32_t batchBlocks = 4) {
  TMfsUploadOptions o;
  o.streams = n;
  o.piece = piece;
  o.batchBlocks = batchBlocks;
  return o;
}

// The source is read a batch at a time: each read starts a batch of its chunk and covers it
// whole, up to the chunk's or the file's end (one read per batch, not one per block).
void ExpectReadsCoverBatches(const std::vector<SourceRead>& reads, uint64_t length, uint32_t batchBlocks) {
  const uint64_t batch = uint64_t(batchBlocks) * kBlock;
  ASSERT_FALSE(reads.empty());
  for (const SourceRead& r : reads) {
    SCOPED_TRACE(testing::Message() << "read at " << r.pos << " of " << r.size);
    const uint64_t rangeEnd = std::min(length, (r.pos / kChunk + 1) * kChunk);
    EXPECT_EQ(0u, r.pos % kChunk % batch);
    EXPECT_EQ(std::min(batch, rangeEnd - r.pos), r.size);
  }
}

// Every chunk the master handed out for writing was ended again.
void ExpectEveryChunkCommitted(const FakeFileMaster& files) {
  size_t asked = 0;
  for (const auto& l : files.Locations()) asked += l.type == CLTOMA_FUSE_WRITE_CHUNK;
  EXPECT_EQ(asked, files.Commits().size());
}

struct ImageCase {
  uint64_t length;
  uint32_t streams;
  uint64_t piece;
  uint32_t batchBlocks = 4;
};

class StreamUploadTest : public FileDataTest {
 protected:
  // Each case uploads into a new inode from `inode` on and checks the stored image, the
  // commits and the progress reports.
  void ExpectImagesEqualTheSource(const std::vector<ImageCase>& cases, uint32_t inode);
};

void StreamUploadTest::ExpectImagesEqualTheSource(const std::vector<ImageCase>& cases, uint32_t inode) {
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " streams " << c.streams << " piece " << c.piece
                                    << " batch " << c.batchBlocks);
    ++inode;
    rig.cs.ClearRecords();
    rig.files.ClearRecords();
    const CsBytes src = Pattern(c.length, inode);
    const Outcome run = Upload(rig.client(), inode, src, Streams(c.streams, c.piece, c.batchBlocks));
    ASSERT_EQ(TMfsUploadEnd::kDone, run.result.end);
    EXPECT_EQ(0, run.result.result);
    EXPECT_FALSE(run.foreignStream);
    EXPECT_EQ(c.length, run.result.acked);
    EXPECT_TRUE(rig.Image(inode, 0, c.length) == src);
    EXPECT_EQ(0, rig.cs.crcErrors());
    EXPECT_EQ(c.length, rig.files.Length(inode));
    ExpectWriteIdsCountFromOne(rig.cs.messages());
    ExpectReadsCoverBatches(run.reads, c.length, c.batchBlocks);
    EXPECT_EQ(size_t((c.length + kBlock - 1) / kBlock), rig.cs.writePieces().size());  // each block once
    // One commit per chunk, each covering at least its own data.
    const auto commits = rig.files.Commits();
    ASSERT_EQ(size_t((c.length - 1) / kChunk + 1), commits.size());
    for (const auto& commit : commits) {
      uint32_t idx = 0;
      while (rig.files.ChunkId(inode, idx) != commit.chunkId) ASSERT_LT(++idx, 4u);
      EXPECT_GE(commit.length, std::min(c.length, (idx + 1) * kChunk));
    }
    // Several streams over several chunks: the second chunk's data arrives while the first's
    // still does.
    if (c.streams > 1 && c.length > kChunk) {
      const auto pieces = rig.cs.writePieces();
      size_t first1 = pieces.size(), last0 = 0;
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].chunkId == rig.files.ChunkId(inode, 0)) last0 = i;
        if (pieces[i].chunkId == rig.files.ChunkId(inode, 1)) first1 = std::min(first1, i);
      }
      EXPECT_LT(first1, last0);
    }
    // Progress: after every piece (which ends with the block that reaches it), rising, the
    // length only at the end.
    ASSERT_FALSE(run.reports.empty());
    EXPECT_GE(run.reports.size(), size_t((c.length + c.piece - 1) / c.piece));
    for (size_t i = 0; i < run.reports.size(); ++i) {
      const uint64_t before = i ? run.reports[i - 1] : 0;
      EXPECT_LT(before, run.reports[i]);
      EXPECT_LE(run.reports[i] - before, c.piece + kBlock - 1);
    }
    EXPECT_EQ(c.length, run.reports.back());
    // Pieces that divide a chunk: whole pieces first, in whatever order the streams finish
    // them, and the short last piece at the end, as a sequential copy reports them.
    if (kChunk % c.piece == 0) {
      for (size_t i = 0; i < run.reports.size(); ++i)
        EXPECT_EQ(std::min<uint64_t>(c.length, (i + 1) * c.piece), run.reports[i]) << "report " << i;
    }
  }
}

TEST_F(StreamUploadTest, ImagesEqualTheSourceWithinAChunk) {
  ExpectImagesEqualTheSource({{1, 4, 65536}, {3 * kBlock + 5, 2, 65536}, {kChunk - 1, 2, 1048576}, {kChunk, 3, 262144}},
                             300);
}

TEST_F(StreamUploadTest, ImagesEqualTheSourceAcrossChunkBoundaries) {
  ExpectImagesEqualTheSource({{kChunk + 1, 2, 262144},
                              {2 * kChunk + 70000, 3, 1048576},
                              {kChunk + 70000, 1, 100000},       // one stream; pieces no multiple of a block
                              {kChunk + 3 * kBlock, 8, 65536},   // more streams than chunks
                              {kChunk + 5 * kBlock + 9, 2, 262144, 3},  // batches that do not divide a chunk
                              {2 * kBlock + 1, 1, 65536, 64}},   // one batch larger than the file
                             310);
}

TEST_F(StreamUploadTest, EmptySourceContactsNobody) {
  const Outcome run = Upload(rig.client(), 9, {}, Streams(4));
  EXPECT_EQ(TMfsUploadEnd::kDone, run.result.end);
  EXPECT_TRUE(run.reports.empty());
  EXPECT_TRUE(rig.session.requests().empty());
}

// How often the master handed out chunk idx of inode for writing.
size_t WriteAsks(const FakeFileMaster& files, uint32_t inode, uint32_t idx) {
  size_t n = 0;
  for (const auto& l : files.Locations()) n += l.type == CLTOMA_FUSE_WRITE_CHUNK && l.inode == inode && l.chunkIdx == idx;
  return n;
}

// Progress after a retry: still rising, never beyond the length, the length only at the end.
void ExpectProgressRises(const std::vector<uint64_t>& reports, uint64_t length, bool complete) {
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_LT(i ? reports[i - 1] : 0, reports[i]) << "report " << i;
    if (!complete || i + 1 < reports.size()) {
      EXPECT_LT(reports[i], length) << "report " << i;
    }
  }
  if (complete) {
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(length, reports.back());
  }
}

struct ServerFaultCase {
  CsFault fault;
  uint32_t ioTimeoutMs;
};
const ServerFaultCase kServerFaults[] = {
    {CsFault::kBadStatus, kPatientMs},
    {CsFault::kCloseMidMessage, kPatientMs},  // the connection reset mid-status
    {CsFault::kWrongWriteId, kPatientMs},
    {CsFault::kStall, kSilentPeerMixedMs},    // frozen past the time-out
};

// Chunk 0 lives on a second server that fails once, mid-chunk: that chunk is asked for again
// and written again whole from the source, the other stream goes on, and the upload ends
// complete with every byte right and progress that never went back.
TEST_F(StreamUploadTest, AServerFailingOnceMidChunkIsWrittenAgainWhole) {
  FakeChunkServer other(rig.cs.sharedStore());
  ASSERT_TRUE(other.ok());
  rig.files.SetServersFor(0, {other.host()});
  uint32_t inode = 400;
  for (const ServerFaultCase& c : kServerFaults) {
    SCOPED_TRACE(int(c.fault));
    ++inode;
    rig.files.ClearRecords();
    other.SetFault(c.fault, 20);
    const CsBytes src = Pattern(kChunk + 40 * kBlock, inode);
    CsIoTimeout timeout(c.ioTimeoutMs);
    const Outcome run = Upload(rig.client(), inode, src, Streams(2, 4 * kBlock));
    other.ClearFault();
    ASSERT_EQ(TMfsUploadEnd::kDone, run.result.end) << run.result.result;
    EXPECT_EQ(src.size(), run.result.acked);
    EXPECT_TRUE(rig.Image(inode, 0, src.size()) == src);
    EXPECT_EQ(src.size(), rig.files.Length(inode));
    EXPECT_EQ(2u, WriteAsks(rig.files, inode, 0));
    EXPECT_EQ(1u, WriteAsks(rig.files, inode, 1));
    ExpectReadsCoverBatches(run.reads, src.size(), 4);  // the second try too
    ExpectProgressRises(run.reports, src.size(), true);
    ExpectEveryChunkCommitted(rig.files);
  }
}

// The same with one stream and a tick: the first try runs on the calling thread, and the
// chunk goes to a thread of its own for the tries after it; what was reported before the
// fault is not reported again.
TEST_F(StreamUploadTest, OneStreamWithATickHandsAFailedChunkOnAndReportsNothingTwice) {
  FakeChunkServer other(rig.cs.sharedStore());
  ASSERT_TRUE(other.ok());
  rig.files.SetServersFor(0, {other.host()});
  uint32_t inode = 440;
  for (const ServerFaultCase& c : kServerFaults) {
    SCOPED_TRACE(int(c.fault));
    ++inode;
    rig.files.ClearRecords();
    other.SetFault(c.fault, 20);
    const CsBytes src = Pattern(40 * kBlock + 7, inode);
    CsIoTimeout timeout(c.ioTimeoutMs);
    TMfsUploadOptions o = Streams(1, 4 * kBlock);
    o.tick = [] { return false; };
    const Outcome run = Upload(rig.client(), inode, src, o);
    other.ClearFault();
    ASSERT_EQ(TMfsUploadEnd::kDone, run.result.end) << run.result.result;
    EXPECT_EQ(src.size(), run.result.acked);
    EXPECT_TRUE(rig.Image(inode, 0, src.size()) == src);
    EXPECT_EQ(src.size(), rig.files.Length(inode));
    EXPECT_EQ(2u, WriteAsks(rig.files, inode, 0));
    EXPECT_LE(2u, run.reports.size()) << "nothing was reported before the fault";
    ExpectProgressRises(run.reports, src.size(), true);
    ExpectEveryChunkCommitted(rig.files);
  }
}

// A server that fails every time: the upload ends as a write failure after the rule's tries
// of that chunk, each ended with a commit, and is never reported complete.
TEST_F(StreamUploadTest, AServerFailingEveryTimeFailsTheUploadWithinItsTries) {
  FakeChunkServer other(rig.cs.sharedStore());
  ASSERT_TRUE(other.ok());
  rig.files.SetServersFor(0, {other.host()});
  uint32_t inode = 420;
  for (const ServerFaultCase& c : kServerFaults) {
    SCOPED_TRACE(int(c.fault));
    ++inode;
    rig.files.ClearRecords();
    other.SetFault(c.fault, 3, true);
    const CsBytes src = Pattern(kChunk + 40 * kBlock, inode);
    CsIoTimeout timeout(c.ioTimeoutMs == kPatientMs ? kPatientMs : kSilentPeerMs);
    const Outcome run = Upload(rig.client(), inode, src, Streams(2));
    other.ClearFault();
    EXPECT_EQ(TMfsUploadEnd::kWriteFailed, run.result.end);
    EXPECT_EQ(-1, run.result.result);
    EXPECT_LT(run.result.acked, src.size());
    EXPECT_EQ(size_t(FaultWaitPolicy().maxTries), WriteAsks(rig.files, inode, 0));
    ExpectProgressRises(run.reports, src.size(), false);
    ExpectEveryChunkCommitted(rig.files);
  }
}

// A chunk whose try failed or stopped is ended with a commit that claims nothing beyond what
// the master had: here chunk 0 fails for good while chunk 1's stream, further on, is stopped;
// the file must not grow over the unwritten chunk 0.
TEST_F(StreamUploadTest, AnAbandonedChunkNeverGrowsTheFileOverAHole) {
  FakeChunkServer other(rig.cs.sharedStore());
  ASSERT_TRUE(other.ok());
  rig.files.SetServersFor(0, {other.host()});
  other.SetFault(CsFault::kBadStatus, 3, true);
  const uint32_t inode = 440;
  const CsBytes src = Pattern(2 * kChunk, inode);
  const size_t tries = FaultWaitPolicy().maxTries;
  auto source = [&](uint32_t, uint64_t pos, uint8_t* buf, uint32_t size) {
    // Chunk 1 waits with 20 blocks acknowledged until chunk 0's last try is ended.
    for (int i = 0; i < 3000 && pos == kChunk + 24 * kBlock && rig.files.Commits().size() < tries; ++i) SleepMs(10);
    std::memcpy(buf, src.data() + pos, size);
    return true;
  };
  const TMfsUploadResult r = MfsStreamUpload(rig.client(), inode, src.size(), source, [&](uint64_t) {
    return false;
  }, Streams(2));
  EXPECT_EQ(TMfsUploadEnd::kWriteFailed, r.end);
  EXPECT_LT(rig.files.Length(inode), kChunk);
  for (const auto& commit : rig.files.Commits()) EXPECT_LT(commit.length, kChunk);
  ExpectEveryChunkCommitted(rig.files);
}

TEST_F(StreamUploadTest, MasterRefusalsAreTriedAgainUnlessFinal) {
  struct Case {
    uint32_t type;
    uint8_t status;
    int count;
    bool done;
  } cases[] = {
      {CLTOMA_FUSE_WRITE_CHUNK, 21, 1, true},       // refused once: asked again
      {CLTOMA_FUSE_WRITE_CHUNK, 14, 3, true},
      {CLTOMA_FUSE_WRITE_CHUNK_END, 14, 1, true},   // the commit refused once: written again
      {CLTOMA_FUSE_WRITE_CHUNK, 21, 100, false},    // refused every time
      {CLTOMA_FUSE_WRITE_CHUNK, 4, 1, false},       // a final refusal is not asked again
      {CLTOMA_FUSE_WRITE_CHUNK_END, 3, 1, false},
  };
  uint32_t inode = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " status " << int(c.status) << " x" << c.count);
    ++inode;
    rig.files.ClearRecords();
    const size_t before = rig.session.requests().size();
    rig.files.FailNext(c.type, c.status, c.count);
    const CsBytes src = Pattern(kChunk + kBlock, inode);
    const Outcome run = Upload(rig.client(), inode, src, Streams(2));
    rig.files.FailNext(c.type, 0, 0);
    if (c.done) {
      ASSERT_EQ(TMfsUploadEnd::kDone, run.result.end) << run.result.result;
      EXPECT_TRUE(rig.Image(inode, 0, src.size()) == src);
      ExpectProgressRises(run.reports, src.size(), true);
    } else {
      EXPECT_EQ(TMfsUploadEnd::kWriteFailed, run.result.end);
      EXPECT_EQ(c.status, run.result.result);
      ExpectProgressRises(run.reports, src.size(), false);
    }
    if (!c.done && c.status == 4) {
      // Each stream asked once at most.
      size_t asks = 0;
      const auto requests = rig.session.requests();
      for (size_t i = before; i < requests.size(); ++i) asks += requests[i].type == CLTOMA_FUSE_WRITE_CHUNK;
      EXPECT_LE(asks, 2u);
    }
  }
}

// A chunk that the master names without a server after its commit (its only server took the
// data and died before storing it) is written again; when it stays so, the upload fails.
TEST_F(StreamUploadTest, AChunkWithoutAServerAfterItsCommitIsWrittenAgain) {
  struct Case {
    int lostReads;
    bool done;
  } cases[] = {{1, true}, {2, true}, {1000, false}};
  uint32_t inode = 520;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lostReads);
    ++inode;
    rig.files.ClearRecords();
    rig.files.ListNoServerOnNextReads(c.lostReads);
    const CsBytes src = Pattern(30 * kBlock + 7, inode);
    const Outcome run = Upload(rig.client(), inode, src, Streams(1, 4 * kBlock));
    rig.files.ListNoServerOnNextReads(0);
    if (c.done) {
      ASSERT_EQ(TMfsUploadEnd::kDone, run.result.end) << run.result.result;
      EXPECT_TRUE(rig.Image(inode, 0, src.size()) == src);
      EXPECT_EQ(size_t(c.lostReads + 1), WriteAsks(rig.files, inode, 0));
      ExpectProgressRises(run.reports, src.size(), true);
    } else {
      EXPECT_EQ(TMfsUploadEnd::kWriteFailed, run.result.end);
      EXPECT_EQ(size_t(FaultWaitPolicy().maxTries), WriteAsks(rig.files, inode, 0));
    }
    ExpectEveryChunkCommitted(rig.files);
  }
}

// A server that acknowledged every block of a chunk and then went (killed before it stored
// the chunk) has closed its connection by the time of the commit: that try is not committed
// but written again. The close may reach us only a moment after the last status, too late
// for any look before the commit; one stream runs on the calling thread, so the report of
// the last block comes between its status and the commit, and waits there for the close.
TEST_F(StreamUploadTest, AServerGoneAfterItsLastStatusIsNotCommitted) {
  constexpr uint32_t kBlocks = 6;
  const uint32_t inode = 540;
  FakeChunkServer gone(rig.cs.sharedStore());
  ASSERT_TRUE(gone.ok());
  rig.files.SetServersFor(0, {gone.host()});
  gone.SetFault(CsFault::kCloseAfterStatus, kBlocks);  // the write open's status is the first
  const CsBytes src = Pattern(kBlocks * kBlock, inode);
  bool closed = false;
  const Outcome run = Upload(rig.client(), inode, src, Streams(1, kBlocks * kBlock, kBlocks), 0, nullptr,
                             [&](uint64_t acked) {
                               if (acked == src.size()) closed = gone.waitForEndsSent(1, kPatientMs);
                             });
  EXPECT_TRUE(closed) << "the server never closed its connection";
  ASSERT_EQ(TMfsUploadEnd::kDone, run.result.end) << run.result.result;
  EXPECT_TRUE(rig.Image(inode, 0, src.size()) == src);
  ExpectProgressRises(run.reports, src.size(), true);
  ExpectEveryChunkCommitted(rig.files);
  EXPECT_EQ(2u, WriteAsks(rig.files, inode, 0)) << "a chunk was committed over a connection its server had closed";
}

TEST_F(StreamUploadTest, FailingSourceEndsAsASourceFailure) {
  const CsBytes src = Pattern(kChunk + 20 * kBlock, 11);
  auto source = [&](uint32_t, uint64_t pos, uint8_t* buf, uint32_t size) {
    if (pos >= 10 * kBlock && pos < kChunk) return false;
    std::memcpy(buf, src.data() + pos, size);
    return true;
  };
  std::vector<uint64_t> reports;
  const TMfsUploadResult r = MfsStreamUpload(rig.client(), 11, src.size(), source, [&](uint64_t a) {
    reports.push_back(a);
    return false;
  }, Streams(2));
  EXPECT_EQ(TMfsUploadEnd::kSourceFailed, r.end);
  for (uint64_t a : reports) EXPECT_LT(a, src.size());
  ExpectEveryChunkCommitted(rig.files);
}

// An abort answered at the first or a late report: no report after it, and once the upload
// has stopped each stream sends at most what was in flight and the batch it was preparing.
// The streams do not wait for the reports, so on a loaded machine they may be well past the
// figure reported when the answer comes: the blocks sent are counted from the stop.
TEST_F(StreamUploadTest, AbortStopsEveryStreamWithinAPiece) {
  const uint32_t streams = 3;
  const CsBytes src = Pattern(3 * kChunk, 12);
  const size_t pieces = src.size() / 1048576;
  uint32_t inode = 600;
  for (size_t at : {size_t(1), pieces - 2}) {
    SCOPED_TRACE(at);
    ++inode;
    rig.cs.ClearRecords();
    rig.files.ClearRecords();
    std::atomic<bool> stopped{false};
    TMfsUploadOptions o = Streams(streams);
    o.stopped = &stopped;
    // Blocks the server had when the stop was seen, which is at or after the stop.
    size_t atStop = 0;
    bool stopSeen = false;
    std::atomic<bool> returned{false};
    std::thread watch([&] {
      while (!stopped && !returned) SleepMs(1);
      stopSeen = stopped;
      atStop = rig.cs.writePieces().size();
    });
    const Outcome run = Upload(rig.client(), inode, src, o, at);
    returned = true;
    watch.join();
    EXPECT_EQ(TMfsUploadEnd::kAborted, run.result.end);
    ASSERT_EQ(at, run.reports.size());
    ASSERT_TRUE(stopSeen);
    EXPECT_LE(rig.cs.writePieces().size(), atStop + streams * (o.windowBlocks + o.batchBlocks));
    ExpectEveryChunkCommitted(rig.files);
  }
}

// A server that stops answering: a stream sends no more than its window of blocks ahead of
// their statuses, and none of them counts as written.
TEST_F(StreamUploadTest, AtMostTheWindowOfBlocksAwaitsStatuses) {
  rig.cs.SetFault(CsFault::kStall, 1);  // the first WRITE_DATA and everything after it
  CsIoTimeout timeout(kSilentPeerMixedMs);
  ChunkRetries once(1);
  const TMfsUploadOptions o = Streams(1);
  const Outcome run = Upload(rig.client(), 15, Pattern(100 * kBlock, 15), o);
  EXPECT_EQ(TMfsUploadEnd::kWriteFailed, run.result.end);
  EXPECT_EQ(0u, run.result.acked);
  EXPECT_TRUE(run.reports.empty());
  ASSERT_TRUE(rig.cs.waitForClosed(0, kPatientMs));
  EXPECT_EQ(size_t(o.windowBlocks), rig.cs.writePieces().size());
}

// A source that pauses for more than 2000 ms: the chunk is committed and opened again (on the
// connection kept after WRITE_FINISH), with write ids from 1, and the image is still whole.
TEST_F(StreamUploadTest, PauseInTheSourceCommitsAndReopensTheChunk) {
  const CsBytes src = Pattern(80 * kBlock, 13);
  const Outcome run = Upload(rig.client(), 13, src, Streams(1), 0, [](uint64_t pos) {
    if (pos == 48 * kBlock) ManualClock::Advance(2001);  // while the fourth batch is read
  });
  ASSERT_EQ(TMfsUploadEnd::kDone, run.result.end);
  EXPECT_TRUE(rig.Image(13, 0, src.size()) == src);
  EXPECT_EQ(1, rig.cs.connections());
  EXPECT_TRUE(rig.cs.waitForMessages(cs::CLTOCS_WRITE_FINISH, 2, kPatientMs));
  size_t opens = 0, finishes = 0;
  for (const CsMsg& m : rig.cs.messages()) {
    opens += m.type == cs::CLTOCS_WRITE;
    finishes += m.type == cs::CLTOCS_WRITE_FINISH;
  }
  EXPECT_EQ(2u, opens);
  EXPECT_EQ(2u, finishes);
  const auto commits = rig.files.Commits();
  ASSERT_EQ(2u, commits.size());
  EXPECT_EQ(48 * kBlock, commits[0].length);
  EXPECT_EQ(80 * kBlock, commits[1].length);
  ExpectWriteIdsCountFromOne(rig.cs.messages());
}

TEST_F(StreamUploadTest, LengthTheMasterDisagreesWithIsAFailure) {
  rig.files.SetLength(14, 5 * kBlock);  // longer than what is written
  const Outcome run = Upload(rig.client(), 14, Pattern(3 * kBlock, 14), Streams(2));
  EXPECT_EQ(TMfsUploadEnd::kWriteFailed, run.result.end);
  EXPECT_EQ(-1, run.result.result);
}

}  // namespace
}  // namespace mfs::test
