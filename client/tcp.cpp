// IPv4 TCP routines over Windows Sockets 2 or POSIX sockets. The small shim at the top is
// the only place that knows which; the routines below are written once.
#include "tcp.h"

#include <chrono>
#include <climits>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace mfs {

namespace {

#ifdef _WIN32
using NativeSock = SOCKET;
constexpr int kSendFlags = 0;
constexpr int kShutSend = SD_SEND;

inline NativeSock Native(TSocket s) { return static_cast<NativeSock>(s); }
inline TSocket Wrap(NativeSock s) { return s == INVALID_SOCKET ? INVALID_SOCK : static_cast<TSocket>(s); }
inline int CloseNative(NativeSock s) { return closesocket(s); }

bool IsPendingConnect(int err) { return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS || err == WSAEALREADY; }
bool IsInterrupted(int err) { return err == WSAEINTR; }

int SetTimeoutOpt(NativeSock s, int opt, uint32_t ms) {
  const DWORD v = ms;  // milliseconds; 0 is no time-out
  return setsockopt(s, SOL_SOCKET, opt, reinterpret_cast<const char*>(&v), sizeof v);
}

// One socket in one set: >0 ready, 0 time-out, <0 error. Never the same socket in two sets
// of one call: Wine's server aborts on such a wait once it is signalled.
int SelectOne(NativeSock s, bool read, bool write, bool except, uint32_t ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv;
  tv.tv_sec = long(ms / 1000);
  tv.tv_usec = long(ms % 1000) * 1000;
  return select(0, read ? &set : nullptr, write ? &set : nullptr, except ? &set : nullptr, &tv);
}

// Waits until s is readable (forWrite false) or connected/failed (forWrite true).
// >0 ready, 0 time-out, <0 error. A closed or reset peer shows as readable. Winsock reports a
// refused connect in the exception set only, so a connect wait looks there between short
// waits for writability. Wine signals a refused connect in neither set, so the socket's own
// error is asked too (otherwise the whole time-out would pass there).
int WaitSocket(NativeSock s, bool forWrite, uint32_t ms) {
  if (!forWrite) return SelectOne(s, true, false, false, ms);
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    const uint32_t left = spent >= ms ? 0 : ms - spent;
    int r = SelectOne(s, false, true, false, left < 20 ? left : 20);
    if (r != 0) return r;
    r = SelectOne(s, false, false, true, 0);
    if (r != 0) return r;
    if (TcpGetError(Wrap(s)) != 0) return 1;  // the caller reads the error and fails
    if (left == 0) return 0;
  }
}
#else
using NativeSock = int;
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed peer must not raise SIGPIPE
constexpr int kShutSend = SHUT_WR;

inline NativeSock Native(TSocket s) { return static_cast<NativeSock>(s); }
inline TSocket Wrap(NativeSock s) { return s < 0 ? INVALID_SOCK : static_cast<TSocket>(s); }
inline int CloseNative(NativeSock s) { return close(s); }

bool IsPendingConnect(int err) { return err == EINPROGRESS || err == EALREADY || err == EINTR; }
bool IsInterrupted(int err) { return err == EINTR; }

int SetTimeoutOpt(NativeSock s, int opt, uint32_t ms) {
  timeval tv{};
  tv.tv_sec = time_t(ms / 1000);
  tv.tv_usec = suseconds_t(ms % 1000) * 1000;
  return setsockopt(s, SOL_SOCKET, opt, &tv, sizeof tv);
}

// poll rather than select: a descriptor above FD_SETSIZE must not overrun an fd_set.
int WaitSocket(NativeSock s, bool forWrite, uint32_t ms) {
  pollfd p{};
  p.fd = s;
  p.events = forWrite ? POLLOUT : POLLIN;
  const int timeout = ms > uint32_t(INT_MAX) ? INT_MAX : int(ms);
  return poll(&p, 1, timeout);
}
#endif

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, 0 once it has passed.
uint32_t MsLeft(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  return left >= 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(left) + 1;  // round up, never spin
}

// Waits for readiness, going on after an interruption until the whole time-out has passed.
int WaitSocketFor(NativeSock s, bool forWrite, uint32_t ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int r = WaitSocket(s, forWrite, ms);
    if (r >= 0 || !IsInterrupted(NetLastError())) return r;
    ms = MsLeft(deadline);
    if (ms == 0) return 0;
  }
}

}  // namespace

int NetStartup() {
#ifdef _WIN32
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data);
#else
  return 0;
#endif
}

void NetCleanup() {
#ifdef _WIN32
  WSACleanup();
#endif
}

int NetLastError() {
#ifdef _WIN32
  return WSAGetLastError();
#else
  return errno;
#endif
}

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

