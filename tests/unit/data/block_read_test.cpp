// ReadBlock against the fake chunk server: byte-exact ranges across block boundaries, the
// request on the wire, and every way an answer can be wrong.
#include <gtest/gtest.h>

#include <cstring>

#include "base/crc32.h"
#include "base/mfs_const.h"
#include "base/wire.h"
#include "data/chunkserver_io.h"
#include "fake_chunkserver.h"
#include "file_data_rig.h"
#include "platform/platform.h"

namespace mfs::test {
namespace {

// The id bytes 01 to 08 reappear in this order in the request body checked below. In decimal it is
// 72623859790382856, the "expected" chunk id in the log lines.
constexpr uint64_t kChunk = 0x0102030405060708ull;
constexpr uint32_t kVersion = 9;

// Builds an 8-byte header (type and length) plus a 9-byte body of chunk id and status byte. The
// claimed length is a separate argument, so a mismatched length can be sent. A well-formed status
// claims 9.
CsBytes StatusMsg(uint32_t length, uint64_t chunkId, uint8_t status) {
  CsBytes b(8 + 9);
  PutU32(b.data(), cs::CSTOCL_READ_STATUS);
  PutU32(b.data() + 4, length);
  PutU64(b.data() + 8, chunkId);
  b[16] = status;
  return b;
}

// Only a header: the claimed length is sent but no body bytes follow, unless the caller appends
// them.
CsBytes HeadOnly(uint32_t type, uint32_t length) {
  CsBytes b(8);
  PutU32(b.data(), type);
  PutU32(b.data() + 4, length);
  return b;
}

class BlockReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cs.ok());
    // The chunk holds two known regions: three blocks plus 100 bytes from the start, and the last
    // two blocks up to its end. Reads at either end therefore see known bytes.
    cs.store().Put(kChunk, 0, Pattern(3 * MFSBLOCKSIZE + 100, 1));
    cs.store().Put(kChunk, uint32_t(MFSCHUNKSIZE - 2 * MFSBLOCKSIZE), Pattern(2 * MFSBLOCKSIZE, 2));
  }
  int32_t Read(uint32_t offset, uint32_t size, CsBytes& out) {
    // The connection count before connecting is the index the new connection will get, which is
    // then waited on.
    const int index = cs.connections();
    int32_t r;
    {
      CsConnection c(cs.port());
      // Returns -2, a value ReadBlock itself never produces in these tests, when the connection
      // cannot be made.
      if (!c.ok()) return -2;
      // The 0xEE fill shows any byte ReadBlock leaves unwritten.
      out.assign(size, 0xEE);
      r = client.ReadBlock(c.get(), kChunk, kVersion, offset, size, out.data());
    }
    // The server is done with this connection before the next case sets its faults.
    EXPECT_TRUE(cs.waitForClosed(index, kPatientMs));
    return r;
  }

  // Members are built in declaration order, so this time-out object exists before the fake server
  // and the client, and outlives both.
  CsIoTimeout patient{kPatientMs};
  FakeChunkServer cs;
  LogClient client;
};

TEST_F(BlockReadTest, RangesAreByteExactAndPiecesFollowBlocks) {
  struct Case {
    uint32_t offset, size;
  } cases[] = {
      {0, 0},
      {0, 1},
      {0, 65535},
      {0, 65536},
      {0, 65537},
      {65520, 100},  // 16 bytes, then the next block from its start
      {1000, 3 * 65536 + 7},
      {uint32_t(MFSCHUNKSIZE - 100), 100},  // up to the end of the chunk
      {uint32_t(MFSCHUNKSIZE - 65536 - 3), 65539},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
    CsBytes got;
    ASSERT_EQ(0, Read(c.offset, c.size, got)) << client.last();
    // Compared with the store byte for byte, so any 0xEE left behind fails the case.
    EXPECT_TRUE(got == cs.store().Get(kChunk, c.offset, c.size));
  }
  EXPECT_EQ(0, cs.crcErrors());
  EXPECT_TRUE(client.lines.empty());
}

TEST_F(BlockReadTest, RequestIsOneReadMessageForTheWholeRange) {
  CsBytes got;
  ASSERT_EQ(0, Read(65520, 200000, got));
  std::vector<CsMsg> m = cs.messages();
  ASSERT_EQ(1u, m.size());
  EXPECT_EQ(cs::CLTOCS_READ, m[0].type);
  // Every field is big-endian: 65520 is 00 00 FF F0 and 200000 is 00 03 0D 40. A range over four
  // blocks still goes out as one message.
  const CsBytes body = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // chunk id
                        0, 0, 0, 9,                                      // version
                        0, 0, 0xFF, 0xF0,                                // offset 65520
                        0, 0x03, 0x0D, 0x40};                            // size 200000
  EXPECT_EQ(body, m[0].body);
}

