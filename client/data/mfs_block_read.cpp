// Reading a range of one chunk from a chunk server: one READ request, then data pieces
// (each within one block, CRC-32 checked where it lands) ended by a status.
#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/wire.h"
#include "data/chunkserver_io.h"
#include "platform/deadline.h"
#include "session/mfs_client.h"

namespace mfs {

namespace {

std::u16string Text(const std::string& s) { return Utf8ToUtf16(s); }
std::string Num(uint64_t v) { return std::to_string(v); }

// The bytes an answer for `left` bytes from `position` holds when no NOP comes between its
// messages: a data message per block it touches, and the status.
uint64_t AnswerBytes(uint32_t position, uint32_t left) {
  uint64_t bytes = cs::kHeadSize + cs::kReadStatusBodySize;
  if (left == 0) return bytes;
  const uint64_t blocks = ((uint64_t(position) + left - 1) >> 16) - (position >> 16) + 1;
  return bytes + left + blocks * (cs::kHeadSize + cs::kReadDataHeadSize);
}

// What has arrived of one answer, in the caller's buffer kept between calls. Each receive
// takes all that is there, up to what the rest of the answer can still hold, so it never
// reaches into what follows the answer; one receive then often brings several messages,
// where reading each part on its own would take three receives and three time-out settings
// per block.
class TAnswerReader {
 public:
  static constexpr uint64_t kMaxBuffer = 262144;
  // buffer: grown to what the answer needs (at most kMaxBuffer) and kept by the caller.
  // armedRecv: the socket's receive time-out as last set, followed through the answer.
  TAnswerReader(TSocket s, uint64_t answerBytes, TPageBytes& buffer, uint32_t& armedRecv)
      : FSock(s), FBuf(Sized(buffer, size_t(answerBytes < kMaxBuffer ? answerBytes : kMaxBuffer))),
        FAhead(FBuf.data(), FBuf.size()), FArmedRecv(armedRecv) {
    FAhead.armed = armedRecv;
  }
  ~TAnswerReader() { FArmedRecv = FAhead.armed; }

  // Makes n bytes available at Data(); answerLeft is the most the answer still holds from
  // there. Each receive waits at most what is left of both deadlines. False on failure.
  bool Need(uint32_t n, uint64_t answerLeft, const TDeadline& whole, const TDeadline& sincePiece) {
    if (FBuf.size() < n) {
      FBuf.resize(n);
      FAhead.Rehome(FBuf.data(), FBuf.size());
    }
    while (FAhead.Held() < n) {
      FAhead.Keep(n);
      const uint32_t a = whole.Left(), b = sincePiece.Left();
      const uint32_t wait = a < b ? a : b;
      if (wait == 0) return false;
      if (FAhead.ReceiveOnce(FSock, (answerLeft > n ? answerLeft : n) - FAhead.Held(), wait) <= 0) return false;
    }
    return true;
  }
  const uint8_t* Data() const { return FAhead.Data(); }
  void Drop(uint32_t n) { FAhead.Drop(n); }

 private:
  static TPageBytes& Sized(TPageBytes& buffer, size_t want) {
    if (buffer.size() < want) buffer.resize(want);
    return buffer;
  }

  TSocket FSock;
  TPageBytes& FBuf;
  TReceiveAhead FAhead;
  uint32_t& FArmedRecv;
};

}  // namespace

int32_t TMfsClient::ReadBlock(TSocket cs_sock, uint64_t chunk_id, uint32_t chunk_ver,
                              uint32_t offset, uint32_t size, uint8_t* buff) {
  TPageBytes staging;
  return ReadBlock(cs_sock, chunk_id, chunk_ver, offset, size, buff, staging);
}

int32_t TMfsClient::ReadBlock(TSocket cs_sock, uint64_t chunk_id, uint32_t chunk_ver,
                              uint32_t offset, uint32_t size, uint8_t* buff,
                              TPageBytes& staging, TTcpArmed* armed) {
  const uint32_t timeout = cs::IoTimeout();
  TTcpArmed unrecorded;
  TTcpArmed& arm = armed ? *armed : unrecorded;
  // The range must lie in one chunk and have somewhere to go; a bad call must not reach the
  // network, let alone write through a null buffer.
  if (uint64_t(offset) + size > MFSCHUNKSIZE || (size != 0 && buff == nullptr)) {
    Log(MFS_LOG_ERRO, Text("readblock; incorrect range (offset: " + Num(offset) + " size: " + Num(size) + ")"), 0);
    return -1;
  }

  uint8_t req[cs::kHeadSize + cs::kReadBodySize];
  WireWriter w(req, sizeof req);
  w.u32(cs::CLTOCS_READ).u32(cs::kReadBodySize).u64(chunk_id).u32(chunk_ver).u32(offset).u32(size);
  if (TcpWrite(cs_sock, req, sizeof req, timeout, &arm.send) != int(sizeof req)) {
    Log(MFS_LOG_ERRO, U16("readblock; tcpwrite error:"), uint32_t(NetLastError()));
    return -1;
  }

  // The whole call is bounded: every read waits at most the time-out since the last data
  // piece (NOPs buy no time), and all of them together at most one time-out per block of the
  // range and one more.
  const uint64_t wholeMs = uint64_t(timeout) * (2 + size / MFSBLOCKSIZE);
  const TDeadline whole(wholeMs > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(wholeMs));
  TDeadline sincePiece(timeout);
  TAnswerReader in(cs_sock, AnswerBytes(offset, size), staging, arm.recv);

  uint32_t left = size;
  uint32_t position = offset;
  uint8_t* dest = buff;
  for (;;) {
    const uint64_t answerLeft = AnswerBytes(position, left);
    if (!in.Need(cs::kHeadSize, answerLeft, whole, sincePiece)) {
      Log(MFS_LOG_ERRO, U16("readblock; tcpread error:"), uint32_t(NetLastError()));
      return -1;
    }
    WireReader hr(in.Data(), cs::kHeadSize);
    const uint32_t type = hr.u32();
    const uint32_t length = hr.u32();

    if (type == cs::CSTOCL_READ_STATUS) {
      if (length != cs::kReadStatusBodySize) {
        Log(MFS_LOG_ERRO, Text("readblock; READ_STATUS incorrect message size: " + Num(length)), 0);
        return -1;
      }
      if (!in.Need(cs::kHeadSize + cs::kReadStatusBodySize, answerLeft, whole, sincePiece)) {
        Log(MFS_LOG_ERRO, U16("readblock; READ_STATUS tcpread error:"), uint32_t(NetLastError()));
        return -1;
      }
      WireReader br(in.Data() + cs::kHeadSize, cs::kReadStatusBodySize);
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
      if (!in.Need(cs::kHeadSize + cs::kReadDataHeadSize, answerLeft, whole, sincePiece)) {
        Log(MFS_LOG_ERRO, U16("readblock; READ_DATA tcpread error:"), uint32_t(NetLastError()));
        return -1;
      }
      WireReader dr(in.Data() + cs::kHeadSize, cs::kReadDataHeadSize);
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
      const uint32_t message = cs::kHeadSize + cs::kReadDataHeadSize + dataSize;
      if (!in.Need(message, answerLeft, whole, sincePiece)) {
        Log(MFS_LOG_ERRO, U16("readblock; READ_DATA tcpread error:"), uint32_t(NetLastError()));
        return -1;
      }
      std::memcpy(dest, in.Data() + cs::kHeadSize + cs::kReadDataHeadSize, dataSize);
      in.Drop(message);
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
      in.Drop(cs::kHeadSize);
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
