// Against the test cluster: the keep-alive timer holds an idle pooled session open past the
// master's 10 s limit while the loading thread dispatches messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "cluster_env.h"
#include "frame/pool.h"
#include "frame/state.h"
#include "host_settings.h"

namespace dolmen {
namespace {

void PumpMessages(DWORD ms) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

TEST(KeepAliveTimer, KeepsAnIdleSessionAlive) {
  MFS_REQUIRE_CLUSTER();
  const auto& cluster = mfs::test::Cluster();
  test::ScratchDir dir;
  std::string ini = "[cluster]\r\nhost=" + cluster.master + "\r\nport=" +
                    std::to_string(cluster.port) + "\r\ninfo=/mnt/dolmen-keepalive\r\n";
  std::wstring iniPath = dir.Write(L"moosefs.ini", ini);

  UnitStart();  // the timer runs on this thread
  SetConnIniPath(std::u16string(iniPath.begin(), iniPath.end()));
  mfs::TMfsClient* s = GetClient(u"cluster");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Connect(), 0);
  const uint32_t session = s->SessionID();
  ASSERT_NE(session, 0u);

  // Idle for 15 s; the master drops a client it hears nothing from for 10 s.
  PumpMessages(15000);
  EXPECT_TRUE(s->GetConnected());
  EXPECT_LT(s->GetSockTimeDt(), 2500u);
  int64_t total = 0, avail = 0, trash = 0, reserved = 0;
  uint32_t inodes = 0;
  EXPECT_EQ(s->StatFs(total, avail, trash, reserved, inodes), 0);
  EXPECT_GT(total, 0);
  EXPECT_EQ(s->SessionID(), session);

  // Unload frees the pool; that each session says its farewell there is shown with a fake
  // master (the master keeps a closed session listed until its next clean-up, so it is not
  // told apart from the outside here).
  UnitStop(false);
  EXPECT_EQ(ClientCount(), 0u);
}

}  // namespace
}  // namespace dolmen
