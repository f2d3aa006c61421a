// WriteBlockInit / WriteBlockData / WriteBlockReadStatus against the fake chunk server: the
// messages on the wire, CRCs the server accepts, and the statuses that must fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/crc32.h"
#include "base/mfs_const.h"
#include "base/wire.h"
#include "data/chunkserver_io.h"
#include "fake_chunkserver.h"
#include "file_data_rig.h"
#include "platform/platform.h"

namespace mfs::test {
namespace {

// Chosen so every byte differs: the expected bodies below show it sent most significant byte
// first.
constexpr uint64_t kChunk = 0x1122334455667788ull;

// Builds a raw write status: type and length (8 bytes), then chunk id, write id and status (13
// bytes). The length is the caller's, so a wrong size can be sent.
CsBytes WriteStatusMsg(uint32_t type, uint32_t length, uint64_t chunkId, uint32_t writeId, uint8_t status) {
  CsBytes b(21);
  PutU32(b.data(), type);
  PutU32(b.data() + 4, length);
  PutU64(b.data() + 8, chunkId);
  PutU32(b.data() + 16, writeId);
  b[20] = status;
  return b;
}

class BlockWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cs.ok());
    ASSERT_TRUE(conn.ok());
  }
  struct Hosts {
    THostList l = {};
  };
  // Fills the zeroed list in order; the entries past those given stay zero.
  static Hosts List(std::initializer_list<host_rec> hosts) {
    Hosts h;
    int i = 0;
    for (const host_rec& e : hosts) h.l[i++] = e;
    return h;
  }

  // Declared before cs and conn, so it is constructed first and lasts the whole test.
  CsIoTimeout patient{kPatientMs};
  FakeChunkServer cs;
  CsConnection conn{cs.port()};
  LogClient client;
};

// The write open names only the servers after the first. Its body is the chunk id and the version
// (5), then 6 bytes per further server.
TEST_F(BlockWriteTest, WriteOpenCarriesTheChainAfterTheFirstServer) {
  Hosts one = List({cs.host()});
  ASSERT_EQ(0, client.WriteBlockInit(conn.get(), kChunk, 5, one.l, 1));
  ASSERT_EQ(0, client.WriteBlockReadStatus(conn.get(), kChunk, 0)) << client.last();
  Hosts three = List({cs.host(), {0xC6120001u, 9422}, {0x0A000002u, 9423}});
  ASSERT_EQ(0, client.WriteBlockInit(conn.get(), kChunk, 5, three.l, 3));
  ASSERT_EQ(0, client.WriteBlockReadStatus(conn.get(), kChunk, 0)) << client.last();

  std::vector<CsMsg> m = cs.messages();
  ASSERT_EQ(2u, m.size());
  EXPECT_EQ(cs::CLTOCS_WRITE, m[0].type);
  EXPECT_EQ(12u, m[0].length);
  EXPECT_EQ((CsBytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 5}), m[0].body);
  // 12 bytes plus 2 servers × 6 bytes each gives 24.
  EXPECT_EQ(24u, m[1].length);
  // 0xC6120001 then port 9422 (0x24CE); 0x0A000002 then port 9423 (0x24CF).
  EXPECT_EQ((CsBytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 5,  //
                     0xC6, 0x12, 0x00, 0x01, 0x24, 0xCE, 0x0A, 0x00, 0x00, 0x02, 0x24, 0xCF}),
            m[1].body);
}

// Covers a block filled to its end (100 + 65436 = 65536), the chunk's last byte (block 1023,
// offset 65535) and an empty piece.
TEST_F(BlockWriteTest, PiecesArriveWithTheirCrcAndLand) {
  struct Piece {
    uint16_t block, offset;
    uint32_t size;
  } pieces[] = {{0, 0, 100}, {0, 100, 65436}, {1, 0, 65536}, {1023, 65535, 1}, {7, 65000, 0}};
  uint32_t writeId = 0;
  for (const Piece& p : pieces) {
    SCOPED_TRACE(testing::Message() << "block " << p.block << " offset " << p.offset);
    CsBytes data = Pattern(p.size, p.block * 7 + p.offset);
    ++writeId;
    ASSERT_EQ(0, client.WriteBlockData(conn.get(), kChunk, writeId, p.block, p.offset, data.data(), p.size));
    ASSERT_EQ(0, client.WriteBlockReadStatus(conn.get(), kChunk, writeId)) << client.last();
    // The store is addressed by the chunk offset block × 65536 + offset; for example, block 1,
    // offset 0 lands at 65536.
    EXPECT_TRUE(data == cs.store().Get(kChunk, (uint32_t(p.block) << 16) + p.offset, p.size));
  }
  EXPECT_EQ(0, cs.crcErrors());
  std::vector<CsMsg> m = cs.messages();
  ASSERT_EQ(5u, m.size());
  EXPECT_EQ(124u, m[0].length);  // 24-byte head + 100 bytes
  // The body starts with the chunk id, write id 1, block 0, offset 0 and size 100; the CRC follows
  // at byte 20.
  const CsBytes head0 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 100};
  EXPECT_TRUE(std::equal(head0.begin(), head0.end(), m[0].body.begin()));
  EXPECT_EQ(CRC32(Pattern(100, 0).data(), 100), GetU32(m[0].body.data() + 20));
}

