// TMfsFileWriter against a fake master and a fake chunk server: stored images equal to the
// source, the lengths committed, write ids per connection, the idle and chunk-change
// commits, the finishing step, and failures that must never look like success.
#include <gtest/gtest.h>

#include <cstring>

#include "base/mfs_const.h"
#include "data/chunkserver_io.h"
#include "data/mfs_file_writer.h"
#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "file_data_rig.h"
#include "session/mfs_fuse_msgs.h"

namespace mfs::test {
namespace {

constexpr uint64_t kChunkSize = MFSCHUNKSIZE;

// Writes data at pos in caller pieces of `piece` bytes; returns the first non-zero result.
int32_t WriteAll(TMfsFileWriter& w, const CsBytes& data, uint32_t piece, uint32_t* total = nullptr) {
  size_t done = 0;
  while (done < data.size()) {
    const uint32_t n = uint32_t(std::min<size_t>(piece, data.size() - done));
    uint32_t saved = 0;
    int32_t r = w.Write(data.data() + done, n, saved);
    done += saved;
    if (total) *total = uint32_t(done);
    if (r != 0) return r;
    if (saved != n) return -100;
  }
  return 0;
}

class FileWriterTest : public FileDataTest {
 protected:
  std::vector<uint32_t> RequestTypes() {
    std::vector<uint32_t> t;
    for (const FakeMsg& m : rig.session.requests()) t.push_back(m.type);
    return t;
  }
};

TEST_F(FileWriterTest, ImagesEqualTheSourceAndCommitsCarryTheLength) {
  struct Case {
    uint64_t start;
    uint32_t size, piece;
  } cases[] = {
      {0, 1, 65536},
      {0, 65535, 1000},
      {0, 65536, 65536},
      {0, 65537, 65536},
      {0, 65537, 7000},
      {0, 300000, 1048576},
      {100, 200000, 262144},
      {5, 40 * 65536 + 3, 4 * 1048576},            // more pieces than may await a status
      {kChunkSize - 100, 300, 128},                // across the chunk boundary
      {kChunkSize - 65546, 200000, 262144},
  };
  uint32_t inode = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " size " << c.size << " piece " << c.piece);
    ++inode;
    rig.cs.ClearRecords();
    rig.files.ClearRecords();
    const CsBytes src = Pattern(c.size, inode);
    {
      TMfsFileWriter w(&rig.client(), inode);
      w.Seek(c.start);
      ASSERT_EQ(0, WriteAll(w, src, c.piece));
      EXPECT_EQ(c.start + c.size, w.Position());
      ASSERT_EQ(0, w.Finish());
    }
    EXPECT_TRUE(rig.Image(inode, c.start, c.size) == src);
    EXPECT_EQ(0, rig.cs.crcErrors());
    ExpectWriteIdsCountFromOne(rig.cs.messages());
    // One commit per chunk touched, each with the end of the data written so far.
    const uint32_t first = uint32_t(c.start >> 26), last = uint32_t((c.start + c.size - 1) >> 26);
    const auto commits = rig.files.Commits();
    ASSERT_EQ(size_t(last - first + 1), commits.size());
    for (uint32_t i = first; i <= last; ++i) {
      const uint64_t end = std::min<uint64_t>(c.start + c.size, uint64_t(i + 1) * kChunkSize);
      EXPECT_EQ(end, commits[i - first].length);
      EXPECT_EQ(rig.files.ChunkId(inode, i), commits[i - first].chunkId);
      EXPECT_EQ(inode, commits[i - first].inode);
    }
    EXPECT_EQ(c.start + c.size, rig.files.Length(inode));
  }
}

TEST_F(FileWriterTest, ZeroBytesContactNobody) {
  {
    TMfsFileWriter w(&rig.client(), 7);
    uint32_t saved = 99;
    uint8_t b = 0;
    EXPECT_EQ(0, w.Write(&b, 0, saved));
    EXPECT_EQ(0u, saved);
    EXPECT_EQ(0, w.Finish());
  }
  EXPECT_TRUE(rig.session.requests().empty());
  EXPECT_EQ(0, rig.cs.connections());
}

