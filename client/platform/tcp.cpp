// IPv4 TCP routines written once over the BSD socket calls both platforms share; the calls
// that differ live in tcp_posix.cpp and tcp_win32.cpp behind tcp_native.h.
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/tcp_native.h"

namespace mfs {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, 0 once it has passed.
uint32_t MsLeft(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  return left >= 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(left) + 1;  // round up, never spin
}

// Waits for readiness, going on after an interruption until the whole time-out has passed.
int WaitSocketFor(TSocket s, bool forWrite, uint32_t ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int r = native::WaitSocket(s, forWrite, ms);
    if (r >= 0 || !native::IsInterrupted(NetLastError())) return r;
    ms = MsLeft(deadline);
    if (ms == 0) return 0;
  }
}

// The socket's own time-out is re-armed with what is left of the whole transfer once it
// runs more than this much past the deadline (re-arming before every piece would cost a
// system call each).
constexpr uint32_t kRearmSlackMs = 20;

// True when a socket time-out of armedMs must be set again to serve wantMs.
bool NeedsArming(uint32_t armedMs, uint32_t wantMs) {
  return armedMs == kTcpNotArmed || (wantMs == 0) != (armedMs == 0) || wantMs + kRearmSlackMs < armedMs ||
         wantMs > armedMs + kRearmSlackMs;
}

// Moves len bytes with recv or send pieces; the time-out bounds the whole transfer, so a
// peer that trickles a byte at a time cannot stretch it. armedMs (may be null) is the
// caller's record of the socket's time-out, set again only when it does not serve.
template <typename Piece>
int Transfer(TSocket s, bool send, uint32_t len, uint32_t timeoutMs, uint32_t* armedMs, Piece piece) {
  if (len == 0) return 0;
  if (len > uint32_t(INT_MAX)) return -1;  // the result could not say it
  uint32_t unrecorded = kTcpNotArmed;
  uint32_t& armed = armedMs ? *armedMs : unrecorded;
  if (NeedsArming(armed, timeoutMs)) {
    native::SetIoTimeout(s, send, timeoutMs);
    armed = timeoutMs;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint32_t done = 0;
  while (done < len) {
    if (timeoutMs != 0 && done != 0) {
      const uint32_t left = MsLeft(deadline);
      if (left == 0) {
        native::SetTimedOutError();
        return -1;
      }
      if (left + kRearmSlackMs < armed) {
        native::SetIoTimeout(s, send, left);
        armed = left;
      }
    }
    const int r = piece(done, int(len - done));
    if (r < 0 && native::IsInterrupted(NetLastError())) continue;
    if (r <= 0) return r < 0 ? -1 : 0;
    done += uint32_t(r);
  }
  return int(done);
}

}  // namespace

int TcpSockAddrSet(TSockAddr& out, uint32_t addr, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(addr);
  static_assert(sizeof sa == sizeof out.bytes, "sockaddr_in is 16 bytes");
  std::memcpy(out.bytes, &sa, sizeof out.bytes);
  return 0;
}

int TcpGetAddrInfo(TSockAddr out[kHostListMax], const char* host, const char* service, int family,
                   int sockType, int passive) {
  std::memset(out, 0, sizeof(TSockAddr) * kHostListMax);
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = passive > 0 ? AI_PASSIVE : 0;
  hints.ai_family = family;
  hints.ai_socktype = sockType;
  hints.ai_protocol = 0;
  if (host != nullptr && host[0] == '*') host = nullptr;
  if (service != nullptr && service[0] == '*') service = nullptr;

  addrinfo* list = nullptr;
  if (getaddrinfo(host, service, &hints, &list) != 0) return -1;
  int count = 0;
  for (const addrinfo* ai = list; ai != nullptr && count < kHostListMax; ai = ai->ai_next) {
    if (ai->ai_family != family || ai->ai_socktype != sockType) continue;
    if (ai->ai_addr == nullptr || ai->ai_addrlen != sizeof out[0].bytes) continue;
    std::memcpy(out[count].bytes, ai->ai_addr, sizeof out[0].bytes);
    ++count;
  }
  freeaddrinfo(list);
  return count;
}

