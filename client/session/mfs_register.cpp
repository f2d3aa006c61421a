// Registration of a new session (normal or meta) with the master: resolution cycles, the
// password challenge, leader redirects and the decoding of the registration answer.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/fault_wait.h"
#include "base/ini_values.h"
#include "session/mfs_client.h"
#include "session/mfs_master_proto.h"

namespace mfs {
namespace {

constexpr int kResolveCycles = 5;
constexpr int kRedirectsPerAddress = 5;
constexpr uint32_t kRedirectPauseMs = 10;
// The drain of a link closed while a waiting hook is on the thread: a master that answers
// closes its side at once, and a frozen one must not keep the caller from its hook.
constexpr uint32_t kHookedDrainMs = 250;

bool AcceptedLength(bool meta, uint32_t len) {
  if (meta) return len == 1 || len == 4 || len == 5 || len == 9 || len == 19;
  return len == 1 || len == 4 || len == 13 || len == 21 || len == 25 || len == 35;
}

std::u16string Dec(uint32_t v) { return U16(std::to_string(v).c_str()); }

}  // namespace

int32_t TMfsClient::ResolveMaster() {
  FHostListSize = 0;
  uint16_t number = 0;
  if (!ParsePort(TrimBlanks(FPort), number)) return -1;
  const std::string host = Utf16ToAnsi(FHost);
  const std::string port = std::to_string(number);
  int n = TcpResolve(host.c_str(), port.c_str(), FHostList, 0);
  FHostListSize = n > 0 ? n : 0;
  return n;
}

int32_t TMfsClient::ConnectMaster(TSocket s, uint32_t ip, uint16_t port, uint32_t timeoutMs) {
  // A frozen master's backlog fills with our tries and the connect then hangs: the caller's
  // waiting hook is asked meanwhile, as for an answer.
  if (ExchangeWaitHooked()) return TcpConnect(s, ip, port, timeoutMs, [] { return TExchangeWaitHook::Ended(); });
  return TcpConnect(s, ip, port, timeoutMs);
}

void TMfsClient::CloseSocket() {
  TcpClose(FSock, ExchangeWaitHooked() ? std::min(FTimeouts.drain, kHookedDrainMs) : FTimeouts.drain);
  // A new registration may follow a master or cluster restart: nothing kept survives it.
  FCsPool.CloseAll();
  FAhead.Reset();
  FArmedSend = kTcpNotArmed;
}

TMfsClient::TDialResult TMfsClient::DialMaster(const char* verb) {
  CloseSocket();
  FSock = TcpSocket();
  if (FSock == INVALID_SOCK) return kDialNoSocket;
  if (TcpNoDelay(FSock) != 0) Log(MFS_LOG_WARN, u"can''t set TCP_NODELAY", 0);
  if (ConnectMaster(FSock, FMasterIp, FMasterPort, FTimeouts.connect) == 0) return kDialConnected;
  Log(MFS_LOG_ERRO,
      u"can''t " + U16(verb) + u" to mfsmaster (\"" + FMasterIpStr + u":" + Dec(FMasterPort) + u"\")", 0);
  // Nothing to drain from a connection never made (a wait for it to close would only cost
  // each attempt on a master that is down the whole drain time).
  TcpClose(FSock, 0);
  CloseSocket();
  return kDialFailed;
}

void TMfsClient::SetMasterAddress(uint32_t ip, uint16_t port) {
  FMasterIp = ip;
  FMasterPort = port;
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF,
                (ip >> 8) & 0xFF, ip & 0xFF);
  FMasterIpStr = U16(text);
}

void TMfsClient::LogStatus(const char* prefix, const char* unknownPrefix, uint32_t status) {
  const char16_t* text = MfsStatusText(int(status));
  if (status <= uint32_t(kMfsStatusMax) && text)
    Log(MFS_LOG_ERRO, U16(prefix) + text, 0);
  else
    Log(MFS_LOG_ERRO, U16(unknownPrefix) + Dec(status), 0);
}

namespace {

// The pause after `failures` failed tries in a row, as a fault wait makes them; a little
// shorter, since a wait's own pause only ever ends late and its try must not be held back.
uint32_t RetryPauseMs(uint32_t failures) {
  const TFaultWaitPolicy p = FaultWaitPolicy();
  uint32_t pause = p.firstPauseMs;
  for (uint32_t i = 1; i < failures && pause < p.maxPauseMs; ++i) pause *= 2;
  pause = std::min(pause, p.maxPauseMs);
  return pause - pause / 8;
}

}  // namespace

bool TMfsClient::ConnectDue() {
  TLockGuard scWr(FLockScWr);
  if (FFailedTries == 0) return true;
  const auto spent = std::chrono::steady_clock::now() - FLastFailedTry;
  return spent >= std::chrono::milliseconds(RetryPauseMs(FFailedTries));
}

