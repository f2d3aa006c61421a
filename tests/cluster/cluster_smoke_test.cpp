// The test cluster itself: both masters take connections and master A knows all its chunk
// servers. When this fails, every other cluster test's failure is about the cluster.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cluster_env.h"
#include "platform/tcp.h"

namespace mfs::test {
namespace {

bool Connects(const std::string& host, uint16_t port) {
  THostList list{};
  if (TcpResolve(host.c_str(), std::to_string(port).c_str(), list, 0) < 1) return false;
  SocketGuard s(TcpSocket());
  return s.get() != INVALID_SOCK && TcpConnect(s.get(), list[0].addr, list[0].port, 2000) == 0;
}

TEST(ClusterSmoke, MastersAnswerAndChunkServersAreListed) {
  MFS_REQUIRE_CLUSTER();
  const ClusterEnv& c = Cluster();
  EXPECT_TRUE(Connects(c.master, c.port)) << "master A at " << c.master << ":" << c.port;
  EXPECT_TRUE(Connects(c.master, c.pwPort)) << "master B at " << c.master << ":" << c.pwPort;
  EXPECT_GE(c.csCount, 2);

  // The oracle mount is reachable from this build and takes a write.
  if (!c.mount.empty()) {
#ifdef _WIN32
    const std::string path = c.mountLocal + "\\smoke-win.txt";
#else
    const std::string path = c.mountLocal + "/smoke-native.txt";
#endif
    { std::ofstream(path, std::ios::binary) << "smoke"; }
    std::string back;
    std::getline(std::ifstream(path, std::ios::binary), back);
    EXPECT_EQ(back, "smoke") << path;
    std::remove(path.c_str());
  }

  if (!ClusterToolsAvailable()) return;
  // Rows "chunk servers:\t<ip>\t<port>\t<id>\t<labels>\t<version>\t<chunks>\t<maintenance>
  // \t...\t<used>\t<total>..."; a server that has not reported its disks shows total 0.
  std::istringstream rows(ClusterCli("-SCS"));
  int ready = 0;
  for (std::string line; std::getline(rows, line);) {
    std::istringstream f(line);
    std::string field[11];
    for (auto& x : field) std::getline(f, x, '\t');
    if (field[0] == "chunk servers:" && field[1] == c.master && std::atoll(field[10].c_str()) > 0)
      ++ready;
  }
  EXPECT_EQ(ready, c.csCount);

  // Session checks of other tests rest on this list: it must show the wrapper's own mount,
  // or "no longer listed" would hold for every session.
  if (!c.mount.empty()) {
    auto infos = ActiveSessionInfos();
    EXPECT_NE(std::find(infos.begin(), infos.end(), c.mount), infos.end())
        << "mfsmount's session at " << c.mount << " is not among the active sessions";
  }
}

// A master killed after its hourly metadata store can find in its changelog the removal of a
// session the stored metadata no longer holds; MooseFS 3.0 then refuses to start ("Bad session
// id"), and every later test would fail. The cluster script mends that entry: here it is made
// by hand after a kill, and the master must start with the file written before it intact.
TEST(ClusterSmoke, MasterStartsAgainAfterACrashBesideItsHourlyStore) {
  MFS_REQUIRE_CLUSTER_TOOLS();
  const ClusterEnv& c = Cluster();
  const std::string path = c.mount.empty() ? "" : c.mount + "/before-the-crash.txt";
  if (!path.empty()) std::ofstream(path, std::ios::binary) << "kept";
  struct Start {
    ~Start() { RunClusterScript("master-start"); }
  } start;
  ASSERT_EQ(0, RunClusterScript("master-kill"));
  const std::string changelog = c.clusterDir + "/master-a/data/changelog.0.mfs";
  unsigned long long last = 0;
  {
    std::ifstream in(changelog, std::ios::binary);
    for (std::string line; std::getline(in, line);) last = std::strtoull(line.c_str(), nullptr, 10);
  }
  ASSERT_NE(0u, last) << changelog;
  std::ofstream(changelog, std::ios::binary | std::ios::app)
      << last + 1 << ": " << std::time(nullptr) << "|SESDEL(999999)\n";
  const bool started = RunClusterScript("master-start") == 0;
  EXPECT_TRUE(started);
  if (started && !path.empty()) {  // the mount waits for a master that is not there
    std::string back;
    std::getline(std::ifstream(path, std::ios::binary), back);
    EXPECT_EQ("kept", back);
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace mfs::test
