// TMfsFileReader against a fake master and fake chunk servers: byte-exact reads across
// block and chunk boundaries, holes, one location and one connection per chunk, failover
// to the next server at the same offset, the idle rule, and connections the server closed
// while they were idle.
#include <gtest/gtest.h>

#include "base/mfs_const.h"
#include "data/mfs_file_reader.h"
#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "file_data_rig.h"
#include "session/mfs_fuse_msgs.h"

namespace mfs::test {
namespace {

constexpr uint64_t kChunkSize = MFSCHUNKSIZE;

// Reads size bytes in caller pieces; returns the first non-zero result.
int32_t ReadAll(TMfsFileReader& r, CsBytes& out, size_t size, uint32_t piece) {
  out.assign(size, 0xEE);
  size_t done = 0;
  while (done < size) {
    const uint32_t n = uint32_t(std::min<size_t>(piece, size - done));
    uint32_t got = 0;
    int32_t res = r.Read(out.data() + done, n, got);
    done += got;
    if (res != 0) return res;
    if (got != n) return -100;
  }
  return 0;
}

size_t LocationsOf(const FakeFileMaster& f, uint32_t type) {
  size_t n = 0;
  for (const auto& l : f.Locations()) n += l.type == type;
  return n;
}

class FileReaderTest : public FileDataTest {};

TEST_F(FileReaderTest, ReadsEqualTheStoredDataWithOneLocationAndConnectionPerChunk) {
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
      {kChunkSize - 100, 300, 128},  // across the chunk boundary
      {kChunkSize - 65546, 200000, 262144},
  };
  uint32_t inode = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " size " << c.size << " piece " << c.piece);
    ++inode;
    const CsBytes src = Pattern(c.size, inode);
    rig.Seed(inode, c.start, src);
    rig.files.ClearRecords();
    rig.client().ChunkServerPool().CloseAll();  // none kept from the case before
    const int connsBefore = rig.cs.connections();
    CsBytes got;
    {
      TMfsFileReader r(&rig.client(), inode);
      r.Seek(c.start);
      ASSERT_EQ(0, ReadAll(r, got, c.size, c.piece));
      EXPECT_EQ(c.start + c.size, r.Position());
    }
    EXPECT_TRUE(got == src);
    const size_t chunks = size_t(((c.start + c.size - 1) >> 26) - (c.start >> 26) + 1);
    EXPECT_EQ(chunks, LocationsOf(rig.files, CLTOMA_FUSE_READ_CHUNK));
    // Both chunks of a crossing read live on the same server: the socket is kept.
    EXPECT_EQ(1, rig.cs.connections() - connsBefore);
  }
}

// A reader told the file's length fails once the master gives another with a location (the
// file was truncated or grew under it); one not told reads on, as before.
TEST_F(FileReaderTest, AnotherLengthFailsAReaderThatExpectsOne) {
  const CsBytes src = Pattern(kChunkSize + 1000, 17);
  struct Case {
    const char* what;
    bool expect;
    uint64_t newLength;
    int32_t result;
  } cases[] = {
      {"truncated", true, 100, MFS_FILE_CHANGED},
      {"grown", true, kChunkSize + 2000, MFS_FILE_CHANGED},
      {"unchanged", true, kChunkSize + 1000, 0},
      {"truncated, no length expected", false, 100, 0},
  };
  uint32_t inode = 170;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++inode;
    rig.Seed(inode, 0, src);
    TMfsFileReader r(&rig.client(), inode);
    if (c.expect) r.ExpectLength(src.size());
    CsBytes got;
    ASSERT_EQ(0, ReadAll(r, got, 1000, 1000));
    rig.files.SetLength(inode, c.newLength);
    r.Seek(kChunkSize - 10);  // across into the second chunk, whose location is asked for
    EXPECT_EQ(c.result, ReadAll(r, got, 100, 100));
  }
}

