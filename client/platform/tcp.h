// Thin IPv4 TCP layer over Windows Sockets or POSIX sockets: resolution, connect with a
// time-out, whole-buffer reads and writes each bounded by its time-out, close with a bounded
// drain. Shared code in tcp.cpp, the platform's calls in tcp_posix.cpp / tcp_win32.cpp.
// No routine logs, raises or retries; each reports through its result only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace mfs {

// Platform socket handle widened to pointer size; all bits set means "no socket".
using TSocket = std::uintptr_t;
constexpr TSocket INVALID_SOCK = ~TSocket(0);

#pragma pack(push, 1)
struct host_rec {
  uint32_t addr;  // IPv4 address, host byte order (127.0.0.1 is 0x7F000001)
  uint16_t port;  // host byte order
};
#pragma pack(pop)

constexpr int kHostListMax = 256;
using THostList = host_rec[kHostListMax];

// Our own copy of an IPv4 socket address (16 bytes, network byte order inside).
struct TSockAddr {
  unsigned char bytes[16];
};

// Starts and stops the socket library (WSAStartup 2.2 on Windows; nothing elsewhere).
int NetStartup();
void NetCleanup();
// Last socket error of the calling thread (WSAGetLastError or errno).
int NetLastError();

int TcpSockAddrSet(TSockAddr& out, uint32_t addr, uint16_t port);
// Up to 256 addresses; -1 when resolution fails. A host or service starting with '*' is none.
int TcpGetAddrInfo(TSockAddr out[kHostListMax], const char* host, const char* service,
                   int family, int sockType, int passive);
int TcpResolveList(const char* host, const char* service, THostList& list, int family,
                   int sockType, int passive);
int TcpResolve(const char* host, const char* service, THostList& list, int passive);

TSocket TcpSocket();
int TcpSetNonBlock(TSocket s, uint32_t flag);
int TcpBlocking(TSocket s);
int TcpNonBlocking(TSocket s);
int TcpNoDelay(TSocket s);
void TcpRecvBufSize(TSocket s, int size);
void TcpSendBufSize(TSocket s, int size);
// 0 when connected within the time-out; -1 otherwise. The socket is blocking afterwards.
// givenUp, when set, is asked every stepMs while the connect is pending (a listener that
// takes no more connections, e.g. a frozen one with its backlog full): true ends it, failed.
int TcpConnectAddr(TSocket s, const TSockAddr& addr, uint32_t timeoutMs,
                   const std::function<bool()>& givenUp = nullptr, uint32_t stepMs = 250);
int TcpConnect(TSocket s, uint32_t addr, uint16_t port, uint32_t timeoutMs,
               const std::function<bool()>& givenUp = nullptr, uint32_t stepMs = 250);
int TcpGetError(TSocket s);
// Shuts down sending, drains what the peer still sends (bounded in total by drainMs),
// closes, and leaves INVALID_SOCK in the variable.
void TcpClose(TSocket& s, uint32_t drainMs);
// The socket's own time-out is set for each call unless the caller keeps a record of it in
// armedMs (start with kTcpNotArmed): then it is set only when the time-out asked for differs
// from the record by more than a few milliseconds, and the record follows. Each setting is a
// system call, which under Wine costs as much as a receive.
constexpr uint32_t kTcpNotArmed = 0xFFFFFFFFu;
// Both time-outs of a socket as last set, kept as long as the socket by whoever keeps it.
struct TTcpArmed {
  uint32_t recv = kTcpNotArmed;
  uint32_t send = kTcpNotArmed;
};
// len when all bytes arrived/left; 0 when the peer closed (or len is 0); -1 on error or time-out.
// The time-out (0: none) bounds the whole transfer, however many pieces it takes.
int TcpRead(TSocket s, void* buf, uint32_t len, uint32_t timeoutMs, uint32_t* armedMs = nullptr);
int TcpWrite(TSocket s, const void* buf, uint32_t len, uint32_t timeoutMs, uint32_t* armedMs = nullptr);
// A gathered send: the spans in order as one stream of bytes, each system call taking as
// many of them as the kernel will, so that message heads and their data need no copy into
// one buffer. As TcpWrite for their total; -1 for more than kTcpMaxSpans spans.
struct TIoSpan {
  const void* data;
  uint32_t size;
};
constexpr uint32_t kTcpMaxSpans = 136;
int TcpWriteGather(TSocket s, const TIoSpan* spans, uint32_t count, uint32_t timeoutMs, uint32_t* armedMs = nullptr);
// One receive of at most len bytes, for callers that parse messages out of whatever has
// arrived (one call takes all that is there): the bytes received, 0 when the peer closed,
// -1 on error or when timeoutMs (0: none) passed without data.
int TcpReadSome(TSocket s, void* buf, uint32_t len, uint32_t timeoutMs, uint32_t& armedMs);

// True when a read would not wait: the peer closed, reset, or sent something (or the check
// failed). One readiness check, no waiting.
bool TcpReadable(TSocket s);

// Listening and accepting, for local test servers: a listener on addr:port (port 0 takes a
// free one, reported in boundPort), and one accepted connection within the time-out.
TSocket TcpListen(uint32_t addr, uint16_t port, int backlog, uint16_t* boundPort);
TSocket TcpAccept(TSocket listener, uint32_t timeoutMs);
// Closes at once with a reset instead of an orderly close.
void TcpAbort(TSocket& s);

// RAII owner of a socket for code that is not bound to the TcpClose-on-a-field pattern.
class SocketGuard {
 public:
  explicit SocketGuard(TSocket s = INVALID_SOCK, uint32_t drainMs = 0) : s_(s), drain_(drainMs) {}
  ~SocketGuard() { TcpClose(s_, drain_); }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  TSocket get() const { return s_; }
  TSocket& ref() { return s_; }
 private:
  TSocket s_;
  uint32_t drain_;
};

}  // namespace mfs