TSocket TcpSocket() {
#ifdef _WIN32
  return Wrap(socket(AF_INET, SOCK_STREAM, 0));
#else
  return Wrap(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
#endif
}

int TcpSetNonBlock(TSocket s, uint32_t flag) {
#ifdef _WIN32
  u_long v = flag;
  return ioctlsocket(Native(s), FIONBIO, &v) == 0 ? 0 : -1;
#else
  int v = flag != 0 ? 1 : 0;
  return ioctl(Native(s), FIONBIO, &v) == 0 ? 0 : -1;
#endif
}

int TcpBlocking(TSocket s) { return TcpSetNonBlock(s, 0); }
int TcpNonBlocking(TSocket s) { return TcpSetNonBlock(s, 1); }

int TcpNoDelay(TSocket s) {
  const int yes = 1;
  return setsockopt(Native(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes) == 0
             ? 0
             : -1;
}

void TcpRecvBufSize(TSocket s, int size) {
  setsockopt(Native(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
}

void TcpSendBufSize(TSocket s, int size) {
  setsockopt(Native(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
}

int TcpGetError(TSocket s) {
  int err = 0;
#ifdef _WIN32
  int len = sizeof err;
#else
  socklen_t len = sizeof err;
#endif
  if (getsockopt(Native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return NetLastError();
  return err;
}

int TcpConnectAddr(TSocket s, const TSockAddr& addr, uint32_t timeoutMs) {
  if (s == INVALID_SOCK) return -1;
  if (TcpNonBlocking(s) != 0) return -1;
  sockaddr_in sa;
  std::memcpy(&sa, addr.bytes, sizeof sa);
  int result = -1;
  if (connect(Native(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    result = 0;
  } else if (IsPendingConnect(NetLastError())) {
    // Whatever code the platform gives for a pending connect, wait for it and then ask the
    // socket how it ended: writable alone also means "refused" on some systems.
    if (WaitSocketFor(Native(s), true, timeoutMs) > 0 && TcpGetError(s) == 0) result = 0;
  }
  // Callers read and write with blocking calls and time-outs.
  if (TcpBlocking(s) != 0) return -1;
  return result;
}

int TcpConnect(TSocket s, uint32_t addr, uint16_t port, uint32_t timeoutMs) {
  TSockAddr sa;
  TcpSockAddrSet(sa, addr, port);
  return TcpConnectAddr(s, sa, timeoutMs);
}

void TcpClose(TSocket& s, uint32_t drainMs) {
  if (s == INVALID_SOCK) return;
  const NativeSock ns = Native(s);
  shutdown(ns, kShutSend);
  if (drainMs > 0) {
    // Read and drop what the peer still sends, until it closes, pauses for 10 ms after the
    // first data, fails, or the whole drain time is used up: a peer that keeps sending
    // cannot hold us here.
    const auto deadline = Clock::now() + std::chrono::milliseconds(drainMs);
    uint32_t wait = drainMs;
    char scrap[256];
    while (wait > 0 && WaitSocketFor(ns, false, wait) > 0) {
      const int r = recv(ns, scrap, sizeof scrap, 0);
      if (r <= 0) break;
      const uint32_t left = MsLeft(deadline);
      wait = left < 10 ? left : 10;
    }
  }
  CloseNative(ns);
  s = INVALID_SOCK;
}

int TcpRead(TSocket s, void* buf, uint32_t len, uint32_t timeoutMs) {
  if (len == 0) return 0;
  if (len > uint32_t(INT_MAX) || buf == nullptr) return -1;  // the result could not say it
  const NativeSock ns = Native(s);
  SetTimeoutOpt(ns, SO_RCVTIMEO, timeoutMs);
  char* p = static_cast<char*>(buf);
  uint32_t got = 0;
  while (got < len) {
    const int r = recv(ns, p + got, int(len - got), 0);
    if (r < 0 && IsInterrupted(NetLastError())) continue;
    if (r <= 0) return r < 0 ? -1 : 0;
    got += uint32_t(r);
  }
  return int(got);
}

int TcpWrite(TSocket s, const void* buf, uint32_t len, uint32_t timeoutMs) {
  if (len == 0) return 0;
  if (len > uint32_t(INT_MAX) || buf == nullptr) return -1;
  const NativeSock ns = Native(s);
  SetTimeoutOpt(ns, SO_SNDTIMEO, timeoutMs);
  const char* p = static_cast<const char*>(buf);
  uint32_t sent = 0;
  while (sent < len) {
    const int r = int(send(ns, p + sent, int(len - sent), kSendFlags));
    if (r < 0 && IsInterrupted(NetLastError())) continue;
    if (r <= 0) return r < 0 ? -1 : 0;
    sent += uint32_t(r);
  }
  return int(sent);
}

TSocket TcpListen(uint32_t addr, uint16_t port, int backlog, uint16_t* boundPort) {
  if (boundPort != nullptr) *boundPort = 0;
  TSocket s = TcpSocket();
  if (s == INVALID_SOCK) return INVALID_SOCK;
  const NativeSock ns = Native(s);
#ifndef _WIN32
  const int yes = 1;  // tests reopen the same port quickly
  setsockopt(ns, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  TSockAddr sa;
  TcpSockAddrSet(sa, addr, port);
  sockaddr_in in;
  std::memcpy(&in, sa.bytes, sizeof in);
  if (bind(ns, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0 || listen(ns, backlog) != 0) {
    TcpClose(s, 0);
    return INVALID_SOCK;
  }
  if (boundPort != nullptr) {
#ifdef _WIN32
    int len = sizeof in;
#else
    socklen_t len = sizeof in;
#endif
    if (getsockname(ns, reinterpret_cast<sockaddr*>(&in), &len) == 0) *boundPort = ntohs(in.sin_port);
  }
  return s;
}

TSocket TcpAccept(TSocket listener, uint32_t timeoutMs) {
  if (listener == INVALID_SOCK) return INVALID_SOCK;
  if (WaitSocketFor(Native(listener), false, timeoutMs) <= 0) return INVALID_SOCK;
  const TSocket s = Wrap(accept(Native(listener), nullptr, nullptr));
#ifndef _WIN32
  if (s != INVALID_SOCK) fcntl(Native(s), F_SETFD, FD_CLOEXEC);
#endif
  return s;
}

void TcpAbort(TSocket& s) {
  if (s == INVALID_SOCK) return;
  linger lg;
  lg.l_onoff = 1;
  lg.l_linger = 0;
  setsockopt(Native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
  CloseNative(Native(s));
  s = INVALID_SOCK;
}

}  // namespace mfs
