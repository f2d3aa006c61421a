// The master packet exchange: request/answer buffers, one framed request and its answer,
// and the request pattern that every metadata request goes through.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "platform/deadline.h"
#include "session/mfs_client.h"
#include "session/mfs_master_proto.h"

namespace mfs {
namespace {

constexpr int32_t kInline = 64;
constexpr uint32_t kHeaderSize = 12;  // type, length, message id
// A payload arrives in pieces of this size, each within the payload time-out: a master
// trickling bytes fails at the first slow piece, while a long listing only has to keep
// coming at a modest rate (and all of it within the exchange's deadline).
constexpr uint32_t kPayloadStep = 64 * 1024;
// While an answer is held (a chunk the master still counts as being written), its NOPs keep
// coming; ours go back as an idle session's keep-alive would, or the master drops the link.
constexpr uint32_t kHeldAnswerNopMs = 2000;
// Steps of a wait for an answer on a thread with a waiting hook.
constexpr uint32_t kHookStepMs = 250;

thread_local const TExchangeWaitHook* tWaitHook = nullptr;

enum TRead { kReadDone, kReadClosed, kReadFailed, kReadLate, kReadNoMemory };

// Reads n bytes in pieces of at most maxPiece with read (MasterRead's contract); room(got,
// piece) gives where each piece goes (nullptr: no memory for it).
template <typename Read, typename Room>
TRead ReadPieces(Read read, uint32_t n, uint32_t maxPiece, uint32_t stepMs, const TDeadline& deadline,
                 Room room) {
  uint32_t got = 0;
  while (got < n) {
    if (deadline.Passed()) return kReadLate;
    const uint32_t piece = n - got < maxPiece ? n - got : maxPiece;
    uint8_t* into = room(got, piece);
    if (into == nullptr) return kReadNoMemory;
    const int r = read(into, piece, deadline.Cap(stepMs));
    if (r == 0) return kReadClosed;
    if (r != int(piece)) return deadline.Passed() ? kReadLate : kReadFailed;
    got += piece;
  }
  return kReadDone;
}

// Room for `need` bytes of an answer of `total` bytes whose first `got` bytes are already
// in the packet. The buffer grows with what arrives (doubling, never past the total, not
// zero-filled), so a length field alone costs no memory.
uint8_t* AnswerRoom(TMfsPkt& pkt, uint32_t got, uint32_t need, uint32_t total) {
  if (got + need <= uint32_t(pkt.iSize)) return pkt.iBuff + got;
  uint64_t cap = uint64_t(pkt.iSize) * 2;
  if (cap < got + need) cap = got + need;
  if (cap > total) cap = total;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(cap)]);
  if (!block) return nullptr;
  if (got > 0) std::memcpy(block.get(), pkt.iBuff, got);
  pkt.iHeap = std::move(block);
  pkt.iBuff = pkt.iHeap.get();
  pkt.iSize = int32_t(cap);
  return pkt.iBuff + got;
}

}  // namespace

TExchangeWaitHook::TExchangeWaitHook(const std::function<bool()>& hook) : FHook(hook), FPrev(tWaitHook) {
  tWaitHook = this;
}

TExchangeWaitHook::~TExchangeWaitHook() { tWaitHook = FPrev; }

bool TExchangeWaitHook::Ended() {
  for (const TExchangeWaitHook* h = tWaitHook; h != nullptr; h = h->FPrev)
    if (h->FHook && h->FHook()) return true;
  return false;
}

int TMfsClient::MasterRead(void* buf, uint32_t len, uint32_t timeoutMs) {
  if (len == 0) return 0;
  if (buf == nullptr) return -1;
  uint8_t* p = static_cast<uint8_t*>(buf);
  uint32_t got = uint32_t(FAhead.Take(p, len));
  const TDeadline deadline(timeoutMs);
  while (got < len) {
    uint32_t wait = 0;  // no time-out
    if (timeoutMs != 0 && (wait = deadline.Left()) == 0) return -1;
    // A long rest goes straight to the caller's buffer; a short one comes with whatever
    // follows it, which stays for the next read (the buffer lives as long as the socket).
    if (len - got >= FAhead.Capacity()) {
      const int r = TcpRead(FSock, p + got, len - got, wait, &FAhead.armed);
      return r == int(len - got) ? int(len) : r;
    }
    const int r = FAhead.ReceiveOnce(FSock, FAhead.Capacity(), wait);
    if (r <= 0) return r;
    got += uint32_t(FAhead.Take(p + got, len - got));
  }
  return int(len);
}

