// What the benchmarks share: where the test cluster is (scripts/with-cluster.sh says so in
// the environment) and how elapsed time is taken. A header, as every .cpp here is a program.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "session/mfs_client.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

inline double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Best and median of a set of timings.
struct Figures {
  double best, median;
};
inline Figures Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Under Wine: a name as Windows sees it (ASCII only), and a Unix path through drive Z:.
inline std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }
inline std::wstring WinePath(const std::string& unixPath) {
  std::wstring w = L"Z:" + Widen(unixPath);
  for (auto& c : w) c = c == L'/' ? L'\\' : c;
  return w;
}

// The test cluster's master and its mfsmount folder; empty outside scripts/with-cluster.sh.
struct TestCluster {
  std::string master = Env("MFS_TEST_MASTER");
  std::string port = Env("MFS_TEST_PORT");
  std::string mount = Env("MFS_TEST_MOUNT");

  bool ok() const { return !master.empty() && !port.empty() && !mount.empty(); }
  void Aim(mfs::TMfsClient& c) const { c.SetHostPort(mfs::Utf8ToUtf16(master), mfs::Utf8ToUtf16(port)); }
};

}  // namespace bench