int32_t TMfsClient::Connect() {
  TLockGuard scWr(FLockScWr);
  if (GetConnected()) return 0;
  const bool reachedBefore = FSessionID != 0;
  // While waits are under way, one try per pause serves them all; a call that no wait holds
  // (a listing once a copy gave up) dials at once: the master may be back.
  if (reachedBefore && FaultWaitsUnderWay() && !ConnectDue()) return MFS_ERROR_CANTCONNECT;
  const int32_t result = ConnectTry();
  if (result == 0 || !reachedBefore) {
    FFailedTries = 0;
  } else {
    ++FFailedTries;
    FLastFailedTry = std::chrono::steady_clock::now();
  }
  return result;
}

int32_t TMfsClient::ConnectTry() {
  int32_t result = 0;
  if (FSessionID != 0) {
    result = ReConnect();
    if (GetConnected()) return result;
    // A master that no address could reach, or that dropped the link before it answered
    // (one starting again), would not take a new registration either: the caller's wait for
    // a lost master decides when to try again.
    if (FSessionID != 0 && (result == MFS_ERROR_CANTCONNECT || result == MFS_ERROR_DISCONNECTED))
      return result;
  }
  result = -1;
  const bool meta = FMeta != 0;
  auto failAndClose = [&](const char* text, int32_t code) {
    Log(MFS_LOG_ERRO, U16(text) + FMasterIpStr, 0);
    CloseSocket();
    return code;
  };
  int leaderRedirects = 0;

  for (int cycle = 0; cycle < kResolveCycles; ++cycle) {
    if (ResolveMaster() < 1) {
      Log(MFS_LOG_ERRO,
          u"can''t resolve source hostname and/or portname (" + FHost + u":" + FPort + u")", 0);
      return MFS_ERROR_CANTCONNECT;
    }
    for (int i = 0; i < FHostListSize; ++i) {
      SetMasterAddress(FHostList[i].addr, FHostList[i].port);
      int redirects = 0;
      for (;;) {
        const TDialResult dial = DialMaster("connect");
        if (dial == kDialNoSocket) return result;
        if (dial == kDialFailed) {
          result = MFS_ERROR_CANTCONNECT;
          break;  // next address
        }

        // Password challenge: the digest sent is MD5(first half of the random bytes, our
        // digest, second half), so the password itself never travels.
        uint8_t digest[16];
        const bool withDigest = !FMD5P.empty();
        if (withDigest) {
          uint8_t req[8 + kRegisterBlobSize + 1];
          WireWriter(req, sizeof(req))
              .u32(CLTOMA_FUSE_REGISTER).u32(kRegisterBlobSize + 1)
              .bytes(REGISTER_BLOB, kRegisterBlobSize).u8(REGISTER_GETRANDOM);
          if (MasterWrite(req, sizeof(req), FTimeouts.regIo) != int(sizeof(req)))
            return failAndClose("error sending data to mfsmaster ", MFS_ERROR_DISCONNECTED);
          uint8_t hdr[8];
          if (AwaitAnswer(FTimeouts.regIo) != kAwaitData || MasterRead(hdr, 8, FTimeouts.regIo) != 8)
            return failAndClose("error receiving data from mfsmaster ", MFS_ERROR_DISCONNECTED);
          if (GetU32(hdr) != MATOCL_FUSE_REGISTER || GetU32(hdr + 4) != 32)
            return failAndClose("got incorrect answer from mfsmaster ", MFS_ERROR_DISCONNECTED);
          uint8_t rnd[32];
          if (MasterRead(rnd, 32, FTimeouts.regIo) != 32)
            return failAndClose("error receiving data from mfsmaster ", MFS_ERROR_DISCONNECTED);
          TMD5Context ctx;
          MD5Init(ctx);
          MD5Update(ctx, rnd, 16);
          MD5Update(ctx, FMD5S, 16);
          MD5Update(ctx, rnd + 16, 16);
          MD5Final(ctx);
          for (int k = 0; k < 16; ++k) digest[k] = ctx.digest[k];
        }

        // Registration request, sized to what it carries.
        const uint32_t li = uint32_t(FInfo.size());
        const uint32_t lp = uint32_t(FPath.size());
        const uint32_t payload = 74 + li + (meta ? 0 : 5 + lp) + (withDigest ? 16 : 0);
        std::vector<uint8_t> req(8 + size_t(payload));
        WireWriter w(req.data(), req.size());
        w.u32(CLTOMA_FUSE_REGISTER).u32(payload).bytes(REGISTER_BLOB, kRegisterBlobSize)
            .u8(meta ? REGISTER_NEWMETASESSION : REGISTER_NEWSESSION)
            .u16(kClientVerMajor).u8(kClientVerMinor).u8(kClientVerPatch)
            .u32(li + 1).bytes(FInfo.data(), li).u8(0);
        if (!meta) w.u32(lp + 1).bytes(FPath.data(), lp).u8(0);
        if (withDigest) w.bytes(digest, 16);
        if (MasterWrite(req.data(), uint32_t(req.size()), FTimeouts.regIo) != int(req.size()))
          return failAndClose("error sending data to mfsmaster ", MFS_ERROR_DISCONNECTED);

        uint8_t hdr[8];
        const TAwait awaited = AwaitAnswer(FTimeouts.regIo);
        // Ended by the waiting hook (an abort): no other address is tried.
        if (awaited == kAwaitEnded)
          return failAndClose("error receiving data from mfsmaster ", MFS_ERROR_DISCONNECTED);
        if (awaited != kAwaitData || MasterRead(hdr, 8, FTimeouts.regIo) != 8) {
          result = MFS_ERROR_DISCONNECTED;
          Log(MFS_LOG_WARN, u"error receiving data from mfsmaster " + FMasterIpStr,
              uint32_t(NetLastError()));
          CloseSocket();
          break;  // next address
        }
        const uint32_t type = GetU32(hdr);
        const uint32_t len = GetU32(hdr + 4);
        if (type != MATOCL_FUSE_REGISTER || !AcceptedLength(meta, len))
          return failAndClose("got incorrect answer from mfsmaster ", MFS_ERROR_DISCONNECTED);
        uint8_t ans[35];
        if (MasterRead(ans, len, FTimeouts.regIo) != int(len))
          return failAndClose("error receiving data from mfsmaster ", MFS_ERROR_DISCONNECTED);
        WireReader a(ans, len);

        if (len == 1) {
          const uint8_t status = a.u8();
          if (status == 0)  // a status of success without a session is no valid answer
            return failAndClose("got incorrect answer from mfsmaster ", MFS_ERROR_DISCONNECTED);
          LogStatus("mfsmaster: register error: ", "mfsmaster: register error: unknown ", status);
          CloseSocket();
          return status;
        }

        if (len == 4) {
          CloseSocket();
          SleepMs(kRedirectPauseMs);
          const uint32_t leader = a.u32();
          if (leader != 0 && leader != FMasterIp && leaderRedirects < kMaxLeaderRedirects) {
            ++leaderRedirects;
            SetMasterAddress(leader, FMasterPort);
            Log(MFS_LOG_WARN,
                u"redirect to leader (\"" + FMasterIpStr + u":" + Dec(FMasterPort) + u"\")", 0);
            redirects = 0;
            continue;
          }
          if (leader != 0 && leader != FMasterIp)
            Log(MFS_LOG_ERRO, u"too many redirects to a leader", 0);
          if (++redirects < kRedirectsPerAddress) continue;
          break;  // next address
        }

        // The session.
        FMasterVer = (len == 9 || len == 19 || len == 25 || len == 35) ? a.u32() : 0;
        FRootUID = FRootGID = FMapAllUID = FMapAllGID = 0;
        FMinGoal = 1;
        FMaxGoal = 9;
        FMinTrashTime = FMaxTrashTime = 0;
        FSessionID = a.u32();
        FSesFlags = a.u8();
        if (!meta) {
          FRootUID = a.u32();
          FRootGID = a.u32();
          if (FUID == 0 && FRootUID > 0) FUID = FRootUID;
          if (FGID == 0 && FRootGID > 0) FGID = FRootGID;
          if (len == 21 || len == 25 || len == 35) {
            FMapAllUID = a.u32();
            FMapAllGID = a.u32();
            if (len == 21) {
              FUID = FMapAllUID;
              FGID = FMapAllGID;
            }
          }
        }
        if (len == 19 || len == 35) {
          FMinGoal = a.u8();
          FMaxGoal = a.u8();
          FMinTrashTime = a.u32();
          FMaxTrashTime = a.u32();
        }
        if (FMinGoal < 1 || FMinGoal > 9) FMinGoal = 1;
        if (FMaxGoal < 1 || FMaxGoal > 9) FMaxGoal = 9;

        SetSockTimeWr(TickCount());
        SetConnected(true);
        char sid[16];
        std::snprintf(sid, sizeof(sid), "%08X", unsigned(FSessionID));
        Log(MFS_LOG_INFO,
            u"registered to master " + Dec(FMasterVer >> 16) + u"." + Dec((FMasterVer >> 8) & 0xFF) +
                u"." + Dec(FMasterVer & 0xFF) + u" with new session: 0x" + U16(sid),
            0);
        return 0;
      }
    }
  }
  return result;
}

}  // namespace mfs