// The file truncated and written again with the same length while it is read: the chunk
// read before has another id when it is located again, and a reader that shares the ids of
// the chunks seen fails there (what it read before is not the file any more); one that does
// not reads on. The same id again reads on.
TEST_F(FileReaderTest, AChunkReplacedMeanwhileFailsAReaderThatKeepsItsIds) {
  const CsBytes src = Pattern(3 * 65536, 19);
  struct Case {
    const char* what;
    bool ids;
    bool replaced;
    int32_t result;
  } cases[] = {
      {"replaced", true, true, MFS_FILE_CHANGED},
      {"located again, same chunk", true, false, 0},
      {"replaced, no ids kept", false, true, 0},
  };
  uint32_t inode = 190;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++inode;
    rig.Seed(inode, 0, src);
    TChunkIdentities ids;
    TMfsFileReader r(&rig.client(), inode);
    r.ExpectLength(src.size());
    if (c.ids) r.ExpectSameChunks(&ids);
    CsBytes got;
    ASSERT_EQ(0, ReadAll(r, got, 65536, 65536));
    if (c.replaced) {
      const uint64_t fresh = 0x7700000u + inode;
      rig.files.SetChunk(inode, 0, fresh, 7);
      rig.cs.store().Put(fresh, 0, Pattern(src.size(), 20));
    }
    ManualClock::Advance(2001);  // idle: the location is asked again
    EXPECT_EQ(c.result, ReadAll(r, got, 65536, 65536));
  }
}

TEST_F(FileReaderTest, ZeroBytesContactNobody) {
  TMfsFileReader r(&rig.client(), 5);
  uint32_t got = 9;
  uint8_t b = 0;
  EXPECT_EQ(0, r.Read(&b, 0, got));
  EXPECT_EQ(0u, got);
  EXPECT_TRUE(rig.session.requests().empty());
}

TEST_F(FileReaderTest, HolesReadAsZerosWithoutAChunkServer) {
  // Data in the first and third chunk only; the second is a hole.
  const CsBytes a = Pattern(100, 1), b = Pattern(100, 2);
  rig.Seed(6, kChunkSize - 100, a);
  rig.Seed(6, 2 * kChunkSize, b);
  for (bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "servers listed for the hole" : "no servers for the hole");
    rig.files.SetListServersForHoles(listed);
    rig.cs.ClearRecords();
    TMfsFileReader r(&rig.client(), 6);
    r.Seek(kChunkSize - 100);
    CsBytes got;
    ASSERT_EQ(0, ReadAll(r, got, 200, 200));
    CsBytes want = a;
    want.resize(200, 0);
    EXPECT_TRUE(got == want);
    r.Seek(2 * kChunkSize - 50);
    ASSERT_EQ(0, ReadAll(r, got, 150, 150));
    want.assign(50, 0);
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_TRUE(got == want);
    for (const CsRead& rd : rig.cs.reads()) EXPECT_NE(0u, rd.chunkId);
    EXPECT_EQ(2u, rig.cs.reads().size());
  }
}