TMfsClient::TAwait TMfsClient::AwaitAnswer(uint32_t timeoutMs) {
  if (tWaitHook == nullptr || FAhead.Held() > 0) return kAwaitData;
  const TDeadline due(timeoutMs);
  for (;;) {
    const uint32_t left = due.Left();
    if (left == 0) return kAwaitLate;
    const uint32_t stepMs = left < kHookStepMs ? left : kHookStepMs;
    const TDeadline step(stepMs);
    const int got = FAhead.ReceiveOnce(FSock, FAhead.Capacity(), stepMs);
    if (got == 0) return kAwaitClosed;
    if (got > 0) return kAwaitData;
    // A receive that failed well before its time-out: not a time-out.
    if (step.Left() > kHookStepMs / 2) return kAwaitFailed;
    if (TExchangeWaitHook::Ended()) return kAwaitEnded;
  }
}

bool ExchangeWaitHooked() { return tWaitHook != nullptr; }

int TMfsClient::MasterWrite(const void* buf, uint32_t len, uint32_t timeoutMs) {
  return TcpWrite(FSock, buf, len, timeoutMs, &FArmedSend);
}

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
  pkt.packetId = NextMsgId();
  WireWriter(pkt.oBuff + 8, 4).u32(pkt.packetId);
  if (FPipeMode == kPipeGather) {
    FPipeBytes.insert(FPipeBytes.end(), pkt.oBuff, pkt.oBuff + pkt.oLeng);
    return -1;  // the answer comes in the replay
  }
  if (FPipeMode == kPipeReplay) {
    // Sent already; a request that was not gathered would take another's answer.
    const size_t n = size_t(pkt.oLeng);
    if (FPipeBytes.size() - FPipeAt < n || std::memcmp(FPipeBytes.data() + FPipeAt, pkt.oBuff, n) != 0) {
      Log(MFS_LOG_ERRO, u"master: pipelined request changed", 0);
      SetConnected(false);
      return -1;
    }
    FPipeAt += n;
  } else if (MasterWriteAfterRelease(pkt.oBuff, uint32_t(pkt.oLeng), FTimeouts.write) != pkt.oLeng) {
    Log(MFS_LOG_ERRO, u"tcp send error", uint32_t(NetLastError()));
    SetConnected(false);
    return -1;
  }
  if (FPipeMode == kPipeOff) SetSockTimeWr(TickCount());
  // A master that keeps sending NOPs, or trickles its answer, must not hold us for ever.
  const TDeadline deadline(FTimeouts.exchange);
  auto fail = [&](const char16_t* text, uint32_t code) {
    Log(MFS_LOG_ERRO, text, code);
    SetConnected(false);
    return -1;
  };
  auto failRead = [&](TRead r) {
    switch (r) {
      case kReadClosed: return fail(u"master: connection lost (2)", 0);
      case kReadLate: return fail(u"master: no answer in time", 0);
      case kReadNoMemory: return fail(u"master: out of memory for answer", 0);
      default: return fail(u"master: tcp recv error: (2)", uint32_t(NetLastError()));
    }
  };
  auto masterRead = [this](void* into, uint32_t n, uint32_t ms) { return MasterRead(into, n, ms); };
  for (;;) {
    if (deadline.Passed()) return fail(u"master: no answer in time", 0);
    uint8_t hdr[kHeaderSize];
    // With a waiting hook on this thread the answer is awaited in steps, the hook asked
    // between them (its caller reports progress and sees an abort there).
    switch (AwaitAnswer(deadline.Cap(FTimeouts.header))) {
      case kAwaitData: break;
      case kAwaitClosed: return fail(u"master: connection lost (1)", 0);
      case kAwaitLate: return fail(u"master: no answer in time", 0);
      case kAwaitEnded: return fail(u"master: the wait for an answer was ended", 0);
      default: return fail(u"master: tcp recv error", uint32_t(NetLastError()));
    }
    int r = MasterRead(hdr, kHeaderSize, deadline.Cap(FTimeouts.header));
    if (r == 0) return fail(u"master: connection lost (1)", 0);
    if (r != int(kHeaderSize)) {
      if (deadline.Passed()) return fail(u"master: no answer in time", 0);
      return fail(u"master: tcp recv error", uint32_t(NetLastError()));
    }
    WireReader h(hdr, kHeaderSize);
    const uint32_t type = h.u32();
    const uint32_t length = h.u32();
    const uint32_t id = h.u32();
    if (int32_t(length) < 4) return fail(u"master: packet too small", 0);
    const uint32_t plen = length - 4;
    if (plen > kMaxAnswerSize) return fail(u"master: packet too big", 0);
    if (id == 0 && (type == ANTOAN_NOP || type == ANTOAN_UNKNOWN_COMMAND ||
                    type == ANTOAN_BAD_COMMAND_SIZE)) {
      if (type == ANTOAN_NOP && plen == 0 && waitForCmd == 0) return 0;
      // Skipped: its payload must not be taken for the next header.
      uint8_t sink[4096];
      const TRead d = ReadPieces(masterRead, plen, uint32_t(sizeof sink), FTimeouts.payload, deadline,
                                 [&](uint32_t, uint32_t) { return sink; });
      if (d != kReadDone) return failRead(d);
      if (type == ANTOAN_NOP && GetSockTimeDt() > kHeldAnswerNopMs && NopSend() != 0)
        return fail(u"tcp send error", uint32_t(NetLastError()));
      continue;
    }
    // Not the answer to our request (a repeated or late answer to an earlier one, or one
    // ahead of its turn): the stream can no longer be trusted, and this request's answer is
    // not known.
    if (id != pkt.packetId) return fail(u"master: got unexpected queryid", 0);
    if (waitForCmd != 0 && type != waitForCmd) {
      // An answer to some other request is a malformed answer to this one: no answer (the
      // request then fails as malformed), and the stream is not trusted any further.
      Log(MFS_LOG_ERRO, u"master: unexpected answer type", type);
      SetConnected(false);
      return 0;
    }
    if (plen > 0 && readData) {
      const TRead d = ReadPieces(masterRead, plen, kPayloadStep, FTimeouts.payload, deadline,
                                 [&](uint32_t got, uint32_t need) { return AnswerRoom(pkt, got, need, plen); });
      if (d != kReadDone) return failRead(d);
    }
    pkt.iLeng = int32_t(plen);
    dBuff = pkt.iBuff;
    dLeng = plen;
    return 0;
  }
}

