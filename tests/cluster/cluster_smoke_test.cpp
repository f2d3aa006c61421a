// The test cluster itself: both masters take connections and master A knows all its chunk
// servers. When this fails, every other cluster test's failure is about the cluster.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

}  // namespace
}  // namespace mfs::test
