// Upkeep of a registered session: re-registration of its id, close, release of open files,
// NOPs and the optional keep-alive thread.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/deadline.h"
#include "session/mfs_client.h"
#include "session/mfs_master_proto.h"

namespace mfs {
namespace {

constexpr int kResolvePasses = 5;
constexpr int kAttemptsPerAddress = 5;
constexpr uint32_t kRedirectPauseMs = 10;
constexpr uint32_t kNopIdleMs = 2000;
constexpr uint32_t kNopThreadPauseMs = 50;

std::u16string Dec(uint32_t v) { return U16(std::to_string(v).c_str()); }

// The message naming the inodes this session still holds open (an empty list releases them
// all), with `after` bytes of room behind it for what goes in the same send.
std::vector<uint8_t> ReservedInodesMessage(const std::vector<uint32_t>& inodes, size_t after) {
  const size_t head = 8 + 4 * inodes.size();
  std::vector<uint8_t> msg(head + after);
  WireWriter w(msg.data(), head);
  w.u32(CLTOMA_FUSE_RESERVED_INODES).u32(uint32_t(4 * inodes.size()));
  for (uint32_t inode : inodes) w.u32(inode);
  return msg;
}

}  // namespace

int32_t TMfsClient::ReConnect() {
  TLockGuard scWr(FLockScWr);  // re-entrant: Connect already holds it
  if (GetConnected()) return 0;
  int32_t result = -1;
  if (FSessionID == 0) {
    Log(MFS_LOG_ERRO, u"can''t register: session not created", 0);
    return -1;
  }
  int passes = 0;
  int pos = 0;
  bool reachedAny = false;  // some address took the connection
  int attempts = 0;
  int leaderRedirects = 0;
  enum TNext { kFinished, kSameAddress, kNextAddress };
  auto fail = [&](const char* text, uint32_t wsa) {
    Log(MFS_LOG_ERRO, U16(text), wsa);
    CloseSocket();
    result = MFS_ERROR_DISCONNECTED;
    return kFinished;
  };

  // Addresses whose connect failed in this call: the master in use is also in the list, and
  // the list is resolved again, but one try reaches each address once; the caller's wait
  // decides when to try again.
  std::vector<std::pair<uint32_t, uint16_t>> refused;
  auto wasRefused = [&] {
    return std::find(refused.begin(), refused.end(), std::make_pair(FMasterIp, FMasterPort)) != refused.end();
  };

  // One attempt on FMasterIp/FMasterPort; result is set when it finishes the routine.
  auto attempt = [&]() -> TNext {
    if (wasRefused()) {
      result = MFS_ERROR_CANTCONNECT;
      return kNextAddress;
    }
    const TDialResult dial = DialMaster("reconnect");
    if (dial == kDialNoSocket) return kFinished;
    if (dial == kDialFailed) {
      refused.emplace_back(FMasterIp, FMasterPort);
      result = MFS_ERROR_CANTCONNECT;
      return kNextAddress;
    }
    reachedAny = true;
    uint8_t req[8 + kRegisterBlobSize + 1 + 4 + 4];
    WireWriter(req, sizeof(req))
        .u32(CLTOMA_FUSE_REGISTER).u32(kRegisterBlobSize + 1 + 4 + 4)
        .bytes(REGISTER_BLOB, kRegisterBlobSize).u8(REGISTER_RECONNECT).u32(FSessionID)
        .u16(kClientVerMajor).u8(kClientVerMinor).u8(kClientVerPatch);
    if (MasterWrite(req, sizeof(req), FTimeouts.regIo) != int(sizeof(req)))
      return fail("master: register error, write: ", uint32_t(NetLastError()));
    uint8_t hdr[8];
    uint32_t type = 0, len = 0;
    // The same overall bound as a request exchange: a master that only sends NOPs must not
    // hold the session's write lock for as long as it likes.
    const TDeadline deadline(FTimeouts.exchange);
    auto late = [&] { return fail("master: register error, no answer in time", 0); };
    for (;;) {
      if (deadline.Passed()) return late();
      // With a waiting hook on this thread (a transfer's), its caller is asked meanwhile.
      const TAwait awaited = AwaitAnswer(deadline.Cap(FTimeouts.regIo));
      if (awaited == kAwaitEnded) return fail("master: register error, the wait for an answer was ended", 0);
      if (awaited != kAwaitData || MasterRead(hdr, 8, deadline.Cap(FTimeouts.regIo)) != 8)
        return deadline.Passed() ? late() : fail("master: register error, read header: ", uint32_t(NetLastError()));
      type = GetU32(hdr);
      len = GetU32(hdr + 4);
      if (type != ANTOAN_NOP || len != 4) break;
      uint8_t id[4];
      if (MasterRead(id, 4, deadline.Cap(FTimeouts.regIo)) != 4)
        return deadline.Passed() ? late() : fail("master: register error, read header: ", uint32_t(NetLastError()));
      if (GetU32(id) != 0) break;  // not the master's keep-alive: taken as an answer
    }
    if (type != MATOCL_FUSE_REGISTER) {
      Log(MFS_LOG_ERRO, u"master: register error bad answer: " + Dec(type), 0);
      CloseSocket();
      result = MFS_ERROR_DISCONNECTED;
      return kFinished;
    }
    if (len != 1 && len != 4) {
      Log(MFS_LOG_ERRO, u"master: register error bad length: " + Dec(len), 0);
      CloseSocket();
      result = MFS_ERROR_DISCONNECTED;
      return kFinished;
    }
    uint8_t ans[4];
    if (MasterRead(ans, len, FTimeouts.regIo) != int(len))
      return fail("master: register error, read data: ", uint32_t(NetLastError()));
    if (len == 4) {
      CloseSocket();
      SleepMs(kRedirectPauseMs);
      const uint32_t leader = GetU32(ans);
      if (leader != 0 && leader != FMasterIp && leaderRedirects < kMaxLeaderRedirects) {
        ++leaderRedirects;
        SetMasterAddress(leader, FMasterPort);
        attempts = 0;
        return kSameAddress;
      }
      if (leader != 0 && leader != FMasterIp)
        Log(MFS_LOG_ERRO, u"too many redirects to a leader", 0);
      return ++attempts < kAttemptsPerAddress ? kSameAddress : kNextAddress;
    }
    const uint8_t status = ans[0];
    if (status != 0) {
      FSessionID = 0;  // the next registration opens a new session
      LogStatus("master: register status: ", "master: register status: unknown error ", status);
      CloseSocket();
      result = status;
      return kFinished;
    }
    SetSockTimeWr(TickCount());
    SetConnected(true);
    // Whether the master took the last list of open files is not known (it may have been
    // sent just before the link dropped): the list goes again with the next write.
    FReleaseDue = true;
    Log(MFS_LOG_INFO, u"registered to master", 0);
    result = 0;
    return kFinished;
  };

  // The first attempt goes to the master in use without resolving its name; with none known
  // yet, straight to the address list.
  TNext next = FMasterIp != 0 ? kSameAddress : kNextAddress;
  for (;;) {
    if (next == kSameAddress) {
      next = attempt();
      if (next == kFinished) return result;
      continue;
    }
    if (pos >= FHostListSize) {
      // A pass in which no address took the connection (a master down or starting) ends
      // it: the caller's wait for a lost master, with its growing pauses, tries again.
      if (passes >= kResolvePasses || (passes > 0 && !reachedAny)) return result;
      if (ResolveMaster() < 1) {
        Log(MFS_LOG_ERRO,
            u"can''t resolve source hostname and/or portname (" + FHost + u":" + FPort + u")", 0);
        return MFS_ERROR_CANTCONNECT;
      }
      ++passes;
      pos = 0;
    }
    SetMasterAddress(FHostList[pos].addr, FHostList[pos].port);
    ++pos;
    attempts = 0;
    next = kSameAddress;
  }
}

int32_t TMfsClient::Close() {
  // Held for the whole close, so no NOP or request slips between its steps.
  TLockGuard scWr(FLockScWr);
  if (!GetConnected()) return -1;
  SetConnected(false);
  if (FSessionID != 0) {
    // Release of every open file: it stands for a release that is due as well.
    FReleaseDue = false;
    const std::vector<uint8_t> rel = ReservedInodesMessage({}, 0);
    if (MasterWrite(rel.data(), uint32_t(rel.size()), FTimeouts.write) != int(rel.size()))
      Log(MFS_LOG_ERRO, u"master: reserve inodes error", uint32_t(NetLastError()));
    uint8_t req[8 + kRegisterBlobSize + 1 + 4];
    WireWriter(req, sizeof(req))
        .u32(CLTOMA_FUSE_REGISTER).u32(kRegisterBlobSize + 1 + 4)
        .bytes(REGISTER_BLOB, kRegisterBlobSize).u8(REGISTER_CLOSESESSION).u32(FSessionID);
    const int w = MasterWrite(req, sizeof(req), FTimeouts.write);
    SetSockTimeWr(TickCount());
    if (w != int(sizeof(req)))
      Log(MFS_LOG_ERRO, u"master: close session error", uint32_t(NetLastError()));
    FSessionID = 0;
  }
  CloseSocket();  // the drain reads and drops whatever the master still sends
  return 0;
}

int32_t TMfsClient::CloseFiles(const std::vector<uint32_t>& inodes) {
  if (inodes.size() > kMaxAnswerSize / 4) return 0;
  const std::vector<uint8_t> msg = ReservedInodesMessage(inodes, 0);
  TLockGuard scWr(FLockScWr);
  // A broken stream must not carry anything more: the next Connect starts afresh.
  if (!GetConnected()) return 0;
  if (MasterWrite(msg.data(), uint32_t(msg.size()), FTimeouts.write) != int(msg.size()))
    Log(MFS_LOG_ERRO, u"master: reserve inodes error", uint32_t(NetLastError()));
  SetSockTimeWr(TickCount());
  return 0;
}

int TMfsClient::MasterWriteAfterRelease(const void* buf, uint32_t len, uint32_t timeoutMs) {
  if (!FReleaseDue) return MasterWrite(buf, len, timeoutMs);
  std::vector<uint32_t> still = FOpenInodes;
  std::sort(still.begin(), still.end());
  still.erase(std::unique(still.begin(), still.end()), still.end());
  if (still.size() > kMaxAnswerSize / 4 || len > UINT32_MAX - 8 - 4 * still.size())
    return MasterWrite(buf, len, timeoutMs);
  std::vector<uint8_t> both = ReservedInodesMessage(still, len);
  if (len > 0) std::memcpy(both.data() + both.size() - len, buf, len);
  const int r = MasterWrite(both.data(), uint32_t(both.size()), timeoutMs);
  if (r != int(both.size())) return -1;  // a short write is a failed one
  FReleaseDue = false;
  return int(len);
}

int32_t TMfsClient::NopSend() {
  {
    TLockGuard scWr(FLockScWr);
    if (!GetConnected()) return -1;
    uint8_t nop[12];
    WireWriter(nop, sizeof(nop)).u32(ANTOAN_NOP).u32(4).u32(0);
    if (MasterWriteAfterRelease(nop, sizeof(nop), FTimeouts.write) != int(sizeof(nop))) SetConnected(false);
  }
  if (!GetConnected()) return -1;
  SetSockTimeWr(TickCount());
  return 0;
}

int32_t TMfsClient::Nop() {
  TLockGuard scWr(FLockScWr);  // the answer must not be taken by another exchange
  if (NopSend() != 0) return -1;
  uint8_t ans[12];
  int r = MasterRead(ans, sizeof(ans), FTimeouts.payload);
  if (r == int(sizeof(ans))) return 0;
  if (r == 0)
    Log(MFS_LOG_ERRO, u"master: connection lost (1)", 0);
  else
    Log(MFS_LOG_ERRO, u"master: tcp recv error", uint32_t(NetLastError()));
  SetConnected(false);
  return -1;
}

int32_t TMfsClient::NopIfIdle(uint32_t idleMs) {
  FCsPool.DropIdle();
  if (!GetConnected() || (GetSockTimeDt() <= idleMs && !ReleaseDue())) return -1;
  return NopSend();
}

// ---- TMfsNopThread ----

TMfsNopThread::TMfsNopThread(TMfsClient* client) : FClient(client) {
  FThread = std::thread([this] { Execute(); });
}

TMfsNopThread::~TMfsNopThread() { Terminate(); }

void TMfsNopThread::Terminate() {
  {
    std::lock_guard<std::mutex> g(FWaitLock);
    FTerminated = true;
  }
  FWake.notify_all();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TMfsNopThread::Execute() {
  std::unique_lock<std::mutex> g(FWaitLock);
  while (!FTerminated) {
    g.unlock();
    try {
      FClient->NopIfIdle(kNopIdleMs);
    } catch (...) {
    }
    g.lock();
    FWake.wait_for(g, std::chrono::milliseconds(kNopThreadPauseMs), [this] { return FTerminated; });
  }
}

}  // namespace mfs