TEST_F(FileWriterTest, PiecesNeverCrossABlock) {
  TMfsFileWriter w(&rig.client(), 8);
  w.Seek(65500);
  const CsBytes src = Pattern(100, 8);
  uint32_t saved = 0;
  ASSERT_EQ(0, w.Write(src.data(), 100, saved));
  EXPECT_EQ(100u, saved);
  const auto p = rig.cs.writePieces();
  ASSERT_EQ(2u, p.size());
  EXPECT_EQ(0, p[0].block);
  EXPECT_EQ(65500, p[0].offset);
  EXPECT_EQ(36u, p[0].size);
  EXPECT_EQ(1u, p[0].writeId);
  EXPECT_EQ(1, p[1].block);
  EXPECT_EQ(0, p[1].offset);
  EXPECT_EQ(64u, p[1].size);
  EXPECT_EQ(2u, p[1].writeId);
}

TEST_F(FileWriterTest, ChunkIsCommittedBeforeTheNextOneIsAskedFor) {
  {
    TMfsFileWriter w(&rig.client(), 9);
    w.Seek(kChunkSize - 10);
    ASSERT_EQ(0, WriteAll(w, Pattern(20, 9), 20));
    ASSERT_EQ(0, w.Finish());
  }
  // Each chunk's commit is followed by the check that the master still names a server for it.
  EXPECT_EQ((std::vector<uint32_t>{CLTOMA_FUSE_WRITE_CHUNK, CLTOMA_FUSE_WRITE_CHUNK_END, CLTOMA_FUSE_READ_CHUNK,
                                   CLTOMA_FUSE_WRITE_CHUNK, CLTOMA_FUSE_WRITE_CHUNK_END, CLTOMA_FUSE_READ_CHUNK}),
            RequestTypes());
  const auto commits = rig.files.Commits();
  ASSERT_EQ(2u, commits.size());
  EXPECT_EQ(kChunkSize, commits[0].length);
  EXPECT_EQ(kChunkSize + 10, commits[1].length);
}

TEST_F(FileWriterTest, CommitNeverShrinksTheFile) {
  rig.files.SetLength(11, 1000);
  {
    TMfsFileWriter w(&rig.client(), 11);
    ASSERT_EQ(0, WriteAll(w, Pattern(10, 11), 10));
    EXPECT_EQ(1000u, w.FileSize());
    ASSERT_EQ(0, w.Finish());
  }
  ASSERT_EQ(1u, rig.files.Commits().size());
  EXPECT_EQ(1000u, rig.files.Commits()[0].length);
}

TEST_F(FileWriterTest, IdleTimeCommitsAndTheNextPieceOpensTheChunkAgain) {
  TMfsFileWriter w(&rig.client(), 12);
  const CsBytes src = Pattern(40, 12);
  uint32_t saved = 0;
  ASSERT_EQ(0, w.Write(src.data(), 10, saved));
  ManualClock::Advance(2000);  // not more than 2000 ms: the chunk stays open
  ASSERT_EQ(0, w.Write(src.data() + 10, 10, saved));
  EXPECT_TRUE(rig.files.Commits().empty());
  ManualClock::Advance(2001);
  ASSERT_EQ(0, w.Write(src.data() + 20, 10, saved));
  ASSERT_EQ(1u, rig.files.Commits().size());
  EXPECT_EQ(20u, rig.files.Commits()[0].length);
  ASSERT_EQ(0, w.Write(src.data() + 30, 10, saved));
  ASSERT_EQ(0, w.Finish());
  // The write was ended on the server (WRITE_FINISH) and the kept connection carries the
  // new open, with ids from 1 again.
  EXPECT_EQ(1, rig.cs.connections());
  EXPECT_TRUE(rig.cs.waitForMessages(cs::CLTOCS_WRITE_FINISH, 2, kPatientMs));
  std::vector<uint32_t> types;
  for (const CsMsg& m : rig.cs.messages()) types.push_back(m.type);
  const std::vector<uint32_t> want = {cs::CLTOCS_WRITE,      cs::CLTOCS_WRITE_DATA,  cs::CLTOCS_WRITE_DATA,
                                      cs::CLTOCS_WRITE_FINISH, cs::CLTOCS_WRITE,       cs::CLTOCS_WRITE_DATA,
                                      cs::CLTOCS_WRITE_DATA,   cs::CLTOCS_WRITE_FINISH};
  EXPECT_EQ(want, types);
  const auto p = rig.cs.writePieces();
  ASSERT_EQ(4u, p.size());
  EXPECT_EQ(1u, p[2].writeId);
  ExpectWriteIdsCountFromOne(rig.cs.messages());
  EXPECT_EQ(40u, rig.files.Commits().back().length);
  EXPECT_TRUE(rig.Image(12, 0, 40) == src);
}

