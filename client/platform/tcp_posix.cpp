// Socket calls of the TCP layer on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>

#include "platform/tcp_native.h"

namespace mfs {

// Sockets on POSIX need no library set-up, so start-up always succeeds and clean-up does nothing;
// NetLastError reads errno left by the last socket call.
int NetStartup() { return 0; }
void NetCleanup() {}
int NetLastError() { return errno; }

namespace native {

namespace {
// Any negative descriptor, the failure value of socket and accept, maps to INVALID_SOCK.
TSocket Wrap(int fd) { return fd < 0 ? INVALID_SOCK : static_cast<TSocket>(fd); }
}  // namespace

TSocket NewSocket() { return Wrap(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

TSocket Accept(TSocket s) {
  const int fd = accept(H(s), nullptr, nullptr);
  // The close-on-exec flag is set on the accepted descriptor after accept returns, matching what
  // SOCK_CLOEXEC gives NewSocket.
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return Wrap(fd);
}

int CloseSocket(TSocket s) { return close(H(s)); }

int SetNonBlock(TSocket s, uint32_t flag) {
  // FIONBIO takes an int that is nonzero to turn non-blocking on; any ioctl failure is reported as
  // -1.
  int v = flag != 0 ? 1 : 0;
  return ioctl(H(s), FIONBIO, &v) == 0 ? 0 : -1;
}

void ShutdownSend(TSocket s) { shutdown(H(s), SHUT_WR); }

void ReuseAddress(TSocket s) {
  const int yes = 1;
  setsockopt(H(s), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

int Recv(TSocket s, void* p, int n) { return int(recv(H(s), p, size_t(n), 0)); }

// MSG_NOSIGNAL: a closed peer must not raise SIGPIPE.
int Send(TSocket s, const void* p, int n) { return int(send(H(s), p, size_t(n), MSG_NOSIGNAL)); }

int SendSpans(TSocket s, Span* spans, uint32_t count) {
  msghdr m{};
  m.msg_iov = spans;
  m.msg_iovlen = count;
  return int(sendmsg(H(s), &m, MSG_NOSIGNAL));
}

int SetIoTimeout(TSocket s, bool send, uint32_t ms) {
  timeval tv{};
  // Example: 2500 ms gives 2 s and 500000 µs; 0 gives a zero timeval, which the socket takes as no
  // time-out.
  tv.tv_sec = time_t(ms / 1000);
  tv.tv_usec = suseconds_t(ms % 1000) * 1000;
  return setsockopt(H(s), SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &tv, sizeof tv);
}

// poll rather than select: a descriptor above FD_SETSIZE must not overrun an fd_set.
int WaitSocket(TSocket s, bool forWrite, uint32_t ms) {
  pollfd p{};
  p.fd = H(s);
  p.events = forWrite ? POLLOUT : POLLIN;
  // The wait is clamped to INT_MAX ms because poll takes an int, and a larger uint32_t cast to int
  // could turn negative, which poll takes as waiting forever.
  return poll(&p, 1, ms > uint32_t(INT_MAX) ? INT_MAX : int(ms));
}

// EINTR counts as pending too: an interrupted non-blocking connect carries on in the background.
bool IsPendingConnect(int err) { return err == EINPROGRESS || err == EALREADY || err == EINTR; }
bool IsInterrupted(int err) { return err == EINTR; }
void SetTimedOutError() { errno = ETIMEDOUT; }

}  // namespace native
}  // namespace mfs
