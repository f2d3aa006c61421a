// Writing into a chunk through its first chunk server: the write open with the chain of the
// other servers, data pieces (each within one block, with CRC-32) and their statuses.
#include <cstring>
#include <string>

#include "base/crc32.h"
#include "base/wire.h"
#include "data/chunkserver_io.h"
#include "platform/deadline.h"
#include "session/mfs_client.h"

namespace mfs {

namespace {

std::u16string Text(const std::string& s) { return Utf8ToUtf16(s); }
std::string Num(uint64_t v) { return std::to_string(v); }

}  // namespace

int32_t TMfsClient::WriteBlockInit(TSocket cs_sock, uint64_t chunk_id, uint32_t chunk_ver,
                                   const THostList& chs_list, uint16_t chs_count, TTcpArmed* armed) {
  // PutWriteOpen returns 0 for the same counts; checking here logs the bad count and keeps a
  // zero-length message from being sent.
  if (chs_count == 0 || chs_count > kHostListMax) {
    Log(MFS_LOG_ERRO, Text("writestatus; WRITE_INIT incorrect server count: " + Num(chs_count)), 0);
    return -1;
  }
  // Sized for the longest chain, so any count that passed the check fits.
  uint8_t msg[cs::kMaxWriteOpenSize];
  const uint32_t total = cs::PutWriteOpen(msg, chunk_id, chunk_ver, chs_list, chs_count);
  // With no armed record, nothing notes which send time-out the socket now has.
  if (TcpWrite(cs_sock, msg, total, cs::IoTimeout(), armed ? &armed->send : nullptr) != int(total)) {
    Log(MFS_LOG_ERRO, U16("writestatus; WRITE_INIT tcpwrite error:"), uint32_t(NetLastError()));
    return -1;
  }
  return 0;
}

int32_t TMfsClient::WriteBlockData(TSocket cs_sock, uint64_t chunk_id, uint32_t write_id,
                                   uint16_t block_no, uint16_t offset, const uint8_t* buff,
                                   uint32_t b_size, TTcpArmed* armed) {
  // A piece that leaves its block (or its chunk) is refused before anything is sent.
  if (block_no >= MFSBLOCKSINCHUNK || uint32_t(offset) + uint64_t(b_size) > MFSBLOCKSIZE ||
      (b_size != 0 && buff == nullptr)) {
    Log(MFS_LOG_ERRO,
        Text("writestatus; WRITE_DATA incorrect piece (block: " + Num(block_no) + " offset: " + Num(offset) +
             " size: " + Num(b_size) + ")"),
        0);
    return -1;
  }
  // Past the check, offset plus b_size is at most one block, so the length below cannot overflow:
  // block 3, offset 100, 500 bytes gives a length field of 524.
  const uint32_t timeout = cs::IoTimeout();
  uint8_t head[cs::kHeadSize + cs::kWriteDataHeadSize];
  WireWriter w(head, sizeof head);
  w.u32(cs::CLTOCS_WRITE_DATA).u32(b_size + cs::kWriteDataHeadSize).u64(chunk_id).u32(write_id);
  // An empty piece carries CRC 0 and is not given to CRC32.
  w.u16(block_no).u16(offset).u32(b_size).u32(b_size ? CRC32(buff, b_size) : 0u);
  uint32_t* sendArmed = armed ? &armed->send : nullptr;
  // The head goes first, then the data; a short write of either fails the call, even after the
  // head is already out.
  if (TcpWrite(cs_sock, head, sizeof head, timeout, sendArmed) != int(sizeof head) ||
      TcpWrite(cs_sock, buff, b_size, timeout, sendArmed) != int(b_size)) {
    Log(MFS_LOG_ERRO, U16("writestatus; WRITE_DATA tcpwrite error"), uint32_t(NetLastError()));
    return -1;
  }
  return 0;
}

// A stash that lives for one call only, owing one status: bytes it receives past that status are
// lost with it. The recorded receive time-out is copied in and back so the record stays true.
int32_t TMfsClient::WriteBlockReadStatus(TSocket cs_sock, uint64_t chunk_id, uint32_t write_id, TTcpArmed* armed) {
  TWriteStatusStash stash;
  if (armed) stash.armed = armed->recv;
  const int32_t r = WriteBlockReadStatus(cs_sock, chunk_id, write_id, stash, 1);
  if (armed) armed->recv = stash.armed;
  return r;
}

int32_t TMfsClient::WriteBlockReadStatus(TSocket cs_sock, uint64_t chunk_id, uint32_t write_id,
                                         TWriteStatusStash& stash, uint32_t due) {
  constexpr uint32_t kStatusSize = cs::kHeadSize + cs::kWriteStatusBodySize;
  // One time-out for the whole call: a server that keeps sending NOPs cannot hold it.
  const TDeadline deadline(cs::IoTimeout());
  // The statuses still owed bound every receive: due 3 gives 63 bytes; due 0 counts as 1.
  const uint64_t owed = uint64_t(due > 0 ? due : 1) * kStatusSize;
  const uint8_t* msg = nullptr;
  for (;;) {
    const uint32_t have = uint32_t(stash.Held());
    if (have >= cs::kHeadSize) {
      WireReader hr(stash.Data(), cs::kHeadSize);
      const uint32_t type = hr.u32();
      const uint32_t length = hr.u32();
      // An empty NOP is dropped and the loop looks at what is held again before receiving
      // anything.
      if (type == cs::ANTOAN_NOP && length == 0) {
        stash.Drop(cs::kHeadSize);
        continue;
      }
      // Only after the head is known to be a status of the right size is the wait for its whole 21
      // bytes worthwhile.
      if (type != cs::CSTOCL_WRITE_STATUS) {
        Log(MFS_LOG_ERRO, Text("writestatus; WRITE_STATUS unknown message (" + Num(type) + ")"), 0);
        return -1;
      }
      if (length != cs::kWriteStatusBodySize) {
        Log(MFS_LOG_ERRO, Text("writestatus; WRITE_STATUS incorrect message size (" + Num(length) + "/13)"), 0);
        return -1;
      }
      if (have >= kStatusSize) {
        msg = stash.Data();
        stash.Drop(kStatusSize);
        break;
      }
    }
    const uint32_t wait = deadline.Left();
    if (wait == 0) {
      Log(MFS_LOG_ERRO, U16("writestatus; WRITE_STATUS no answer in time"), 0);
      return -1;
    }
    // Only bytes of the statuses owed (NOPs aside, which only add to them): nothing that
    // follows them is taken off the socket.
    stash.Keep(stash.Capacity());
    // With 10 bytes held of 2 statuses owed, this asks for at most 32 more.
    const uint64_t want = owed > have ? owed - have : kStatusSize - have;
    // A receive that brings nothing, fails or times out ends the call.
    if (stash.ReceiveOnce(cs_sock, want, wait) <= 0) {
      Log(MFS_LOG_ERRO, U16("writestatus; WRITE_STATUS tcpread error: "), uint32_t(NetLastError()));
      return -1;
    }
  }
  WireReader br(msg + cs::kHeadSize, cs::kWriteStatusBodySize);
  const uint64_t gotId = br.u64();
  const uint32_t gotWriteId = br.u32();
  const uint8_t status = br.u8();
  // A nonzero status fails the call before the chunk id or write id are compared.
  if (status != 0) {
    Log(MFS_LOG_ERRO, Text("writestatus; WRITE_STATUS status: " + Num(status)), 0);
    return -1;
  }
  if (gotId != chunk_id) {
    Log(MFS_LOG_ERRO,
        Text("writestatus; WRITE_STATUS incorrect chunkid (got: " + Num(gotId) + " expected: " + Num(chunk_id) +
             ")"),
        0);
    return -1;
  }
  // The status must answer the very piece asked about; one for another write id fails the call.
  if (gotWriteId != write_id) {
    Log(MFS_LOG_ERRO,
        Text("writestatus; WRITE_STATUS incorrect writeid (got: " + Num(gotWriteId) + " expected: " +
             Num(write_id) + ")"),
        0);
    return -1;
  }
  return 0;
}

}  // namespace mfs