TEST_F(FileWriterTest, FinishReportsAFailedCommitAndDestructionTriesAgain) {
  {
    TMfsFileWriter w(&rig.client(), 13);
    ASSERT_EQ(0, WriteAll(w, Pattern(5000, 13), 5000));
    rig.files.FailNext(CLTOMA_FUSE_WRITE_CHUNK_END, 3);
    EXPECT_EQ(3, w.Finish());
    EXPECT_TRUE(rig.files.Commits().empty());
  }
  ASSERT_EQ(1u, rig.files.Commits().size());
  EXPECT_EQ(5000u, rig.files.Commits()[0].length);
}

TEST_F(FileWriterTest, FinishedWriterCommitsOnceAndNotifiesOnce) {
  int notified = 0;
  {
    TMfsFileWriter w(&rig.client(), 14);
    w.SetOnChunkDone([&](TMfsFileWriter* sender) {
      EXPECT_EQ(&w, sender);
      ++notified;
    });
    ASSERT_EQ(0, WriteAll(w, Pattern(10, 14), 10));
    ASSERT_EQ(0, w.Finish());
  }
  EXPECT_EQ(1, notified);
  EXPECT_EQ(1u, rig.files.Commits().size());
}

TEST_F(FileWriterTest, UnusedWriterSendsNothingAndNotifiesOnce) {
  int notified = 0;
  {
    TMfsFileWriter w(&rig.client(), 15);
    w.SetOnChunkDone([&](TMfsFileWriter*) { ++notified; });
  }
  EXPECT_EQ(1, notified);
  EXPECT_TRUE(rig.session.requests().empty());
}

TEST_F(FileWriterTest, MasterRefusalsComeBackAsTheirStatus) {
  TMfsFileWriter w(&rig.client(), 16);
  rig.files.FailNext(CLTOMA_FUSE_WRITE_CHUNK, 21);
  uint32_t saved = 7;
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(21, w.Write(b, 4, saved));
  EXPECT_EQ(0u, saved);
  EXPECT_EQ(0u, w.Position());
}

// The chunk's answer lands in locals first: a refused reopen (after the idle commit) keeps the
// length the writer holds.
TEST_F(FileWriterTest, RefusedReopenKeepsTheLengthHeld) {
  TMfsFileWriter w(&rig.client(), 19);
  const CsBytes data = Pattern(100, 19);
  uint32_t saved = 0;
  ASSERT_EQ(0, w.Write(data.data(), 100, saved));
  ASSERT_EQ(100u, w.FileSize());
  ManualClock::Advance(2001);  // the next write commits the chunk and opens it again
  rig.files.FailNext(CLTOMA_FUSE_WRITE_CHUNK, 21);
  EXPECT_EQ(21, w.Write(data.data(), 100, saved));
  EXPECT_EQ(0u, saved);
  EXPECT_EQ(100u, w.FileSize());
  EXPECT_EQ(100u, w.Position());
}

TEST_F(FileWriterTest, NoServerListedFailsWithoutAnOpenChunk) {
  rig.files.SetServers({});
  {
    TMfsFileWriter w(&rig.client(), 17);
    uint32_t saved = 7;
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(-1, w.Write(b, 4, saved));
    EXPECT_EQ(0u, saved);
  }
  EXPECT_TRUE(rig.files.Commits().empty());
}

TEST_F(FileWriterTest, RefusedServerFailsAndTheChunkIsStillEnded) {
  rig.files.SetServers({{0x7F000001u, FakeChunkServer::UnusedPort()}, rig.cs.host()});
  {
    TMfsFileWriter w(&rig.client(), 18);
    uint32_t saved = 7;
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(-1, w.Write(b, 4, saved));
    EXPECT_EQ(0u, saved);
  }
  ASSERT_EQ(1u, rig.files.Commits().size());
  EXPECT_EQ(0u, rig.files.Commits()[0].length);
  EXPECT_EQ(0, rig.cs.connections());
}