TEST_F(BlockReadTest, NopsBetweenPiecesAndBeforeStatusAreSkipped) {
  CsBytes got;
  cs.SetFault(CsFault::kNopsBeforePiece, 0, true);
  // Two full blocks plus 5 bytes come back as three pieces, so NOPs can land between each of them.
  ASSERT_EQ(0, Read(0, 2 * 65536 + 5, got)) << client.last();
  EXPECT_TRUE(got == cs.store().Get(kChunk, 0, 2 * 65536 + 5));
  cs.SetFault(CsFault::kNopBeforeStatus);
  ASSERT_EQ(0, Read(5, 70000, got)) << client.last();
  EXPECT_TRUE(got == cs.store().Get(kChunk, 5, 70000));
}

// Each fault makes the read fail with its own log line; nothing wrong is ever accepted.
TEST_F(BlockReadTest, FaultyAnswersFailWithTheirLogLine) {
  struct Case {
    CsFault fault;
    int at;
    uint8_t status;
    uint32_t offset, size;
    const char* line;
  } cases[] = {
      {CsFault::kFlipBit, 1, 0, 0, 3 * 65536, "readblock; READ_DATA crc checksum error"},
      {CsFault::kWrongBlock, 0, 0, 0, 100, "readblock; READ_DATA incorrect block number (got:1 expected:0)"},
      {CsFault::kWrongOffset, 0, 0, 65520, 100,
       "readblock; READ_DATA incorrect block offset (got:65521 expected:65520)"},
      {CsFault::kWrongSize, 0, 0, 0, 65536, "readblock; READ_DATA incorrect block size (got:65535 expected:65536)"},
      {CsFault::kWrongDataChunkId, 0, 0, 0, 10,
       "readblock; READ_DATA incorrect chunkid (got: \"72623859790382857\" expected: \"72623859790382856\")"},
      {CsFault::kEarlyStatus, 1, 0, 0, 65546, "readblock; READ_STATUS incorrect data size (left: 10)"},
      {CsFault::kWrongStatusChunkId, 0, 0, 0, 10,
       "readblock; READ_STATUS incorrect chunkid (got: \"72623859790382857\" expected: \"72623859790382856\")"},
      {CsFault::kBadStatus, 0, 14, 0, 10, "readblock; READ_STATUS status: Chunk is busy"},
      {CsFault::kBadStatus, 0, 200, 0, 10, "readblock; READ_STATUS status: unknown 200"},
      {CsFault::kCloseMidMessage, 1, 0, 0, 3 * 65536, "readblock; READ_DATA tcpread error:"},
      {CsFault::kStall, 0, 0, 0, 10, "readblock; tcpread error:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    cs.SetFault(c.fault, c.at, false, c.status);
    // Only the stalled server is waited out; every other answer arrives and is judged.
    CsIoTimeout timeout(c.fault == CsFault::kStall ? kSilentPeerMs : kPatientMs);
    client.lines.clear();
    CsBytes got;
    // Every fault gives -1 and exactly one log line, so no fault is silently accepted or reported
    // twice.
    EXPECT_EQ(-1, Read(c.offset, c.size, got));
    ASSERT_EQ(1u, client.lines.size());
    EXPECT_EQ(c.line, client.lines[0]);
  }
}

// Answers that the fake's normal replies never produce, scripted byte by byte.
TEST_F(BlockReadTest, MalformedMessagesFail) {
  // Builds a 28-byte READ_DATA head: an 8-byte header, then chunk id, block, offset and size, with
  // the last 4 bytes (the CRC) left zero. A well-formed length is 20 plus the data size, so
  // "(30/25)" means 30 claimed against 20 + 5.
  auto dataHead = [](uint32_t length, uint16_t block, uint16_t off, uint32_t size) {
    CsBytes b = HeadOnly(cs::CSTOCL_READ_DATA, length);
    b.resize(28);
    PutU64(b.data() + 8, kChunk);
    PutU16(b.data() + 16, block);
    PutU16(b.data() + 18, off);
    PutU32(b.data() + 20, size);
    return b;
  };
  struct Case {
    uint32_t size;
    CsBytes reply;
    const char* line;
  } cases[] = {
      {10, HeadOnly(cs::ANTOAN_NOP, 4), "readblock; NOP incorrect message size  (4/0)"},
      {10, HeadOnly(cs::ANTOAN_UNKNOWN_COMMAND, 0), "readblock; got UNKNOWN_COMMAND/BAD_COMMAND_SIZE !!!"},
      {10, HeadOnly(cs::ANTOAN_BAD_COMMAND_SIZE, 0), "readblock; got UNKNOWN_COMMAND/BAD_COMMAND_SIZE !!!"},
      {10, HeadOnly(77, 0), "readblock; unknown message"},
      {10, HeadOnly(cs::CSTOCL_READ_DATA, 19), "readblock; READ_DATA incorrect message size (19/20)"},
      {10, StatusMsg(8, kChunk, 0), "readblock; READ_STATUS incorrect message size: 8"},
      {10, dataHead(30, 0, 0, 5), "readblock; READ_DATA incorrect message size (30/25)"},
      {10, dataHead(20, 0, 0, 0), "readblock; READ_DATA empty block"},
      // More data than asked for: the size test fails before any of it is read.
      {10, dataHead(20 + 65536, 0, 0, 65536), "readblock; READ_DATA incorrect block size (got:65536 expected:10)"},
      {0, dataHead(21, 0, 0, 1), "readblock; READ_DATA incorrect block size (got:1 expected:0)"},
      {10, StatusMsg(9, kChunk + 1, 3), "readblock; READ_STATUS status: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CsBytes reply = c.reply;
    // The reply is captured by value, so the handler owns its bytes independently of the case
    // table.
    cs.SetRawHandler([reply](const CsMsg&) { return reply; });
    client.lines.clear();
    CsBytes got;
    EXPECT_EQ(-1, Read(0, c.size, got));
    ASSERT_EQ(1u, client.lines.size());
    EXPECT_EQ(c.line, client.lines[0]);
  }
}

// A server that sends NOPs for ever, or its answer a byte at a time, cannot hold the read:
// NOPs buy no time, and each part of a message has to arrive within the time-out.
TEST_F(BlockReadTest, NopStreamsAndTricklesEndWithinTheTimeOut) {
  CsBytes nops;
  // 60 NOPs of 8 bytes each. Sent 8 bytes per 100 ms, that is one NOP every 100 ms for 6 s.
  for (int i = 0; i < 60; ++i) {
    const CsBytes nop = HeadOnly(cs::ANTOAN_NOP, 0);
    nops.insert(nops.end(), nop.begin(), nop.end());
  }
  const CsBytes data = Pattern(10, 3);
  CsBytes answer = HeadOnly(cs::CSTOCL_READ_DATA, 20 + 10);
  answer.resize(28);
  PutU64(answer.data() + 8, kChunk);
  PutU32(answer.data() + 20, 10);
  // Block and offset stay 0 and the CRC covers the 10 data bytes. Together with the 17-byte
  // status, the whole answer is 28 + 10 + 17 = 55 bytes, which would take 5.5 s at one byte per
  // 100 ms.
  PutU32(answer.data() + 24, CRC32(data.data(), 10));
  answer.insert(answer.end(), data.begin(), data.end());
  const CsBytes status = StatusMsg(9, kChunk, 0);
  answer.insert(answer.end(), status.begin(), status.end());
  struct Case {
    const char* what;
    CsBytes reply;
    size_t piece;  // bytes sent every 100 ms
  } cases[] = {
      {"a NOP every 100 ms for 6 s", nops, 8},
      {"a 55-byte answer at a byte per 100 ms", answer, 1},
  };
  CsIoTimeout brief(400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CsBytes reply = c.reply;
    cs.SetRawHandler([reply](const CsMsg&) { return reply; });
    cs.SetRawPace(c.piece, 100);
    CsBytes got;
    const uint32_t t0 = TickCount();
    EXPECT_EQ(-1, Read(0, 10, got));
    // Both streams would run 5.5 s or longer, so finishing under 2.5 s shows that the 400 ms
    // time-out ended the read.
    EXPECT_LT(TickCount() - t0, 2500u);
  }
  // Turns pacing back off after both cases.
  cs.SetRawPace(0, 0);
}

TEST_F(BlockReadTest, EmptyRangeEndsWithTheStatus) {
  // For an empty range the server answers with the status alone, and the read must accept that.
  cs.SetRawHandler([](const CsMsg&) { return StatusMsg(9, kChunk, 0); });
  CsBytes got;
  EXPECT_EQ(0, Read(500, 0, got));
  ASSERT_EQ(1u, cs.reads().size());
  // The request still goes out, with size 0.
  EXPECT_EQ(0u, cs.reads()[0].size);
}

TEST_F(BlockReadTest, RangeOutsideTheChunkIsRefusedBeforeAnyRequest) {
  CsConnection c(cs.port());
  ASSERT_TRUE(c.ok());
  uint8_t buf[16];
  // MFSCHUNKSIZE - 8 plus 16 bytes runs 8 bytes past the chunk end. Both this call and the null
  // buffer are refused with a log line each, and the fake receives no message.
  EXPECT_EQ(-1, client.ReadBlock(c.get(), kChunk, kVersion, uint32_t(MFSCHUNKSIZE - 8), 16, buf));
  EXPECT_EQ(-1, client.ReadBlock(c.get(), kChunk, kVersion, 0, 16, nullptr));
  EXPECT_EQ(2u, client.lines.size());
  EXPECT_TRUE(cs.messages().empty());
}

TEST_F(BlockReadTest, ClosedSocketFailsTheRequest) {
  uint8_t buf[4];
  // With no socket, the request write is the first step to fail, and it is logged as such.
  EXPECT_EQ(-1, client.ReadBlock(INVALID_SOCK, kChunk, kVersion, 0, 4, buf));
  EXPECT_EQ("readblock; tcpwrite error:", client.last());
}

}  // namespace
}  // namespace mfs::test
