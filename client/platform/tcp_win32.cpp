// Socket calls of the TCP layer on Windows Sockets 2.
#include "platform/tcp_native.h"

namespace mfs {

int NetStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data);
}

void NetCleanup() { WSACleanup(); }

int NetLastError() { return WSAGetLastError(); }

namespace native {

namespace {

TSocket Wrap(SOCKET s) { return s == INVALID_SOCKET ? INVALID_SOCK : static_cast<TSocket>(s); }

// One socket in one set: >0 ready, 0 time-out, <0 error. Never the same socket in two sets
// of one call: Wine's server aborts on such a wait once it is signalled.
int SelectOne(SOCKET s, bool read, bool write, bool except, uint32_t ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv;
  tv.tv_sec = long(ms / 1000);
  tv.tv_usec = long(ms % 1000) * 1000;
  return select(0, read ? &set : nullptr, write ? &set : nullptr, except ? &set : nullptr, &tv);
}

}  // namespace

TSocket NewSocket() { return Wrap(socket(AF_INET, SOCK_STREAM, 0)); }

TSocket Accept(TSocket s) { return Wrap(accept(H(s), nullptr, nullptr)); }

int CloseSocket(TSocket s) { return closesocket(H(s)); }

int SetNonBlock(TSocket s, uint32_t flag) {
  u_long v = flag;
  return ioctlsocket(H(s), FIONBIO, &v) == 0 ? 0 : -1;
}

void ShutdownSend(TSocket s) { shutdown(H(s), SD_SEND); }

void ReuseAddress(TSocket) {}  // SO_REUSEADDR on Windows would let another socket steal the port

int Recv(TSocket s, void* p, int n) { return recv(H(s), static_cast<char*>(p), n, 0); }

int Send(TSocket s, const void* p, int n) { return send(H(s), static_cast<const char*>(p), n, 0); }

int SendSpans(TSocket s, Span* spans, uint32_t count) {
  DWORD sent = 0;
  if (WSASend(H(s), spans, DWORD(count), &sent, 0, nullptr, nullptr) != 0) return -1;
  return int(sent);
}

int SetIoTimeout(TSocket s, bool send, uint32_t ms) {
  const DWORD v = ms;  // milliseconds; 0 is no time-out
  return setsockopt(H(s), SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO,
                    reinterpret_cast<const char*>(&v), sizeof v);
}

// Winsock reports a refused connect in the exception set only, so a connect wait looks there
// between short waits for writability. Wine signals a refused connect in neither set, so the
// socket's own error is asked too (otherwise the whole time-out would pass there).
int WaitSocket(TSocket s, bool forWrite, uint32_t ms) {
  if (!forWrite) return SelectOne(H(s), true, false, false, ms);
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    const uint32_t left = spent >= ms ? 0 : ms - spent;
    int r = SelectOne(H(s), false, true, false, left < 20 ? left : 20);
    if (r != 0) return r;
    r = SelectOne(H(s), false, false, true, 0);
    if (r != 0) return r;
    if (TcpGetError(s) != 0) return 1;  // the caller reads the error and fails
    if (left == 0) return 0;
  }
}

bool IsPendingConnect(int err) { return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS || err == WSAEALREADY; }
bool IsInterrupted(int err) { return err == WSAEINTR; }
void SetTimedOutError() { WSASetLastError(WSAETIMEDOUT); }

}  // namespace native
}  // namespace mfs