TEST_F(FileWriterTest, WriteNamesTheOtherServersAsTheChain) {
  const host_rec second{0x7F000001u, 1}, third{0x7F000001u, 2};
  rig.files.SetServers({rig.cs.host(), second, third});
  TMfsFileWriter w(&rig.client(), 19);
  ASSERT_EQ(0, WriteAll(w, Pattern(10, 19), 10));
  const auto chains = rig.cs.chains();
  ASSERT_EQ(1u, chains.size());
  ASSERT_EQ(2u, chains[0].size());
  EXPECT_EQ(1, chains[0][0].port);
  EXPECT_EQ(2, chains[0][1].port);
}

// A chunk-server fault on the fourth status (write open, pieces 1 and 2 pass): the failed
// piece is not counted, the connection is dropped, and going on from the position reached
// completes the file with the right image and lengths.
TEST_F(FileWriterTest, FailedPieceIsNotCountedAndTheWriteCanGoOn) {
  struct Case {
    CsFault fault;
    int32_t result;
  } cases[] = {
      {CsFault::kBadStatus, -1},       {CsFault::kWrongWriteId, -1}, {CsFault::kWrongStatusChunkId, -1},
      {CsFault::kCloseMidMessage, -1}, {CsFault::kStall, -1},        {CsFault::kNopBeforeStatus, 0},
  };
  uint32_t inode = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.fault));
    ++inode;
    rig.cs.ClearRecords();
    rig.files.ClearRecords();
    const CsBytes src = Pattern(5 * 65536, inode);
    TMfsFileWriter w(&rig.client(), inode);
    rig.cs.SetFault(c.fault, 3);
    uint32_t saved = 0;
    {
      // The stalled status is waited out within the same call that reads the two before it.
      CsIoTimeout timeout(c.fault == CsFault::kStall ? kSilentPeerMixedMs : kPatientMs);
      EXPECT_EQ(c.result, w.Write(src.data(), uint32_t(src.size()), saved));
    }
    rig.cs.ClearFault();
    if (c.result != 0) {
      EXPECT_EQ(2u * 65536, saved);
      EXPECT_EQ(2u * 65536, w.Position());
      ASSERT_FALSE(rig.cs.writePieces().empty());
      EXPECT_TRUE(rig.cs.waitForClosed(rig.cs.writePieces().back().conn, kPatientMs));
      CsBytes rest(src.begin() + saved, src.end());
      ASSERT_EQ(0, WriteAll(w, rest, 65536));
    }
    ASSERT_EQ(0, w.Finish());
    EXPECT_TRUE(rig.Image(inode, 0, src.size()) == src);
    EXPECT_EQ(src.size(), rig.files.Length(inode));
    ExpectWriteIdsCountFromOne(rig.cs.messages());
  }
}

// A server that stops answering: the writer sends no more than its window of pieces ahead
// of the statuses, and none of them counts as written.
TEST_F(FileWriterTest, AtMostTheWindowOfPiecesAwaitsStatuses) {
  const CsBytes src = Pattern(40 * 65536, 21);
  TMfsFileWriter w(&rig.client(), 21);
  rig.cs.SetFault(CsFault::kStall, 1);  // the first WRITE_DATA and everything after it
  uint32_t saved = 7;
  {
    // The same call opens the chunk, which the server still answers.
    CsIoTimeout timeout(kSilentPeerMixedMs);
    EXPECT_EQ(-1, w.Write(src.data(), uint32_t(src.size()), saved));
  }
  EXPECT_EQ(0u, saved);
  EXPECT_EQ(0u, w.Position());
  ASSERT_TRUE(rig.cs.waitForClosed(0, kPatientMs));
  EXPECT_EQ(size_t(TMfsFileWriter::kWindow), rig.cs.writePieces().size());
}

}  // namespace
}  // namespace mfs::test