uint32_t TMfsClient::NextMsgId() {
  // A replayed request must carry the id it was gathered with.
  if (FPipeMode == kPipeReplay && FPipeIdAt < FPipeIds.size()) return FPipeIds[FPipeIdAt++];
  if (++FLastMsgId == 0) FLastMsgId = 1;
  if (FPipeMode == kPipeGather) FPipeIds.push_back(FLastMsgId);
  return FLastMsgId;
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

void TMfsClient::Pipelined(const std::vector<TPipelineStep>& steps) {
  TLockGuard scWr(FLockScWr);
  if (FPipeMode != kPipeOff) {  // inside another pipeline: its steps' requests join it
    for (const TPipelineStep& step : steps) step();
    return;
  }
  // Back to plain exchanges however the steps end; answers left unread would be taken for
  // the next request's, so the stream is given up then.
  struct TPipeEnd {
    TMfsClient& c;
    ~TPipeEnd() {
      if (c.FPipeMode == kPipeReplay && c.FPipeAt != c.FPipeBytes.size()) c.SetConnected(false);
      c.FPipeMode = kPipeOff;
      c.FPipeBytes.clear();
      c.FPipeAt = 0;
      c.FPipeIds.clear();
      c.FPipeIdAt = 0;
    }
  } end{*this};
  FPipeBytes.clear();
  FPipeIds.clear();
  FPipeIdAt = 0;
  FPipeMode = kPipeGather;
  for (const TPipelineStep& step : steps) step();
  FPipeMode = kPipeOff;
  if (!FPipeBytes.empty()) {
    if (MasterWriteAfterRelease(FPipeBytes.data(), uint32_t(FPipeBytes.size()), FTimeouts.write) !=
        int(FPipeBytes.size())) {
      Log(MFS_LOG_ERRO, u"tcp send error", uint32_t(NetLastError()));
      SetConnected(false);  // every step now fails without a request
    } else {
      SetSockTimeWr(TickCount());
      FPipeMode = kPipeReplay;
      FPipeAt = 0;
    }
  }
  for (const TPipelineStep& step : steps) step();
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
