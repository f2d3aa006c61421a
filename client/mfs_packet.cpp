// The master packet exchange: request/answer buffers, one framed request and its answer,
// and the request pattern that every metadata request goes through.
#include <new>

#include "mfs_client.h"
#include "mfs_master_proto.h"

namespace mfs {
namespace {

constexpr int32_t kInline = 64;
constexpr uint32_t kHeaderSize = 12;  // type, length, message id

enum TDrop { kDropped, kDropClosed, kDropFailed };

// Reads and drops n bytes of a message we do not keep.
TDrop DropPayload(TSocket s, uint32_t n, uint32_t timeoutMs) {
  uint8_t sink[4096];
  while (n > 0) {
    uint32_t part = n < sizeof(sink) ? n : uint32_t(sizeof(sink));
    int r = TcpRead(s, sink, part, timeoutMs);
    if (r == 0) return kDropClosed;
    if (r != int(part)) return kDropFailed;
    n -= part;
  }
  return kDropped;
}

}  // namespace

void TMfsClient::PacketInit(TMfsPkt& pkt) {
  pkt.oHeap.reset();
  pkt.iHeap.reset();
  pkt.oBuff = pkt.oBuffInt;
  pkt.oSize = kInline;
  pkt.oLeng = 0;
  pkt.iBuff = pkt.iBuffInt;
  pkt.iSize = kInline;
  pkt.iLeng = 0;
  pkt.packetId = 0;
  for (auto& b : pkt.oBuffInt) b = 0;
  for (auto& b : pkt.iBuffInt) b = 0;
}

uint8_t* TMfsClient::PacketSetup(TMfsPkt& pkt, int32_t cmd, int32_t size) {
  if (size < 0 || size > INT32_MAX - int32_t(kHeaderSize)) size = 0;  // caller's bug: send no payload
  if (!pkt.oBuff) PacketInit(pkt);
  const int32_t need = size + int32_t(kHeaderSize);
  if (pkt.oSize < need) {
    pkt.oHeap = std::make_unique<uint8_t[]>(size_t(need));
    pkt.oBuff = pkt.oHeap.get();
    pkt.oSize = need;
  }
  pkt.oLeng = need;
  WireWriter(pkt.oBuff, kHeaderSize).u32(uint32_t(cmd)).u32(uint32_t(size) + 4).u32(pkt.packetId);
  pkt.iHeap.reset();
  pkt.iBuff = pkt.iBuffInt;
  pkt.iSize = kInline;
  pkt.iLeng = 0;
  return pkt.oBuff + kHeaderSize;
}

int32_t TMfsClient::PacketFree(TMfsPkt& pkt) {
  pkt.oHeap.reset();
  pkt.oBuff = pkt.oBuffInt;
  pkt.oSize = kInline;
  pkt.oLeng = 0;
  pkt.iHeap.reset();
  pkt.iBuff = pkt.iBuffInt;
  pkt.iSize = kInline;
  pkt.iLeng = 0;
  return 0;
}

int32_t TMfsClient::PacketSendReceive(TMfsPkt& pkt, const uint8_t*& dBuff, uint32_t& dLeng,
                                      uint32_t waitForCmd, bool readData) {
  dBuff = nullptr;
  dLeng = 0;
  TLockGuard scWr(FLockScWr);
  // A request written on a broken session could be carried out while its caller is told it
  // failed: never send one.
  if (!GetConnected() || FSock == INVALID_SOCK || !pkt.oBuff || pkt.oLeng < int32_t(kHeaderSize))
    return -1;
  if (TcpWrite(FSock, pkt.oBuff, uint32_t(pkt.oLeng), FTimeouts.write) != pkt.oLeng) {
    Log(MFS_LOG_ERRO, u"tcp send error", uint32_t(NetLastError()));
    SetConnected(false);
    return -1;
  }
  SetSockTimeWr(TickCount());
  const uint32_t start = TickCount();
  for (;;) {
    // A master that keeps sending NOPs without ever answering must not hold us for ever.
    if (uint32_t(TickCount() - start) > FTimeouts.exchange) {
      Log(MFS_LOG_ERRO, u"master: no answer in time", 0);
      SetConnected(false);
      return -1;
    }
    uint8_t hdr[kHeaderSize];
    int r = TcpRead(FSock, hdr, kHeaderSize, FTimeouts.header);
    if (r == 0) {
      Log(MFS_LOG_ERRO, u"master: connection lost (1)", 0);
      SetConnected(false);
      return -1;
    }
    if (r != int(kHeaderSize)) {
      Log(MFS_LOG_ERRO, u"master: tcp recv error", uint32_t(NetLastError()));
      SetConnected(false);
      return -1;
    }
    WireReader h(hdr, kHeaderSize);
    const uint32_t type = h.u32();
    const uint32_t length = h.u32();
    const uint32_t id = h.u32();
    if (int32_t(length) < 4) {
      Log(MFS_LOG_ERRO, u"master: packet too small", 0);
      SetConnected(false);
      return -1;
    }
    const uint32_t plen = length - 4;
    if (plen > kMaxAnswerSize) {
      Log(MFS_LOG_ERRO, u"master: packet too big", 0);
      SetConnected(false);
      return -1;
    }
    if (id == 0 && (type == ANTOAN_NOP || type == ANTOAN_UNKNOWN_COMMAND ||
                    type == ANTOAN_BAD_COMMAND_SIZE)) {
      if (type == ANTOAN_NOP && plen == 0 && waitForCmd == 0) return 0;
      // Skipped: its payload must not be taken for the next header.
      TDrop d = DropPayload(FSock, plen, FTimeouts.payload);
      if (d != kDropped) {
        if (d == kDropClosed)
          Log(MFS_LOG_ERRO, u"master: connection lost (2)", 0);
        else
          Log(MFS_LOG_ERRO, u"master: tcp recv error: (2)", uint32_t(NetLastError()));
        SetConnected(false);
        return -1;
      }
      continue;
    }
    if (id != pkt.packetId) {
      // Not the answer to our request: the stream can no longer be trusted.
      Log(MFS_LOG_ERRO, u"master: got unexpected queryid", 0);
      SetConnected(false);
      return -1;
    }
    pkt.iLeng = int32_t(plen);
    if (plen > 0 && readData) {
      if (plen > uint32_t(pkt.iSize)) {
        try {
          pkt.iHeap = std::make_unique<uint8_t[]>(plen);
        } catch (const std::bad_alloc&) {
          Log(MFS_LOG_ERRO, u"master: out of memory for answer", 0);
          pkt.iLeng = 0;
          SetConnected(false);
          return -1;
        }
        pkt.iBuff = pkt.iHeap.get();
        pkt.iSize = int32_t(plen);
      }
      r = TcpRead(FSock, pkt.iBuff, plen, FTimeouts.payload);
      if (r == 0) {
        Log(MFS_LOG_ERRO, u"master: connection lost (2)", 0);
        SetConnected(false);
        return -1;
      }
      if (r != int(plen)) {
        Log(MFS_LOG_ERRO, u"master: tcp recv error: (2)", uint32_t(NetLastError()));
        SetConnected(false);
        return -1;
      }
    }
    dBuff = pkt.iBuff;
    dLeng = uint32_t(pkt.iLeng);
    return 0;
  }
}

int32_t TMfsClient::Request(TMfsPkt& pkt, uint32_t cmd, uint32_t size, const TPayloadWriter& write,
                            const TAnswerDecoder& decode, uint32_t flags) {
  if (size > uint32_t(INT32_MAX) - kHeaderSize) return -1;
  uint8_t* p = PacketSetup(pkt, int32_t(cmd), int32_t(size));
  WireWriter w(p, size);
  if (write) write(w);
  if (!w.ok() || w.left() != 0) {
    // The operation announced another size than it wrote: sending it would desynchronise the
    // stream, so nothing goes out.
    Log(MFS_LOG_ERRO, u"request payload does not match its size", 0);
    return -1;
  }
  const uint8_t* d = nullptr;
  uint32_t n = 0;
  int32_t r = PacketSendReceive(pkt, d, n, cmd + 1, true);
  if (r != 0) return r;
  if (!d) return MFS_ERROR_IO;
  if (n == 1) {
    if (d[0] == 0 && (flags & kReqStatusZeroMalformed)) {
      SetConnected(false);
      return MFS_ERROR_IO;
    }
    return d[0];
  }
  WireReader rd(d, n);
  r = decode ? decode(rd) : kAnswerRejected;
  if (r == kAnswerRejected) {
    SetConnected(false);
    return MFS_ERROR_IO;
  }
  return r;
}

int32_t TMfsClient::Request(uint32_t cmd, uint32_t size, const TPayloadWriter& write,
                            const TAnswerDecoder& decode, uint32_t flags) {
  TMfsPkt pkt;
  PacketInit(pkt);
  int32_t r = Request(pkt, cmd, size, write, decode, flags);
  PacketFree(pkt);
  return r;
}

}  // namespace mfs