TEST_F(BlockWriteTest, NopBeforeTheStatusIsSkipped) {
  // With this fault, an 8-byte NOP comes before every status, for the open as well as the data.
  cs.SetFault(CsFault::kNopBeforeStatus, 0, true);
  CsBytes data = Pattern(300, 3);
  ASSERT_EQ(0, client.WriteBlockInit(conn.get(), kChunk, 1, List({cs.host()}).l, 1));
  ASSERT_EQ(0, client.WriteBlockReadStatus(conn.get(), kChunk, 0)) << client.last();
  ASSERT_EQ(0, client.WriteBlockData(conn.get(), kChunk, 1, 0, 0, data.data(), 300));
  ASSERT_EQ(0, client.WriteBlockReadStatus(conn.get(), kChunk, 1)) << client.last();
  EXPECT_TRUE(data == cs.store().Get(kChunk, 0, 300));
}

// A writer with several blocks in flight reads their statuses through one stash: statuses
// that arrive together (NOPs between them or not) are each taken once, in order, and
// nothing beyond the statuses owed leaves the socket (the next status is still there for a
// plain read: here the last status counts as not owed to the stash).
TEST_F(BlockWriteTest, StatusesOwedTogetherAreReadThroughOneStash) {
  for (bool nops : {false, true}) {
    SCOPED_TRACE(nops ? "NOP before each status" : "statuses only");
    CsConnection fresh(cs.port());
    ASSERT_TRUE(fresh.ok());
    cs.ClearRecords();
    if (nops) cs.SetFault(CsFault::kNopBeforeStatus, 0, true);
    constexpr uint32_t kBlocks = 7;
    std::vector<CsBytes> data;
    for (uint32_t i = 0; i < kBlocks; ++i) {
      data.push_back(Pattern(1000 + i, i));
      ASSERT_EQ(0, client.WriteBlockData(fresh.get(), kChunk, i + 1, uint16_t(i), 0, data[i].data(), 1000 + i));
    }
    // Let every status arrive before the first read, so one receive could take them all.
    for (int i = 0; i < 200 && cs.messages().size() < kBlocks; ++i) SleepMs(5);
    // An extra pause after the server has recorded all the writes, so its statuses are already
    // queued at the client.
    SleepMs(50);
    TMfsClient::TWriteStatusStash stash;
    for (uint32_t i = 0; i < kBlocks - 1; ++i)
      ASSERT_EQ(0, client.WriteBlockReadStatus(fresh.get(), kChunk, i + 1, stash, kBlocks - 1 - i)) << client.last();
    EXPECT_EQ(0u, stash.Held()) << "bytes past the statuses owed were taken";
    // A plain read finds the last status on the socket. It would block or fail if the stash had
    // swallowed it.
    ASSERT_EQ(0, client.WriteBlockReadStatus(fresh.get(), kChunk, kBlocks)) << client.last();
    for (uint32_t i = 0; i < kBlocks; ++i) EXPECT_TRUE(data[i] == cs.store().Get(kChunk, i << 16, 1000 + i));
    cs.ClearFault();
  }
}

