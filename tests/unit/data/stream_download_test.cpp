// The streamed download against a fake master and fake chunk servers: the sink gets the
// file in order in whole pieces across chunk boundaries and holes with several streams at
// once, a failing server hands over to the next at the same offset (a hung one is left
// behind the others), connections closed while the sink kept the streams waiting are
// replaced, a chunk no server delivers and a master refusal fail the download, and a sink
// that stops ends every stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "base/mfs_const.h"
#include "data/mfs_stream_download.h"
#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "file_data_rig.h"
#include "session/mfs_fuse_msgs.h"

namespace mfs::test {
namespace {

constexpr uint64_t kChunk = MFSCHUNKSIZE;
constexpr uint64_t kBlock = MFSBLOCKSIZE;

struct Outcome {
  TMfsDownloadResult result;
  std::vector<uint32_t> sizes;  // of the pieces the sink got, in order
  bool equal = true;            // every piece equal to the expected bytes at its place
};

// Downloads length bytes of inode; the sink compares each piece with `want` and answers
// false at piece number stopAt (1-based).
// atFirstPiece runs in the sink before the first piece is taken: the streams can then only
// go on with the pieces their buffers still hold, so a wait there shows which other streams
// are at work.
Outcome Download(TMfsClient& c, uint32_t inode, const CsBytes& want, uint32_t streams, uint32_t piece,
                 size_t stopAt = 0, std::function<void()> atFirstPiece = nullptr,
                 std::function<bool()> tick = nullptr) {
  Outcome run;
  uint64_t pos = 0;
  TMfsDownloadOptions o;
  o.streams = streams;
  o.piece = piece;
  o.tick = std::move(tick);
  run.result = MfsStreamDownload(c, inode, want.size(), [&](const uint8_t* buf, uint32_t n) {
    if (run.sizes.empty() && atFirstPiece) atFirstPiece();
    run.sizes.push_back(n);
    run.equal = run.equal && pos + n <= want.size() && std::memcmp(buf, want.data() + pos, n) == 0;
    pos += n;
    return run.sizes.size() != stopAt;
  }, o);
  return run;
}

// Waits until cond holds, at most kPatientMs.
bool Eventually(const std::function<bool()>& cond) {
  for (uint32_t waited = 0; !cond(); waited += 10) {
    if (waited >= kPatientMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class StreamDownloadTest : public FileDataTest {};

TEST_F(StreamDownloadTest, SinkGetsTheFileInOrderInWholePieces) {
  struct Case {
    uint64_t length;
    uint32_t streams, piece;
    bool hole;  // the second chunk was never written
  } cases[] = {
      {1, 4, 65536, false},
      {3 * kBlock + 5, 2, 65536, false},
      {kChunk + 70000, 3, 262144, false},
      {2 * kChunk + 70000, 4, 1048576, true},
      {kChunk + 3 * kBlock, 8, 65536, false},  // more streams than chunks
      {5 * kBlock, 2, 100000, false},          // a piece no power of two: 64 KiB
  };
  uint32_t inode = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " streams " << c.streams << " piece " << c.piece);
    ++inode;
    CsBytes want = Pattern(c.length, inode);
    if (c.hole) {
      std::fill(want.begin() + kChunk, want.begin() + 2 * kChunk, 0);
      rig.Seed(inode, 0, CsBytes(want.begin(), want.begin() + kChunk));
      rig.Seed(inode, 2 * kChunk, CsBytes(want.begin() + 2 * kChunk, want.end()));
    } else {
      rig.Seed(inode, 0, want);
    }
    rig.cs.ClearRecords();
    rig.client().ChunkServerPool().CloseAll();  // none kept from the case before
    const int connsBefore = rig.cs.connections();
    // With more pieces than one stream's buffers hold, a second stream must be at work.
    bool parallel = true;
    const Outcome run = Download(rig.client(), inode, want, c.streams, c.piece, 0, [&] {
      if (c.streams > 1 && (c.length - 1) / c.piece + 1 > 2)
        parallel = Eventually([&] { return rig.cs.connections() - connsBefore >= 2; });
    });
    EXPECT_TRUE(parallel);
    ASSERT_EQ(TMfsDownloadEnd::kDone, run.result.end);
    EXPECT_EQ(c.length, run.result.delivered);
    EXPECT_TRUE(run.equal);
    // Whole pieces that never cross a chunk's end; only the file's last may be short.
    const uint32_t piece = c.piece == 100000 ? 65536 : c.piece;
    ASSERT_EQ(size_t((c.length - 1) / piece + 1), run.sizes.size());
    for (size_t i = 0; i + 1 < run.sizes.size(); ++i) EXPECT_EQ(piece, run.sizes[i]) << "piece " << i;
    // The hole is read from nobody.
    for (const CsRead& r : rig.cs.reads()) EXPECT_NE(0u, r.chunkId);
  }
}

TEST_F(StreamDownloadTest, EmptyFileContactsNobody) {
  const Outcome run = Download(rig.client(), 9, {}, 4, 65536);
  EXPECT_EQ(TMfsDownloadEnd::kDone, run.result.end);
  EXPECT_TRUE(run.sizes.empty());
  EXPECT_TRUE(rig.session.requests().empty());
}

// A location the caller already has (asked with the file's open) spares asking the master
// while it is as fresh as a stream keeps its own; an older one is asked for again.
TEST_F(StreamDownloadTest, AKnownLocationIsTakenWhileFresh) {
  const CsBytes want = Pattern(3 * kBlock, 5);
  rig.Seed(5, 0, want);
  struct Case {
    const char* what;
    uint32_t ageMs;
    size_t asked;
  } cases[] = {{"fresh", 0, 0}, {"as old as a kept one", 2000, 0}, {"older", 2001, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMfsChunkLocation known;
    ASSERT_EQ(0, rig.client().ReadChunk(5, 0, known.fileSize, known.chunkId, known.version, known.servers, known.count));
    known.tick = TickCount();
    ManualClock::Advance(c.ageMs);
    rig.files.ClearRecords();
    TMfsDownloadOptions o;
    o.streams = 1;
    o.piece = 65536;
    o.known = &known;
    uint64_t got = 0;
    bool equal = true;
    const TMfsDownloadResult r = MfsStreamDownload(rig.client(), 5, want.size(), [&](const uint8_t* b, uint32_t n) {
      equal = equal && got + n <= want.size() && std::memcmp(b, want.data() + got, n) == 0;
      got += n;
      return true;
    }, o);
    EXPECT_EQ(TMfsDownloadEnd::kDone, r.end);
    EXPECT_TRUE(equal);
    EXPECT_EQ(want.size(), got);
    EXPECT_EQ(c.asked, rig.files.Locations().size());
  }
}

// The first server listed fails in a given way: its piece comes from the next one at the same
// offset and the file is still whole. With every server failing, the download fails and the
// sink never gets the piece.
TEST_F(StreamDownloadTest, FailingServerHandsOverAtTheSameOffset) {
  FakeChunkServer bad(rig.cs.sharedStore());
  ASSERT_TRUE(bad.ok());
  const CsBytes want = Pattern(20 * kBlock, 7);
  rig.Seed(7, 0, want);
  struct Case {
    const char* name;
    CsFault fault;
    bool refused;
  } cases[] = {
      {"flipped bit", CsFault::kFlipBit, false},
      {"cut message", CsFault::kCloseMidMessage, false},
      {"stalled", CsFault::kStall, false},
      {"refused connection", CsFault::kNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bad.SetFault(c.fault, 0, true);
    CsIoTimeout timeout(c.fault == CsFault::kStall ? kSilentPeerMixedMs : kPatientMs);
    const host_rec first = c.refused ? host_rec{0x7F000001u, FakeChunkServer::UnusedPort()} : bad.host();
    rig.files.SetServers({first, rig.cs.host()});
    const Outcome run = Download(rig.client(), 7, want, 1, 262144);
    EXPECT_EQ(TMfsDownloadEnd::kDone, run.result.end);
    EXPECT_TRUE(run.equal);
    EXPECT_EQ(want.size(), run.result.delivered);
  }
  {
    SCOPED_TRACE("every server failing");
    bad.SetFault(CsFault::kFlipBit, 0, true);
    rig.files.SetServers({bad.host(), {0x7F000001u, FakeChunkServer::UnusedPort()}});
    const Outcome run = Download(rig.client(), 7, want, 2, 262144);
    EXPECT_EQ(TMfsDownloadEnd::kReadFailed, run.result.end);
    EXPECT_EQ(-1, run.result.result);
    EXPECT_TRUE(run.sizes.empty());
  }
  bad.ClearFault();
}

// Streams start at different servers of a chunk with two copies.
TEST_F(StreamDownloadTest, StreamsSpreadOverTheCopies) {
  FakeChunkServer other(rig.cs.sharedStore());
  ASSERT_TRUE(other.ok());
  const CsBytes want = Pattern(32 * kBlock, 8);
  rig.Seed(8, 0, want);
  rig.files.SetServers({rig.cs.host(), other.host()});
  rig.cs.ClearRecords();
  bool both = false;
  const Outcome run = Download(rig.client(), 8, want, 2, 65536, 0, [&] {
    both = Eventually([&] { return !rig.cs.reads().empty() && !other.reads().empty(); });
  });
  ASSERT_EQ(TMfsDownloadEnd::kDone, run.result.end);
  EXPECT_TRUE(run.equal);
  EXPECT_TRUE(both);
}

// A sink that keeps the download waiting (a host's dialog) leaves the streams' connections
// idle, and the chunk server closes them meanwhile. Each stream goes on over a fresh
// connection to the same server: the file's only copy is not given up, and the closed
// connection is no failed read (no new try, which would ask the master for the chunk again).
TEST_F(StreamDownloadTest, ConnectionsClosedDuringAPauseAreReplaced) {
  ChunkRetries once(1);
  const CsBytes want = Pattern(20 * kBlock + 9, 13);
  rig.Seed(13, 0, want);
  rig.files.SetServers({rig.cs.host()});
  for (uint32_t streams : {1u, 3u}) {
    SCOPED_TRACE(streams);
    rig.cs.ClearRecords();
    int closed = 0;
    const Outcome run = Download(rig.client(), 13, want, streams, 65536, 0, [&] {
      // Every stream has filled its buffers and waits: no request is on its way and every
      // answer has been sent. A stream notes the time of an answer just after taking it,
      // and that note must come before the clock moves, or the connection looks freshly
      // used and its close counts as the server's failure.
      const size_t parked = streams == 1 ? 1 : 2 * streams;
      EXPECT_TRUE(Eventually([&] {
        return rig.cs.reads().size() >= parked && rig.cs.IdleConnections() == int(streams);
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ManualClock::Advance(10000);
      closed = rig.cs.CloseIdleConnections();
      rig.files.ClearRecords();
    });
    EXPECT_EQ(int(streams), closed);
    // Past the idle time each stream asks for the chunk's location once.
    EXPECT_GE(size_t(streams), rig.files.Locations().size()) << "a read was tried again";
    EXPECT_EQ(TMfsDownloadEnd::kDone, run.result.end);
    EXPECT_TRUE(run.equal);
    EXPECT_EQ(want.size(), run.result.delivered);
  }
}

// A hung server fails a read only by the time-out; the streams then read from the other copy
// and try the hung one after it for the rest of the download, in every chunk.
TEST_F(StreamDownloadTest, HungServerIsTriedAfterTheOthers) {
  FakeChunkServer hung(rig.cs.sharedStore());
  ASSERT_TRUE(hung.ok());
  hung.SetFault(CsFault::kStall, 0, true);
  CsIoTimeout timeout(kSilentPeerMixedMs);
  const CsBytes want = Pattern(2 * kChunk + 5 * kBlock, 14);
  rig.Seed(14, 0, want);
  rig.files.SetServers({hung.host(), rig.cs.host()});
  const Outcome run = Download(rig.client(), 14, want, 2, 1048576);
  EXPECT_EQ(TMfsDownloadEnd::kDone, run.result.end);
  EXPECT_TRUE(run.equal);
  EXPECT_EQ(1u, hung.reads().size());
  hung.ClearFault();
}

// The only server of a chunk failing a read once (restarted, a link lost): the piece is read
// again after a pause, its location asked anew, and the download ends whole, with one
// stream and with several. One stream with a tick reads on the calling thread up to the
// fault and hands that piece and the rest to a thread of its own.
TEST_F(StreamDownloadTest, AReadFailingOnceIsTriedAgain) {
  const CsBytes want = Pattern(kChunk + 5 * kBlock + 3, 15);
  rig.Seed(15, 0, want);
  rig.files.SetServers({rig.cs.host()});
  const struct {
    uint32_t streams;
    bool tick;
  } cases[] = {{1, false}, {1, true}, {3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.streams << (c.tick ? " with a tick" : ""));
    rig.files.ClearRecords();
    rig.cs.SetFault(CsFault::kCloseMidMessage, 7);
    const Outcome run = Download(rig.client(), 15, want, c.streams, 262144, 0, nullptr,
                                 c.tick ? std::function<bool()>([] { return false; }) : nullptr);
    rig.cs.ClearFault();
    EXPECT_EQ(TMfsDownloadEnd::kDone, run.result.end);
    EXPECT_TRUE(run.equal);
    EXPECT_EQ(want.size(), run.result.delivered);
  }
}

TEST_F(StreamDownloadTest, MasterRefusalComesBackAsItsStatus) {
  const CsBytes want = Pattern(kChunk + kBlock, 10);
  rig.Seed(10, 0, want);
  rig.files.FailNext(CLTOMA_FUSE_READ_CHUNK, 3);
  const Outcome run = Download(rig.client(), 10, want, 1, 1048576);
  EXPECT_EQ(TMfsDownloadEnd::kReadFailed, run.result.end);
  EXPECT_EQ(3, run.result.result);
  EXPECT_TRUE(run.sizes.empty());
}

// Another client truncates the file or makes it longer while it is read: the length the
// master gives with the next chunk's location is not the one the download began with, and
// the download fails there (never zeros for the chunks a truncation dropped, never a copy
// cut short), for one stream and several.
TEST_F(StreamDownloadTest, AFileWhoseLengthChangesFailsTheDownload) {
  const CsBytes want = Pattern(kChunk + 3 * kBlock, 16);
  struct Case {
    const char* what;
    uint64_t newLength;
    uint32_t streams;
  } cases[] = {
      {"truncated, one stream", 1000, 1},
      {"truncated, three streams", 1000, 3},
      {"grown, one stream", want.size() + 1, 1},
      {"grown, three streams", want.size() + kChunk, 3},
  };
  uint32_t inode = 160;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++inode;
    rig.Seed(inode, 0, want);
    const Outcome run = Download(rig.client(), inode, want, c.streams, 65536, 0,
                                 [&] { rig.files.SetLength(inode, c.newLength); });
    EXPECT_EQ(TMfsDownloadEnd::kReadFailed, run.result.end);
    EXPECT_EQ(MFS_FILE_CHANGED, run.result.result);
    EXPECT_LE(run.result.delivered, kChunk) << "a byte of the second chunk was taken";
    EXPECT_TRUE(run.equal);
  }
}

// The file truncated and written again with the same length while it is read (its chunk gets
// a new id): once the chunk is located again (a stream idle past the time it keeps a
// location), the download fails there instead of going on with the new data after the old.
TEST_F(StreamDownloadTest, AChunkReplacedMeanwhileFailsTheDownload) {
  const CsBytes want = Pattern(4 * kBlock, 21);
  const uint32_t inode = 180;
  rig.Seed(inode, 0, want);
  const Outcome run = Download(rig.client(), inode, want, 1, 65536, 0, [&] {
    const uint64_t fresh = 0x7800000u + inode;
    rig.files.SetChunk(inode, 0, fresh, 7);
    rig.cs.store().Put(fresh, 0, Pattern(want.size(), 22));
    ManualClock::Advance(2001);
  });
  EXPECT_EQ(TMfsDownloadEnd::kReadFailed, run.result.end);
  EXPECT_EQ(MFS_FILE_CHANGED, run.result.result);
  EXPECT_TRUE(run.equal) << "a byte of the new data was taken";
}

// A sink that stops at the first or a late piece gets nothing more, and each stream reads at
// most the pieces its buffers hold and the one it was reading.
TEST_F(StreamDownloadTest, StoppingSinkEndsEveryStream) {
  const uint32_t streams = 3, piece = 262144;
  const CsBytes want = Pattern(kChunk + 20 * kBlock, 12);
  rig.Seed(12, 0, want);
  const size_t pieces = (want.size() - 1) / piece + 1;
  for (size_t at : {size_t(1), pieces - 2}) {
    SCOPED_TRACE(at);
    rig.cs.ClearRecords();
    const Outcome run = Download(rig.client(), 12, want, streams, piece, at);
    EXPECT_EQ(TMfsDownloadEnd::kStopped, run.result.end);
    EXPECT_EQ(at, run.sizes.size());
    EXPECT_EQ((at - 1) * piece, run.result.delivered);
    EXPECT_LE(rig.cs.reads().size(), at + streams * 3);
  }
}

}  // namespace
}  // namespace mfs::test
