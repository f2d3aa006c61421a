// Chunk-server connections kept by the session between files and chunks: one connection
// serves reads and writes of several files in turn (writes ended with WRITE_FINISH), one
// closed by its server while idle is replaced, one that failed is never used again, writes
// never take one that may have gone stale, the write open goes out with the first data and
// a refused open fails cleanly, and the kept ones go when idle or when the session
// registers again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/mfs_const.h"
#include "data/chunkserver_io.h"
#include "data/mfs_file_reader.h"
#include "data/mfs_file_writer.h"
#include "data/mfs_stream_download.h"
#include "data/mfs_stream_upload.h"
#include "fake_chunkserver.h"
#include "fake_file_master.h"
#include "file_data_rig.h"
#include "session/mfs_fuse_msgs.h"

namespace mfs::test {
namespace {

constexpr uint64_t kChunk = MFSCHUNKSIZE;

bool Download(TMfsClient& c, uint32_t inode, const CsBytes& want) {
  CsBytes got;
  TMfsDownloadOptions o;
  o.streams = 1;
  const TMfsDownloadResult r = MfsStreamDownload(c, inode, want.size(), [&](const uint8_t* b, uint32_t n) {
    got.insert(got.end(), b, b + n);
    return true;
  }, o);
  return r.end == TMfsDownloadEnd::kDone && got == want;
}

bool ReadThroughReader(TMfsClient& c, uint32_t inode, const CsBytes& want) {
  TMfsFileReader r(&c, inode);
  CsBytes got(want.size());
  uint32_t n = 0;
  return r.Read(got.data(), uint32_t(got.size()), n) == 0 && got == want;
}

TMfsUploadResult Upload(TMfsClient& c, uint32_t inode, const CsBytes& src) {
  TMfsUploadOptions o;
  o.streams = 1;
  return MfsStreamUpload(c, inode, src.size(), [&](uint32_t, uint64_t pos, uint8_t* buf, uint32_t n) {
    std::memcpy(buf, src.data() + pos, n);
    return true;
  }, [](uint64_t) { return false; }, o);
}

int32_t WriteThroughWriter(TMfsClient& c, uint32_t inode, const CsBytes& src) {
  TMfsFileWriter w(&c, inode);
  uint32_t saved = 0;
  const int32_t r = w.Write(src.data(), uint32_t(src.size()), saved);
  return r != 0 ? r : w.Finish();
}

size_t CountOf(const FakeChunkServer& cs, uint32_t type) {
  size_t n = 0;
  for (const CsMsg& m : cs.messages()) n += m.type == type;
  return n;
}

size_t WriteChunkAsks(const FakeFileMaster& files) {
  size_t n = 0;
  for (const auto& l : files.Locations()) n += l.type == CLTOMA_FUSE_WRITE_CHUNK;
  return n;
}

class KeptConnectionTest : public FileDataTest {};

TEST_F(KeptConnectionTest, OneConnectionServesSeveralFilesAndChunksBothWays) {
  const CsBytes small = Pattern(4096, 1);
  const CsBytes crossing = Pattern(kChunk + 4096, 2);  // two chunks on the same server
  rig.Seed(101, 0, small);
  rig.Seed(102, 0, crossing);
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(ReadThroughReader(rig.client(), 101, small));
    EXPECT_TRUE(ReadThroughReader(rig.client(), 102, crossing));
    EXPECT_TRUE(Download(rig.client(), 101, small));
    EXPECT_TRUE(Download(rig.client(), 102, crossing));
  }
  EXPECT_EQ(1, rig.cs.connections());