TEST_F(BlockWriteTest, WrongStatusesFailWithTheirLogLine) {
  struct Case {
    CsFault fault;
    uint8_t status;
    const char* line;
  } cases[] = {
      {CsFault::kWrongWriteId, 0, "writestatus; WRITE_STATUS incorrect writeid (got: 2 expected: 1)"},
      {CsFault::kWrongStatusChunkId, 0,
       "writestatus; WRITE_STATUS incorrect chunkid (got: 1234605616436508553 expected: 1234605616436508552)"},
      {CsFault::kBadStatus, 29, "writestatus; WRITE_STATUS status: 29"},
      {CsFault::kCloseMidMessage, 0, "writestatus; WRITE_STATUS tcpread error: "},
      {CsFault::kStall, 0, "writestatus; WRITE_STATUS tcpread error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CsConnection fresh(cs.port());
    ASSERT_TRUE(fresh.ok());
    cs.SetFault(c.fault, 0, false, c.status);
    // A stall fails only by timing out, so that case uses the short silent-peer wait.
    CsIoTimeout timeout(c.fault == CsFault::kStall ? kSilentPeerMs : kPatientMs);
    client.lines.clear();
    uint8_t byte = 0x5A;
    // Sending the piece succeeds; each fault shows only when the status is read.
    ASSERT_EQ(0, client.WriteBlockData(fresh.get(), kChunk, 1, 0, 0, &byte, 1));
    EXPECT_EQ(-1, client.WriteBlockReadStatus(fresh.get(), kChunk, 1));
    // Exactly one log line per failure, with the text given in the case.
    ASSERT_EQ(1u, client.lines.size());
    EXPECT_EQ(c.line, client.lines[0]);
  }
}

// In the chunk-id case, the expected id is kChunk in decimal and the one got is kChunk + 1.
TEST_F(BlockWriteTest, MalformedStatusesFail) {
  struct Case {
    CsBytes reply;
    const char* line;
  } cases[] = {
      {WriteStatusMsg(cs::CSTOCL_READ_STATUS, 13, kChunk, 1, 0), "writestatus; WRITE_STATUS unknown message (201)"},
      {WriteStatusMsg(cs::CSTOCL_WRITE_STATUS, 12, kChunk, 1, 0),
       "writestatus; WRITE_STATUS incorrect message size (12/13)"},
      // A failing status is reported by its status even when its chunk id is wrong too.
      {WriteStatusMsg(cs::CSTOCL_WRITE_STATUS, 13, kChunk + 5, 1, 21), "writestatus; WRITE_STATUS status: 21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CsConnection fresh(cs.port());
    ASSERT_TRUE(fresh.ok());
    CsBytes reply = c.reply;
    // Every message, the write open included, is answered with this reply.
    cs.SetRawHandler([reply](const CsMsg&) { return reply; });
    client.lines.clear();
    ASSERT_EQ(0, client.WriteBlockInit(fresh.get(), kChunk, 1, List({cs.host()}).l, 1));
    // Write id 0 is the status owed for the write open.
    EXPECT_EQ(-1, client.WriteBlockReadStatus(fresh.get(), kChunk, 0));
    ASSERT_EQ(1u, client.lines.size());
    EXPECT_EQ(c.line, client.lines[0]);
  }
}

// A server that sends NOPs for ever instead of the status cannot hold the write.
TEST_F(BlockWriteTest, ANopStreamEndsWithinTheTimeOut) {
  // 60 NOPs of 8 zero bytes each, that is 480 bytes and no status.
  CsBytes nops;
  for (int i = 0; i < 60; ++i) {
    const CsBytes nop = {0, 0, 0, 0, 0, 0, 0, 0};
    nops.insert(nops.end(), nop.begin(), nop.end());
  }
  CsIoTimeout brief(400);
  CsConnection fresh(cs.port());
  ASSERT_TRUE(fresh.ok());
  cs.SetRawHandler([nops](const CsMsg&) { return nops; });
  cs.SetRawPace(8, 100);
  ASSERT_EQ(0, client.WriteBlockInit(fresh.get(), kChunk, 1, List({cs.host()}).l, 1));
  const uint32_t t0 = TickCount();
  // The read must fail within 2500 ms even though NOPs keep arriving.
  EXPECT_EQ(-1, client.WriteBlockReadStatus(fresh.get(), kChunk, 0));
  EXPECT_LT(TickCount() - t0, 2500u) << "NOPs held the write";
  cs.SetRawPace(0, 0);
}

// Each refusal logs one line and sends nothing. Here, 65530 + 16 passes 65536, and block 1024 lies
// past the last block (1023).
TEST_F(BlockWriteTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  uint8_t data[16] = {};
  Hosts list = List({cs.host()});
  EXPECT_EQ(-1, client.WriteBlockInit(conn.get(), kChunk, 1, list.l, 0));              // no server
  EXPECT_EQ(-1, client.WriteBlockData(conn.get(), kChunk, 1, 0, 65530, data, 16));   // crosses the block
  EXPECT_EQ(-1, client.WriteBlockData(conn.get(), kChunk, 1, 1024, 0, data, 16));    // past the chunk
  EXPECT_EQ(-1, client.WriteBlockData(conn.get(), kChunk, 1, 0, 0, nullptr, 16));    // no data
  EXPECT_EQ(4u, client.lines.size());
  EXPECT_TRUE(cs.messages().empty());
}

TEST_F(BlockWriteTest, SendsOnAClosedSocketFail) {
  uint8_t b = 1;
  // A send on INVALID_SOCK fails. The two log lines differ: only WRITE_INIT ends with a colon.
  EXPECT_EQ(-1, client.WriteBlockInit(INVALID_SOCK, kChunk, 1, List({cs.host()}).l, 1));
  EXPECT_EQ("writestatus; WRITE_INIT tcpwrite error:", client.last());
  EXPECT_EQ(-1, client.WriteBlockData(INVALID_SOCK, kChunk, 1, 0, 0, &b, 1));
  EXPECT_EQ("writestatus; WRITE_DATA tcpwrite error", client.last());
}

}  // namespace
}  // namespace mfs::test