TEST_F(FileReaderTest, FailedServerIsLeftForTheNextAtTheSameOffset) {
  FakeChunkServer bad(rig.cs.sharedStore());
  const uint16_t unused = FakeChunkServer::UnusedPort();
  const CsBytes src = Pattern(300000, 7);
  rig.Seed(7, 0, src);
  struct Case {
    const char* name;
    CsFault fault;
    int at;  // second piece of the first answer, or the first request
    bool refused;
  } cases[] = {
      {"flipped bit", CsFault::kFlipBit, 1, false},
      {"wrong block", CsFault::kWrongBlock, 1, false},
      {"wrong size", CsFault::kWrongSize, 1, false},
      {"early status", CsFault::kEarlyStatus, 1, false},
      {"cut message", CsFault::kCloseMidMessage, 1, false},
      {"stalled", CsFault::kStall, 0, false},
      {"refused connection", CsFault::kNone, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bad.ClearRecords();
    rig.cs.ClearRecords();
    bad.SetFault(c.fault, c.at, true);
    // The stalled server is waited out within the same read that the next server answers.
    CsIoTimeout timeout(c.fault == CsFault::kStall ? kSilentPeerMixedMs : kPatientMs);
    const host_rec first = c.refused ? host_rec{0x7F000001u, unused} : bad.host();
    rig.files.SetServers({first, rig.cs.host()});
    TMfsFileReader r(&rig.client(), 7);
    r.Seek(1000);
    CsBytes got;
    ASSERT_EQ(0, ReadAll(r, got, 200000, 200000));
    EXPECT_TRUE(got == CsBytes(src.begin() + 1000, src.begin() + 201000));
    ASSERT_EQ(1u, rig.cs.reads().size());
    EXPECT_EQ(1000u, rig.cs.reads()[0].offset);  // the whole piece again, from its start
    if (!c.refused) {
      EXPECT_EQ(1u, bad.reads().size());
      // The half-read answer is never reused: the failed connection is closed.
      EXPECT_TRUE(bad.waitForClosed(bad.reads()[0].conn, kPatientMs));
    }
    // The next read in the chunk goes straight to the server that served.
    ASSERT_EQ(0, ReadAll(r, got, 1000, 1000));
    EXPECT_TRUE(got == CsBytes(src.begin() + 201000, src.begin() + 202000));
    EXPECT_EQ(2u, rig.cs.reads().size());
    EXPECT_EQ(c.refused ? 0u : 1u, bad.reads().size());
  }
  bad.ClearFault();
}

// A read that failed in the middle of an answer leaves the rest of it on the connection: the
// next chunk on the same server, asked for at once, must go over a new connection.
TEST_F(FileReaderTest, FailedAnswerIsNeverReadOnTheNextChunksRequest) {
  const CsBytes first = Pattern(200000, 21), second = Pattern(1000, 22);
  rig.Seed(21, 0, first);
  rig.Seed(21, kChunkSize, second);
  rig.files.SetServers({rig.cs.host()});
  TMfsFileReader r(&rig.client(), 21);
  rig.cs.SetFault(CsFault::kFlipBit, 1);  // the second piece of the first answer
  CsBytes got;
  EXPECT_EQ(-1, ReadAll(r, got, 200000, 200000));
  r.Seek(kChunkSize);
  ASSERT_EQ(0, ReadAll(r, got, 1000, 1000));
  EXPECT_TRUE(got == second);
  EXPECT_EQ(2, rig.cs.connections());
}

TEST_F(FileReaderTest, AllServersFailedFailsAtOnceUntilIdleTimePasses) {
  FakeChunkServer bad(rig.cs.sharedStore());
  bad.SetFault(CsFault::kFlipBit, 0, true);
  rig.Seed(8, 0, Pattern(1000, 8));
  rig.files.SetServers({bad.host(), {0x7F000001u, FakeChunkServer::UnusedPort()}});
  TMfsFileReader r(&rig.client(), 8);
  uint8_t buf[100];
  uint32_t got = 9;
  EXPECT_EQ(-1, r.Read(buf, 100, got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(0u, r.Position());
  EXPECT_EQ(1u, bad.reads().size());
  EXPECT_EQ(-1, r.Read(buf, 100, got));  // no location asked, no server tried
  EXPECT_EQ(1u, bad.reads().size());
  EXPECT_EQ(1u, LocationsOf(rig.files, CLTOMA_FUSE_READ_CHUNK));
  ManualClock::Advance(2001);
  bad.ClearFault();
  EXPECT_EQ(0, r.Read(buf, 100, got));
  EXPECT_EQ(100u, got);
  EXPECT_EQ(2u, LocationsOf(rig.files, CLTOMA_FUSE_READ_CHUNK));
  EXPECT_EQ(2u, bad.reads().size());
}

TEST_F(FileReaderTest, IdleTimeClosesTheSocketAndForgetsTheLocation) {
  const CsBytes src = Pattern(400, 9);
  rig.Seed(9, 0, src);
  TMfsFileReader r(&rig.client(), 9);
  CsBytes got;
  ASSERT_EQ(0, ReadAll(r, got, 100, 100));
  ManualClock::Advance(2000);
  ASSERT_EQ(0, ReadAll(r, got, 100, 100));
  EXPECT_EQ(1, rig.cs.connections());
  EXPECT_EQ(1u, LocationsOf(rig.files, CLTOMA_FUSE_READ_CHUNK));
  ManualClock::Advance(2001);
  ASSERT_EQ(0, ReadAll(r, got, 100, 100));
  EXPECT_TRUE(got == CsBytes(src.begin() + 200, src.begin() + 300));
  EXPECT_EQ(2, rig.cs.connections());
  EXPECT_TRUE(rig.cs.waitForClosed(0, kPatientMs));
  EXPECT_EQ(2u, LocationsOf(rig.files, CLTOMA_FUSE_READ_CHUNK));
}

// A chunk server closes a connection that has had no request for a while. The next read
// after such a pause fails on the kept connection and is tried once on a fresh one to the
// same server: that server stays in use, the next listed is not asked. Without a pause the
// same close is a failure of the server, and the next one serves.
TEST_F(FileReaderTest, ConnectionClosedWhileIdleIsReplacedByAFreshOne) {
  FakeChunkServer other(rig.cs.sharedStore());
  ASSERT_TRUE(other.ok());
  const CsBytes src = Pattern(3000, 12);
  rig.Seed(12, 0, src);
  rig.files.SetServers({rig.cs.host(), other.host()});
  TMfsFileReader r(&rig.client(), 12);
  CsBytes got;
  ASSERT_EQ(0, ReadAll(r, got, 1000, 1000));
  ASSERT_TRUE(rig.cs.waitForIdle(1, kPatientMs));
  ASSERT_EQ(1, rig.cs.CloseIdleConnections());
  ManualClock::Advance(1500);  // idle, yet within the time the location is kept
  ASSERT_EQ(0, ReadAll(r, got, 1000, 1000));
  EXPECT_TRUE(got == CsBytes(src.begin() + 1000, src.begin() + 2000));
  EXPECT_EQ(2, rig.cs.connections());
  EXPECT_TRUE(other.reads().empty());
  EXPECT_EQ(rig.cs.port(), r.ServerInUse().port);

  ASSERT_TRUE(rig.cs.waitForIdle(1, kPatientMs));
  ASSERT_EQ(1, rig.cs.CloseIdleConnections());
  ASSERT_EQ(0, ReadAll(r, got, 1000, 1000));  // no pause: the server failed
  EXPECT_TRUE(got == CsBytes(src.begin() + 2000, src.end()));
  EXPECT_EQ(2, rig.cs.connections());
  EXPECT_EQ(1u, other.reads().size());
}

TEST_F(FileReaderTest, LocationFailuresComeBackWithReadedSoFar) {
  const CsBytes src = Pattern(200, 10);
  rig.Seed(10, kChunkSize - 100, src);
  TMfsFileReader r(&rig.client(), 10);
  r.Seek(kChunkSize - 100);
  uint8_t buf[200];
  uint32_t got = 0;
  ASSERT_EQ(0, r.Read(buf, 50, got));
  rig.files.FailNext(CLTOMA_FUSE_READ_CHUNK, 8);
  EXPECT_EQ(8, r.Read(buf, 150, got));  // the rest of chunk 0 came, chunk 1's location did not
  EXPECT_EQ(50u, got);
  EXPECT_EQ(kChunkSize, r.Position());
  EXPECT_EQ(0, r.Read(buf, 100, got));  // asked again
  EXPECT_TRUE(CsBytes(buf, buf + 100) == CsBytes(src.begin() + 100, src.end()));
}

TEST_F(FileReaderTest, StoredChunkWithoutServersFails) {
  rig.Seed(11, 0, Pattern(10, 11));
  rig.files.SetServers({});
  TMfsFileReader r(&rig.client(), 11);
  uint8_t buf[10];
  uint32_t got = 9;
  EXPECT_EQ(-1, r.Read(buf, 10, got));
  EXPECT_EQ(0u, got);
}

}  // namespace
}  // namespace mfs::test
