// The deliverable against the test cluster, through the test host under Wine: a session made
// through the exports stays connected while the host idles (the plug-in's timer keeps it
// alive past the master's 10 s limit) and is closed properly at unload.
//
// The master's own list of sessions (mfscli -SMS, run as a Unix program from Wine) is the
// judge: a connected session is active, one whose link simply dropped is kept for a while,
// a closed one is marked for removal at once.
#include <gtest/gtest.h>

#include <string>

#include "cluster_env.h"
#include "platform/tcp.h"
#include "plugin_host.h"
#include "robot.h"
#include "session/mfs_client.h"
#include "unix_tools.h"

namespace testhost {
namespace {

// An info string (the mount point sent at registration) that names one session.
std::string UniqueInfo(const char* what) {
  return std::string("/mnt/dolmen-host-") + what + "-" + std::to_string(GetCurrentProcessId()) +
         "-" + std::to_string(GetTickCount64());
}

MasterSessions Sessions() {
  const auto& c = mfs::test::Cluster();
  return ListMasterSessions(c.master, c.cliPort ? c.cliPort : c.port);
}

#define REQUIRE_CLUSTER_UNDER_WINE()                                          \
  do {                                                                        \
    MFS_REQUIRE_CLUSTER();                                                    \
    if (!UnderWine()) GTEST_SKIP() << "the master's list is read under Wine"; \
  } while (0)

// A session whose link the test can cut without the farewell.
class CuttableClient : public mfs::TMfsClient {
 public:
  CuttableClient() : TMfsClient(false, nullptr) {}
  void CutLink() {
    mfs::TLockGuard g(FLockScWr);
    CloseSocket();
    SetConnected(false);
  }
};

// The judge itself, with sessions made by the client library: connected is active, a cut
// link is kept for a later return, a closed session is not.
TEST(HostSessionCluster, MasterListTellsConnectedDroppedAndClosedSessionsApart) {
  REQUIRE_CLUSTER_UNDER_WINE();
  const auto& c = mfs::test::Cluster();
  mfs::NetStartup();
  std::string closedInfo = UniqueInfo("closed"), cutInfo = UniqueInfo("cut");
  CuttableClient closed, cut;
  for (auto* s : {&closed, &cut}) {
    s->SetHostPort(mfs::U16(c.master.c_str()), mfs::U16(std::to_string(c.port).c_str()));
  }
  closed.SetInfo(mfs::Utf8ToUtf16(closedInfo));
  cut.SetInfo(mfs::Utf8ToUtf16(cutInfo));
  ASSERT_EQ(0, closed.Connect());
  ASSERT_EQ(0, cut.Connect());
  MasterSessions before = Sessions();
  ASSERT_TRUE(before.ok) << "mfscli could not be run from Wine";
  EXPECT_TRUE(before.IsActive(closedInfo));
  EXPECT_TRUE(before.IsActive(cutInfo));

  EXPECT_EQ(0, closed.Close());
  cut.CutLink();
  MasterSessions after;
  for (int i = 0; i < 50; ++i) {  // the master notices the cut link within moments
    after = Sessions();
    if (!after.IsActive(cutInfo)) break;
    Sleep(100);
  }
  ASSERT_TRUE(after.ok);
  EXPECT_TRUE(after.IsClosedOrGone(closedInfo));
  EXPECT_TRUE(after.IsSustained(cutInfo));
  EXPECT_FALSE(after.IsClosedOrGone(cutInfo));
  mfs::NetCleanup();
}

// Through the exports: a listing makes the connection's session; the host then only
// dispatches messages for 15 s (the master drops a silent client after 10 s); the session is
// still active; after the unload it is gone (closed, not merely dropped).
TEST(HostSessionCluster, IdleSessionIsKeptAliveAndClosedAtUnload) {
  REQUIRE_CLUSTER_UNDER_WINE();
  const auto& c = mfs::test::Cluster();
  TempDir dir;
  PluginHost host(PluginHost::BuiltPluginPath());
  ASSERT_TRUE(host.Load()) << host.LastError();
  auto findFirst = host.Export<TFsFindFirstWFn>("FsFindFirstW");
  auto findClose = host.Export<TFsFindCloseFn>("FsFindClose");
  ASSERT_TRUE(findFirst && findClose) << "the plug-in exports no listing";

  std::string info = UniqueInfo("keepalive");
  ASSERT_TRUE(WriteFileBytes(dir.File(L"moosefs.ini"),
                             "[keep]\r\nhost=" + c.master + "\r\nport=" + std::to_string(c.port) +
                                 "\r\ninfo=" + info + "\r\n"));
  ASSERT_TRUE(host.Init(dir.File(L"wincmd.ini"))) << host.LastError();

  Robot robot(30000);  // no box may appear (an error box would mean no session)
  WIN32_FIND_DATAW fd = {};
  HANDLE h = host.OnHostThread([&] {
    wchar_t path[] = L"\\keep\\";
    return findFirst(path, &fd);
  });
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_STREQ(L".", fd.cFileName);
  host.OnHostThread([&] { return findClose(h); });
  ASSERT_TRUE(Sessions().IsActive(info)) << "no session registered with info " << info;

  host.Idle(15000);
  MasterSessions idle = Sessions();
  ASSERT_TRUE(idle.ok);
  EXPECT_TRUE(idle.IsActive(info)) << "session dropped while the host was idle";

  ASSERT_TRUE(host.Unload()) << host.LastError();
  MasterSessions gone = Sessions();
  ASSERT_TRUE(gone.ok);
  EXPECT_TRUE(gone.IsClosedOrGone(info)) << "session not closed at unload";
  EXPECT_TRUE(robot.Finish()) << robot.Report();
}

}  // namespace
}  // namespace testhost