int TcpResolveList(const char* host, const char* service, THostList& list, int family, int sockType,
                   int passive) {
  std::memset(list, 0, sizeof(THostList));
  TSockAddr found[kHostListMax];
  const int n = TcpGetAddrInfo(found, host, service, family, sockType, passive);
  if (n < 0) return n;
  for (int i = 0; i < n; ++i) {
    sockaddr_in sa;
    std::memcpy(&sa, found[i].bytes, sizeof sa);
    list[i].addr = ntohl(sa.sin_addr.s_addr);
    list[i].port = ntohs(sa.sin_port);
  }
  return n;
}

int TcpResolve(const char* host, const char* service, THostList& list, int passive) {
  return TcpResolveList(host, service, list, AF_INET, SOCK_STREAM, passive);
}

TSocket TcpSocket() { return native::NewSocket(); }

int TcpSetNonBlock(TSocket s, uint32_t flag) { return native::SetNonBlock(s, flag); }
int TcpBlocking(TSocket s) { return TcpSetNonBlock(s, 0); }
int TcpNonBlocking(TSocket s) { return TcpSetNonBlock(s, 1); }

int TcpNoDelay(TSocket s) {
  const int yes = 1;
  return setsockopt(native::H(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes) == 0 ? 0
                                                                                                     : -1;
}

void TcpRecvBufSize(TSocket s, int size) {
  setsockopt(native::H(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
}

void TcpSendBufSize(TSocket s, int size) {
  setsockopt(native::H(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
}

bool TcpReadable(TSocket s) { return s == INVALID_SOCK || WaitSocketFor(s, false, 0) != 0; }

int TcpGetError(TSocket s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(native::H(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return NetLastError();
  return err;
}

int TcpConnectAddr(TSocket s, const TSockAddr& addr, uint32_t timeoutMs,
                   const std::function<bool()>& givenUp, uint32_t stepMs) {
  if (s == INVALID_SOCK) return -1;
  if (TcpNonBlocking(s) != 0) return -1;
  sockaddr_in sa;
  std::memcpy(&sa, addr.bytes, sizeof sa);
  int result = -1;
  if (connect(native::H(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    result = 0;
  } else if (native::IsPendingConnect(NetLastError())) {
    // Whatever code the platform gives for a pending connect, wait for it and then ask the
    // socket how it ended: writable alone also means "refused" on some systems.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (uint32_t left = timeoutMs;;) {
      const uint32_t wait = givenUp && stepMs > 0 && stepMs < left ? stepMs : left;
      const int ready = WaitSocketFor(s, true, wait);
      if (ready > 0 && TcpGetError(s) == 0) result = 0;
      if (ready != 0 || wait == left || (givenUp && givenUp())) break;
      left = MsLeft(deadline);
      if (left == 0) break;
    }
  }
  // Callers read and write with blocking calls and time-outs.
  if (TcpBlocking(s) != 0) return -1;
  return result;
}

int TcpConnect(TSocket s, uint32_t addr, uint16_t port, uint32_t timeoutMs,
               const std::function<bool()>& givenUp, uint32_t stepMs) {
  TSockAddr sa;
  TcpSockAddrSet(sa, addr, port);
  return TcpConnectAddr(s, sa, timeoutMs, givenUp, stepMs);
}

void TcpClose(TSocket& s, uint32_t drainMs) {
  if (s == INVALID_SOCK) return;
  native::ShutdownSend(s);
  if (drainMs > 0) {
    // Read and drop what the peer still sends, until it closes, pauses for 10 ms after the
    // first data, fails, or the whole drain time is used up: a peer that keeps sending
    // cannot hold us here.
    const auto deadline = Clock::now() + std::chrono::milliseconds(drainMs);
    uint32_t wait = drainMs;
    char scrap[256];
    while (wait > 0 && WaitSocketFor(s, false, wait) > 0) {
      if (native::Recv(s, scrap, sizeof scrap) <= 0) break;
      const uint32_t left = MsLeft(deadline);
      wait = left < 10 ? left : 10;
    }
  }
  native::CloseSocket(s);
  s = INVALID_SOCK;
}

int TcpRead(TSocket s, void* buf, uint32_t len, uint32_t timeoutMs, uint32_t* armedMs) {
  if (len != 0 && buf == nullptr) return -1;
  char* p = static_cast<char*>(buf);
  return Transfer(s, false, len, timeoutMs, armedMs,
                  [&](uint32_t done, int n) { return native::Recv(s, p + done, n); });
}

int TcpWrite(TSocket s, const void* buf, uint32_t len, uint32_t timeoutMs, uint32_t* armedMs) {
  if (len != 0 && buf == nullptr) return -1;
  const char* p = static_cast<const char*>(buf);
  return Transfer(s, true, len, timeoutMs, armedMs,
                  [&](uint32_t done, int n) { return native::Send(s, p + done, n); });
}

int TcpWriteGather(TSocket s, const TIoSpan* spans, uint32_t count, uint32_t timeoutMs, uint32_t* armedMs) {
  if (count > kTcpMaxSpans || (count != 0 && spans == nullptr)) return -1;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (spans[i].size != 0 && spans[i].data == nullptr) return -1;
    total += spans[i].size;
  }
  if (total > uint64_t(INT_MAX)) return -1;
  native::Span out[kTcpMaxSpans];
  return Transfer(s, true, uint32_t(total), timeoutMs, armedMs, [&](uint32_t done, int) {
    uint32_t first = 0;
    while (done >= spans[first].size) done -= spans[first++].size;  // done < total: ends in range
    for (uint32_t i = first; i < count; ++i) {
      const uint32_t cut = i == first ? done : 0;
      native::SetSpan(out[i - first], static_cast<const uint8_t*>(spans[i].data) + cut, spans[i].size - cut);
    }
    return native::SendSpans(s, out, count - first);
  });
}

int TcpReadSome(TSocket s, void* buf, uint32_t len, uint32_t timeoutMs, uint32_t& armedMs) {
  if (len == 0 || buf == nullptr || len > uint32_t(INT_MAX)) return -1;
  if (NeedsArming(armedMs, timeoutMs)) {
    if (native::SetIoTimeout(s, false, timeoutMs) != 0) return -1;
    armedMs = timeoutMs;
  }
  for (;;) {
    const int r = native::Recv(s, buf, int(len));
    if (r < 0 && native::IsInterrupted(NetLastError())) continue;
    return r < 0 ? -1 : r;
  }
}

TSocket TcpListen(uint32_t addr, uint16_t port, int backlog, uint16_t* boundPort) {
  if (boundPort != nullptr) *boundPort = 0;
  TSocket s = TcpSocket();
  if (s == INVALID_SOCK) return INVALID_SOCK;
  native::ReuseAddress(s);
  TSockAddr sa;
  TcpSockAddrSet(sa, addr, port);
  sockaddr_in in;
  std::memcpy(&in, sa.bytes, sizeof in);
  if (bind(native::H(s), reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0 || listen(native::H(s), backlog) != 0) {
    TcpClose(s, 0);
    return INVALID_SOCK;
  }
  if (boundPort != nullptr) {
    socklen_t len = sizeof in;
    if (getsockname(native::H(s), reinterpret_cast<sockaddr*>(&in), &len) == 0) *boundPort = ntohs(in.sin_port);
  }
  return s;
}

TSocket TcpAccept(TSocket listener, uint32_t timeoutMs) {
  if (listener == INVALID_SOCK) return INVALID_SOCK;
  if (WaitSocketFor(listener, false, timeoutMs) <= 0) return INVALID_SOCK;
  return native::Accept(listener);
}

void TcpAbort(TSocket& s) {
  if (s == INVALID_SOCK) return;
  linger lg;
  lg.l_onoff = 1;
  lg.l_linger = 0;
  setsockopt(native::H(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
  native::CloseSocket(s);
  s = INVALID_SOCK;
}

}  // namespace mfs
