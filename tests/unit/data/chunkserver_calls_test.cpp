// What a small file costs in socket calls on the chunk-server side (under Wine each is one
// or two round trips to its server): a shim in front of the C library's socket calls counts
// those made on connections to the fake chunk server. Once a connection is kept, a 4 KiB
// upload sends the write open with its data in one call and WRITE_FINISH in another, a 4 KiB
// download one request, and neither connects or sets an option. POSIX builds only.
#ifndef _WIN32

#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "data/mfs_stream_download.h"
#include "data/mfs_stream_upload.h"
#include "fake_chunkserver.h"
#include "file_data_rig.h"

namespace {

enum Call { kSend, kRecv, kSetOpt, kGetOpt, kConnect, kPoll, kIoctl, kShutdown, kClose, kCalls };
const char* const kNames[kCalls] = {"send", "recv", "setsockopt", "getsockopt", "connect",
                                    "poll", "ioctl", "shutdown", "close"};
std::atomic<int> g_port{0};  // the chunk server's port while counting, else 0
std::atomic<int> g_counts[kCalls];

int PortOf(const sockaddr* sa) {
  return sa != nullptr && sa->sa_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port) : -1;
}

void Note(int fd, Call c) {
  const int port = g_port.load();
  if (port == 0) return;
  sockaddr_storage peer;
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return;
  if (PortOf(reinterpret_cast<const sockaddr*>(&peer)) == port) ++g_counts[c];
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
ssize_t send(int fd, const void* p, size_t n, int flags) {
  static auto next = Next<ssize_t (*)(int, const void*, size_t, int)>("send");
  Note(fd, kSend);
  return next(fd, p, n, flags);
}
ssize_t sendmsg(int fd, const msghdr* m, int flags) {  // a gathered send counts as a send
  static auto next = Next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  Note(fd, kSend);
  return next(fd, m, flags);
}
ssize_t recv(int fd, void* p, size_t n, int flags) {
  static auto next = Next<ssize_t (*)(int, void*, size_t, int)>("recv");
  Note(fd, kRecv);
  return next(fd, p, n, flags);
}
int setsockopt(int fd, int level, int name, const void* v, socklen_t len) {
  static auto next = Next<int (*)(int, int, int, const void*, socklen_t)>("setsockopt");
  Note(fd, kSetOpt);
  return next(fd, level, name, v, len);
}
int getsockopt(int fd, int level, int name, void* v, socklen_t* len) {
  static auto next = Next<int (*)(int, int, int, void*, socklen_t*)>("getsockopt");
  Note(fd, kGetOpt);
  return next(fd, level, name, v, len);
}
int connect(int fd, const sockaddr* sa, socklen_t len) {
  static auto next = Next<int (*)(int, const sockaddr*, socklen_t)>("connect");
  if (g_port.load() != 0 && PortOf(sa) == g_port.load()) ++g_counts[kConnect];
  return next(fd, sa, len);
}
int poll(pollfd* fds, nfds_t n, int ms) {
  static auto next = Next<int (*)(pollfd*, nfds_t, int)>("poll");
  if (n == 1) Note(fds[0].fd, kPoll);
  return next(fds, n, ms);
}
int ioctl(int fd, unsigned long req, ...) {
  static auto next = Next<int (*)(int, unsigned long, void*)>("ioctl");
  va_list ap;
  va_start(ap, req);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  Note(fd, kIoctl);
  return next(fd, req, arg);
}
int shutdown(int fd, int how) {
  static auto next = Next<int (*)(int, int)>("shutdown");
  Note(fd, kShutdown);
  return next(fd, how);
}
int close(int fd) {
  static auto next = Next<int (*)(int)>("close");
  Note(fd, kClose);
  return next(fd);
}
}

namespace mfs::test {
namespace {

struct Counts {
  int c[kCalls] = {};
  int total() const {
    int t = 0;
    for (int v : c) t += v;
    return t;
  }
};

// Counts the calls on connections to port made by what.
template <typename F>
Counts Counting(uint16_t port, F what) {
  for (auto& c : g_counts) c = 0;
  g_port = port;
  what();
  g_port = 0;
  Counts out;
  for (int i = 0; i < kCalls; ++i) out.c[i] = g_counts[i];
  return out;
}

void Print(const char* what, const Counts& n) {
  std::printf("%-28s", what);
  for (int i = 0; i < kCalls; ++i) std::printf(" %s %d", kNames[i], n.c[i]);
  std::printf("  (all %d)\n", n.total());
}

class ChunkServerCallsTest : public FileDataTest {};

TEST_F(ChunkServerCallsTest, A4KiBFileOnAKeptConnection) {
  const CsBytes src = Pattern(4096, 1);
  TMfsUploadOptions up;
  up.streams = 1;
  auto upload = [&](uint32_t inode) {
    const TMfsUploadResult r = MfsStreamUpload(rig.client(), inode, src.size(), [&](uint32_t, uint64_t pos, uint8_t* b, uint32_t n) {
      std::memcpy(b, src.data() + pos, n);
      return true;
    }, [](uint64_t) { return false; }, up);
    EXPECT_EQ(TMfsUploadEnd::kDone, r.end);
  };
  TMfsDownloadOptions down;
  down.streams = 1;
  auto download = [&](uint32_t inode) {
    const TMfsDownloadResult r =
        MfsStreamDownload(rig.client(), inode, src.size(), [](const uint8_t*, uint32_t) { return true; }, down);
    EXPECT_EQ(TMfsDownloadEnd::kDone, r.end);
  };
  const Counts firstUp = Counting(rig.cs.port(), [&] { upload(101); });
  const Counts keptUp = Counting(rig.cs.port(), [&] { upload(102); });
  const Counts keptDown = Counting(rig.cs.port(), [&] { download(101); });
  Print("4 KiB upload, new conn.", firstUp);
  Print("4 KiB upload, kept conn.", keptUp);
  Print("4 KiB download, kept conn.", keptDown);
  EXPECT_TRUE(rig.Image(102, 0, src.size()) == src);

  EXPECT_EQ(1, firstUp.c[kConnect]);
  for (const Counts* n : {&keptUp, &keptDown}) {
    EXPECT_EQ(0, n->c[kConnect]);
    EXPECT_EQ(0, n->c[kSetOpt]);
    EXPECT_EQ(0, n->c[kClose]);
    EXPECT_EQ(0, n->c[kShutdown]);
  }
  EXPECT_EQ(2, keptUp.c[kSend]);  // the open with its data, WRITE_FINISH
  EXPECT_EQ(1, keptDown.c[kSend]);
  EXPECT_LE(keptUp.c[kRecv], 2);  // the two statuses, together when they came together
  EXPECT_LE(keptDown.c[kRecv], 2);
}

}  // namespace
}  // namespace mfs::test

#endif  // _WIN32