namespace mfs::test {
namespace {

struct RetryCase {
  const char* what;
  CsFault fault;          // hits event `at` of the chunk server (kNone: none)
  int at;
  uint32_t refusedType;   // a master request refused once (0: none)
  uint8_t status;
  int lostReads;          // READ_CHUNK answers without a server after a commit
};

// 20 blocks from 10 blocks before the chunk boundary, written through a writer that has the
// source, in pieces of three blocks.
class FileWriterRetryTest : public FileWriterTest {
 protected:
  static constexpr uint64_t kStart = kChunkSize - 10 * 65536;
  int32_t WriteWithSource(uint32_t inode, const CsBytes& src, bool withSource, int32_t& finish) {
    TMfsFileWriter w(&rig.client(), inode);
    if (withSource) {
      w.SetSource([&](uint64_t pos, uint8_t* buf, uint32_t size) {
        if (pos < kStart || pos - kStart + size > src.size()) return false;
        std::memcpy(buf, src.data() + (pos - kStart), size);
        return true;
      });
    }
    w.Seek(kStart);
    const int32_t r = WriteAll(w, src, 3 * 65536);
    finish = r == 0 ? w.Finish() : r;
    return r;
  }
  size_t WriteAsks(uint32_t inode) {
    size_t n = 0;
    for (const auto& l : rig.files.Locations()) n += l.type == CLTOMA_FUSE_WRITE_CHUNK && l.inode == inode;
    return n;
  }
};

// With a source, a chunk whose write fails (server fault, the master refusing once, no server
// named after the commit) is asked for again and written again: every byte ends right.
TEST_F(FileWriterRetryTest, AFailedChunkIsWrittenAgainFromTheSource) {
  const RetryCase cases[] = {
      {"bad status in chunk 1", CsFault::kBadStatus, 14, 0, 0, 0},
      {"reset in chunk 0", CsFault::kCloseMidMessage, 6, 0, 0, 0},
      {"stall in chunk 1", CsFault::kStall, 15, 0, 0, 0},
      {"write chunk refused", CsFault::kNone, 0, CLTOMA_FUSE_WRITE_CHUNK, 21, 0},
      {"commit refused", CsFault::kNone, 0, CLTOMA_FUSE_WRITE_CHUNK_END, 14, 0},
      {"chunk 0 lost after its commit", CsFault::kNone, 0, 0, 0, 1},
  };
  uint32_t inode = 700;
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.what);
    ++inode;
    rig.files.ClearRecords();
    rig.cs.SetFault(c.fault, c.at);
    if (c.refusedType) rig.files.FailNext(c.refusedType, c.status);
    rig.files.ListNoServerOnNextReads(c.lostReads);
    CsIoTimeout timeout(c.fault == CsFault::kStall ? kSilentPeerMixedMs : kPatientMs);
    const CsBytes src = Pattern(20 * 65536, inode);
    int32_t finish = -100;
    EXPECT_EQ(0, WriteWithSource(inode, src, true, finish));
    EXPECT_EQ(0, finish);
    rig.cs.ClearFault();
    EXPECT_TRUE(rig.Image(inode, kStart, src.size()) == src);
    EXPECT_EQ(kStart + src.size(), rig.files.Length(inode));
    // Two chunks, one of them twice (a refused ask is not recorded).
    EXPECT_EQ(3u, WriteAsks(inode) + (c.refusedType == CLTOMA_FUSE_WRITE_CHUNK));
  }
}

// A server that fails every time: the write fails after the rule's tries of that chunk; and
// without a source the first failure is the result.
TEST_F(FileWriterRetryTest, AServerFailingEveryTimeFailsWithinTheTries) {
  uint32_t inode = 720;
  for (bool withSource : {true, false}) {
    SCOPED_TRACE(withSource);
    ++inode;
    rig.files.ClearRecords();
    rig.cs.SetFault(CsFault::kBadStatus, 14, true);
    const CsBytes src = Pattern(20 * 65536, inode);
    int32_t finish = 0;
    EXPECT_EQ(-1, WriteWithSource(inode, src, withSource, finish));
    rig.cs.ClearFault();
    EXPECT_EQ(withSource ? 1 + FaultWaitPolicy().maxTries : 2u, WriteAsks(inode));
    // Ended tries claim nothing beyond the data of the chunk before (without a source the
    // writer's own commit keeps the acknowledged pieces, which are contiguous).
    if (withSource) {
      EXPECT_LE(rig.files.Length(inode), kChunkSize);
    }
  }
}

}  // namespace
}  // namespace mfs::test
