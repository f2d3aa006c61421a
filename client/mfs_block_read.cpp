// Reading a range of one chunk from a chunk server: one READ request, then data pieces
// (each within one block, CRC-32 checked where it lands) ended by a status.
#include <string>

#include "chunkserver_io.h"
#include "crc32.h"
#include "deadline.h"
#include "mfs_client.h"
#include "wire.h"

namespace mfs {

namespace {

std::u16string Text(const std::string& s) { return Utf8ToUtf16(s); }
std::string Num(uint64_t v) { return std::to_string(v); }

}  // namespace

int32_t TMfsClient::ReadBlock(TSocket cs_sock, uint64_t chunk_id, uint32_t chunk_ver,
                              uint32_t offset, uint32_t size, uint8_t* buff) {
  const uint32_t timeout = cs::IoTimeout();
  // The range must lie in one chunk and have somewhere to go; a bad call must not reach the
  // network, let alone write through a null buffer.
  if (uint64_t(offset) + size > MFSCHUNKSIZE || (size != 0 && buff == nullptr)) {
    Log(MFS_LOG_ERRO, Text("readblock; incorrect range (offset: " + Num(offset) + " size: " + Num(size) + ")"), 0);
    return -1;
  }

  uint8_t req[cs::kHeadSize + cs::kReadBodySize];
  WireWriter w(req, sizeof req);
  w.u32(cs::CLTOCS_READ).u32(cs::kReadBodySize).u64(chunk_id).u32(chunk_ver).u32(offset).u32(size);
  if (TcpWrite(cs_sock, req, sizeof req, timeout) != int(sizeof req)) {
    Log(MFS_LOG_ERRO, U16("readblock; tcpwrite error:"), uint32_t(NetLastError()));
    return -1;
  }

  // The whole call is bounded: every read waits at most the time-out since the last data
  // piece (NOPs buy no time), and all of them together at most one time-out per block of the
  // range and one more.
  const uint64_t wholeMs = uint64_t(timeout) * (2 + size / MFSBLOCKSIZE);
  const TDeadline whole(wholeMs > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(wholeMs));
  TDeadline sincePiece(timeout);
  // One part of a message within what is left; -1 (a failed read) once nothing is.
  auto readPart = [&](void* into, uint32_t n) -> int {
    const uint32_t a = whole.Left(), b = sincePiece.Left();
    const uint32_t t = a < b ? a : b;
    return t == 0 ? -1 : TcpRead(cs_sock, into, n, t);
  };

  uint32_t left = size;
  uint32_t position = offset;
  uint8_t* dest = buff;
  for (;;) {
    uint8_t head[cs::kHeadSize];
    if (readPart(head, sizeof head) != int(sizeof head)) {
      Log(MFS_LOG_ERRO, U16("readblock; tcpread error:"), uint32_t(NetLastError()));
      return -1;
    }
    WireReader hr(head, sizeof head);
    const uint32_t type = hr.u32();
    const uint32_t length = hr.u32();

    if (type == cs::CSTOCL_READ_STATUS) {
      if (length != cs::kReadStatusBodySize) {
        Log(MFS_LOG_ERRO, Text("readblock; READ_STATUS incorrect message size: " + Num(length)), 0);
        return -1;
      }
      uint8_t body[cs::kReadStatusBodySize];
      if (readPart(body, sizeof body) != int(sizeof body)) {
        Log(MFS_LOG_ERRO, U16("readblock; READ_STATUS tcpread error:"), uint32_t(NetLastError()));
        return -1;
      }
      WireReader br(body, sizeof body);
      const uint64_t gotId = br.u64();
      const uint8_t status = br.u8();
      if (status != 0) {
        const char16_t* text = MfsStatusText(status);
        Log(MFS_LOG_ERRO,
            text ? U16("readblock; READ_STATUS status: ") + text
                 : Text("readblock; READ_STATUS status: unknown " + Num(status)),
            0);
        return -1;
      }
      if (gotId != chunk_id) {
        Log(MFS_LOG_ERRO,
            Text("readblock; READ_STATUS incorrect chunkid (got: \"" + Num(gotId) + "\" expected: \"" +
                 Num(chunk_id) + "\")"),
            0);
        return -1;
      }
      if (left != 0) {
        Log(MFS_LOG_ERRO, Text("readblock; READ_STATUS incorrect data size (left: " + Num(left) + ")"), 0);
        return -1;
      }
      return 0;
    }

    if (type == cs::CSTOCL_READ_DATA) {
      if (length < cs::kReadDataHeadSize) {
        Log(MFS_LOG_ERRO, Text("readblock; READ_DATA incorrect message size (" + Num(length) + "/20)"), 0);
        return -1;
      }
      uint8_t dh[cs::kReadDataHeadSize];
      if (readPart(dh, sizeof dh) != int(sizeof dh)) {
        Log(MFS_LOG_ERRO, U16("readblock; READ_DATA tcpread error:"), uint32_t(NetLastError()));
        return -1;
      }
      WireReader dr(dh, sizeof dh);
      const uint64_t gotId = dr.u64();
      const uint16_t blockNo = dr.u16();
      const uint16_t blockOffset = dr.u16();
      const uint32_t dataSize = dr.u32();
      const uint32_t crc = dr.u32();
      if (gotId != chunk_id) {
        Log(MFS_LOG_ERRO,
            Text("readblock; READ_DATA incorrect chunkid (got: \"" + Num(gotId) + "\" expected: \"" +
                 Num(chunk_id) + "\")"),
            0);
        return -1;
      }
      // In 64 bits, so that the length logged for a huge data size is the true one.
      if (uint64_t(length) != uint64_t(dataSize) + cs::kReadDataHeadSize) {
        Log(MFS_LOG_ERRO,
            Text("readblock; READ_DATA incorrect message size (" + Num(length) + "/" +
                 Num(uint64_t(dataSize) + cs::kReadDataHeadSize) + ")"),
            0);
        return -1;
      }
      if (dataSize == 0) {
        Log(MFS_LOG_ERRO, U16("readblock; READ_DATA empty block"), 0);
        return -1;
      }
      if (blockNo != (position >> 16)) {
        Log(MFS_LOG_ERRO,
            Text("readblock; READ_DATA incorrect block number (got:" + Num(blockNo) + " expected:" +
                 Num(position >> 16) + ")"),
            0);
        return -1;
      }
      if (blockOffset != (position & 0xFFFF)) {
        Log(MFS_LOG_ERRO,
            Text("readblock; READ_DATA incorrect block offset (got:" + Num(blockOffset) + " expected:" +
                 Num(position & 0xFFFF) + ")"),
            0);
        return -1;
      }
      // Every piece ends at a block boundary or at the end of the range, so it always fits
      // in what is left of the caller's buffer.
      const uint32_t roomInBlock = MFSBLOCKSIZE - (position & 0xFFFF);
      const uint32_t expected = left < roomInBlock ? left : roomInBlock;
      if (dataSize != expected) {
        Log(MFS_LOG_ERRO,
            Text("readblock; READ_DATA incorrect block size (got:" + Num(dataSize) + " expected:" +
                 Num(expected) + ")"),
            0);
        return -1;
      }
      if (readPart(dest, dataSize) != int(dataSize)) {
        Log(MFS_LOG_ERRO, U16("readblock; READ_DATA tcpread error:"), uint32_t(NetLastError()));
        return -1;
      }
      if (CRC32(dest, dataSize) != crc) {
        Log(MFS_LOG_ERRO, U16("readblock; READ_DATA crc checksum error"), 0);
        return -1;
      }
      position += dataSize;
      left -= dataSize;
      dest += dataSize;
      sincePiece = TDeadline(timeout);
      continue;
    }

    if (type == cs::ANTOAN_NOP) {
      if (length != 0) {
        Log(MFS_LOG_ERRO, Text("readblock; NOP incorrect message size  (" + Num(length) + "/0)"), 0);
        return -1;
      }
      continue;
    }

    if (type == cs::ANTOAN_UNKNOWN_COMMAND || type == cs::ANTOAN_BAD_COMMAND_SIZE) {
      Log(MFS_LOG_ERRO, U16("readblock; got UNKNOWN_COMMAND/BAD_COMMAND_SIZE !!!"), 0);
      return -1;
    }

    Log(MFS_LOG_ERRO, U16("readblock; unknown message"), 0);
    return -1;
  }
}

}  // namespace mfs