  const uint32_t written[] = {201, 202, 203};
  ASSERT_EQ(TMfsUploadEnd::kDone, Upload(rig.client(), written[0], small).end);
  ASSERT_EQ(TMfsUploadEnd::kDone, Upload(rig.client(), written[1], crossing).end);
  ASSERT_EQ(0, WriteThroughWriter(rig.client(), written[2], crossing));
  EXPECT_TRUE(Download(rig.client(), written[1], crossing));  // reads after writes, too
  EXPECT_EQ(1, rig.cs.connections());
  EXPECT_TRUE(rig.Image(written[0], 0, small.size()) == small);
  EXPECT_TRUE(rig.Image(written[1], 0, crossing.size()) == crossing);
  EXPECT_TRUE(rig.Image(written[2], 0, crossing.size()) == crossing);
  // Every chunk's write was ended on the server before the next open.
  EXPECT_EQ(5u, CountOf(rig.cs, cs::CLTOCS_WRITE));
  EXPECT_TRUE(rig.cs.waitForMessages(cs::CLTOCS_WRITE_FINISH, 5, kPatientMs));
  ExpectWriteIdsCountFromOne(rig.cs.messages());
  EXPECT_EQ(1u, rig.client().ChunkServerPool().Kept());
}

// The server closed the kept connection while it lay idle: a read finds out, and tries once
// on a fresh connection to the same server (the next listed server is not asked). A write
// never takes a connection idle that long in the first place.
TEST_F(KeptConnectionTest, IdleConnectionClosedByTheServerIsReplaced) {
  FakeChunkServer other(rig.cs.sharedStore());
  ASSERT_TRUE(other.ok());
  rig.files.SetServers({rig.cs.host(), other.host()});
  const CsBytes a = Pattern(4096, 3), b = Pattern(5000, 4);
  rig.Seed(101, 0, a);
  rig.Seed(102, 0, b);
  ASSERT_TRUE(Download(rig.client(), 101, a));
  ASSERT_TRUE(rig.cs.waitForIdle(1, kPatientMs));
  ASSERT_EQ(1, rig.cs.CloseIdleConnections());
  ManualClock::Advance(cs::kStaleAfterMs + 100);  // still kept by the session
  ASSERT_EQ(1u, rig.client().ChunkServerPool().Kept());
  EXPECT_TRUE(Download(rig.client(), 102, b));
  EXPECT_EQ(2, rig.cs.connections());
  EXPECT_TRUE(other.reads().empty());

  ASSERT_TRUE(rig.cs.waitForIdle(1, kPatientMs));
  ASSERT_EQ(1, rig.cs.CloseIdleConnections());
  ManualClock::Advance(cs::kStaleAfterMs + 100);
  rig.files.SetServers({rig.cs.host()});
  rig.files.ClearRecords();
  ASSERT_EQ(TMfsUploadEnd::kDone, Upload(rig.client(), 201, a).end);
  EXPECT_EQ(3, rig.cs.connections());
  EXPECT_EQ(1u, WriteChunkAsks(rig.files));  // no failed try
  EXPECT_TRUE(rig.Image(201, 0, a.size()) == a);
}

// A kept connection that fails is closed, and never tried again or kept: a read goes on at
// the next listed server, a write tries again on a new connection.
TEST_F(KeptConnectionTest, AFailedKeptConnectionIsNeverUsedAgain) {
  FakeChunkServer other(rig.cs.sharedStore());
  ASSERT_TRUE(other.ok());
  rig.files.SetServers({rig.cs.host(), other.host()});
  const CsBytes a = Pattern(4096, 5), b = Pattern(6000, 6), c = Pattern(7000, 7);
  rig.Seed(101, 0, a);
  rig.Seed(102, 0, b);
  rig.Seed(103, 0, c);
  ASSERT_TRUE(Download(rig.client(), 101, a));
  rig.cs.SetFault(CsFault::kFlipBit);
  EXPECT_TRUE(Download(rig.client(), 102, b));
  EXPECT_TRUE(rig.cs.waitForClosed(0, kPatientMs));
  EXPECT_EQ(2u, rig.cs.reads().size());  // the failed read was not made again on it
  EXPECT_EQ(1u, other.reads().size());
  EXPECT_TRUE(Download(rig.client(), 103, c));
  EXPECT_EQ(2, rig.cs.connections());

  rig.files.SetServers({rig.cs.host()});
  rig.cs.SetFault(CsFault::kBadStatus, 1);  // the second status: the first piece's
  ASSERT_EQ(TMfsUploadEnd::kDone, Upload(rig.client(), 201, a).end);
  EXPECT_TRUE(rig.cs.waitForClosed(1, kPatientMs));
  EXPECT_EQ(3, rig.cs.connections());
  EXPECT_TRUE(rig.Image(201, 0, a.size()) == a);
  ExpectWriteIdsCountFromOne(rig.cs.messages());
}

// The first data goes out before the open's status has come (a server that answers the
// open only after it has seen data would otherwise hold the write until its time-out).
// A refused open fails that try cleanly: its connection is closed, the chunk asked for
// again and written whole on a new one; refused every time, the write fails with nothing
// acknowledged and every chunk asked for ended again.
TEST_F(KeptConnectionTest, WriteOpenGoesWithTheFirstDataAndARefusedOpenFailsCleanly) {
  CsIoTimeout shortWait(kSilentPeerMixedMs);
  const CsBytes src = Pattern(4096, 8);
  rig.cs.SetHoldOpenStatus(true);
  ASSERT_EQ(TMfsUploadEnd::kDone, Upload(rig.client(), 201, src).end);
  ASSERT_EQ(0, WriteThroughWriter(rig.client(), 202, src));
  EXPECT_TRUE(rig.Image(201, 0, src.size()) == src);
  EXPECT_TRUE(rig.Image(202, 0, src.size()) == src);
  rig.cs.SetHoldOpenStatus(false);

  rig.cs.SetFault(CsFault::kBadStatus, 0);  // the next open's status
  rig.files.ClearRecords();
  const int before = rig.cs.connections();
  ASSERT_EQ(TMfsUploadEnd::kDone, Upload(rig.client(), 203, src).end);
  EXPECT_EQ(before + 1, rig.cs.connections());
  EXPECT_TRUE(rig.cs.waitForClosed(0, kPatientMs));
  EXPECT_EQ(2u, WriteChunkAsks(rig.files));
  EXPECT_EQ(2u, rig.files.Commits().size());
  EXPECT_TRUE(rig.Image(203, 0, src.size()) == src);

  ChunkRetries twice(2);
  rig.cs.SetFault(CsFault::kBadStatus, 0, true);
  rig.files.ClearRecords();
  const TMfsUploadResult r = Upload(rig.client(), 204, src);
  EXPECT_EQ(TMfsUploadEnd::kWriteFailed, r.end);
  EXPECT_EQ(0u, r.acked);
  EXPECT_EQ(2u, WriteChunkAsks(rig.files));
  EXPECT_EQ(2u, rig.files.Commits().size());
  for (const auto& commit : rig.files.Commits()) EXPECT_EQ(0u, commit.length);
}

// Kept connections go once idle longer than the session keeps them (the keep-alive looks),
// and all of them when the session registers again.
TEST_F(KeptConnectionTest, KeptConnectionsCloseWhenIdleAndOnANewRegistration) {
  const CsBytes a = Pattern(4096, 9);
  rig.Seed(101, 0, a);
  ASSERT_TRUE(Download(rig.client(), 101, a));
  ASSERT_EQ(1u, rig.client().ChunkServerPool().Kept());
  ManualClock::Advance(kChunkServerKeepMs);
  rig.client().NopIfIdle(0xFFFFFFFFu);
  EXPECT_EQ(1u, rig.client().ChunkServerPool().Kept());  // not longer than the keep time
  ManualClock::Advance(1);
  rig.client().NopIfIdle(0xFFFFFFFFu);
  EXPECT_EQ(0u, rig.client().ChunkServerPool().Kept());
  EXPECT_TRUE(rig.cs.waitForClosed(0, kPatientMs));

  ASSERT_TRUE(Download(rig.client(), 101, a));
  ASSERT_EQ(1u, rig.client().ChunkServerPool().Kept());
  rig.client().SetConnected(false);
  ASSERT_EQ(0, rig.client().Connect());
  EXPECT_EQ(0u, rig.client().ChunkServerPool().Kept());
  EXPECT_TRUE(rig.cs.waitForClosed(1, kPatientMs));
}

}  // namespace
}  // namespace mfs::test
