// Master sessions against the real MooseFS master of the test cluster: normal and meta
// registration, password exports, re-registration after a cut link, keep-alive and close.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/md5.h"
#include "cluster_env.h"
#include "session/mfs_client.h"

namespace mfs {
namespace {

constexpr uint32_t kStatFs = 402;  // answered by 36 bytes of space totals

// A session of the test cluster whose TCP link the test can cut from our side.
class ClusterClient : public TMfsClient {
 public:
  explicit ClusterClient(bool withNopThread = false, uint16_t port = 0)
      : TMfsClient(withNopThread, nullptr) {
    const auto& c = test::Cluster();
    SetHostPort(U16(c.master.c_str()), U16(std::to_string(port ? port : c.port).c_str()));
  }
  void CutLink() {
    TLockGuard g(FLockScWr);
    CloseSocket();
    SetConnected(false);
  }
  // One metadata request that every session may make.
  int32_t StatFs() {
    return Request(kStatFs, 0, nullptr, [](WireReader& a) {
      return a.left() == 36 ? 0 : kAnswerRejected;
    });
  }
};

// A mount-point text that names this test's session in mfscli's list of sessions.
std::u16string UniqueInfo(const char* what) {
  return U16(("/h3-" + std::string(what) + "-" + std::to_string(TickCount())).c_str());
}

// How mfscli lists the session registered with this mount-point text. A closed session
// leaves the active mounts at once; the master then keeps it among the inactive ones with no
// time left until its next clean-up (exactly what an unmounted mfsmount leaves), while a
// session whose link was merely cut keeps counting its sustain time down.
enum class Listed { kAbsent, kActive, kClosed, kSustained };

Listed SessionState(const std::u16string& info) {
  const std::string out = test::ClusterCli("-SMS");
  const std::string name = Utf16ToUtf8(info);
  size_t b = 0;
  while (b < out.size()) {
    size_t e = out.find('\n', b);
    if (e == std::string::npos) e = out.size();
    const std::string line = out.substr(b, e - b);
    b = e + 1;
    std::vector<std::string> f;
    for (size_t p = 0, q; p <= line.size(); p = q + 1) {
      q = line.find('\t', p);
      if (q == std::string::npos) q = line.size();
      f.push_back(line.substr(p, q - p));
    }
    if (f.size() < 4 || f[3] != name) continue;
    if (f[0].rfind("active", 0) == 0) return Listed::kActive;
    return f.back() == "0" ? Listed::kClosed : Listed::kSustained;
  }
  return Listed::kAbsent;
}

TEST(SessionCluster, RegistersNormalAndMetaSessions) {
  MFS_REQUIRE_CLUSTER();
  ClusterClient normal;
  ASSERT_EQ(normal.Connect(), 0);
  EXPECT_TRUE(normal.GetConnected());
  EXPECT_NE(normal.SessionID(), 0u);
  EXPECT_GE(normal.MasterVer(), 0x030000u);  // the 35-byte answer carries the version
  EXPECT_GE(normal.MinGoal(), 1);
  EXPECT_LE(normal.MaxGoal(), 9);
  EXPECT_EQ(normal.StatFs(), 0);

  ClusterClient meta;
  meta.SetMetaSession(true);
  ASSERT_EQ(meta.Connect(), 0);
  EXPECT_NE(meta.SessionID(), 0u);
  EXPECT_NE(meta.SessionID(), normal.SessionID());
  EXPECT_GE(meta.MasterVer(), 0x030000u);  // the 19-byte answer too
}

TEST(SessionCluster, PasswordExport) {
  MFS_REQUIRE_CLUSTER();
  const auto& env = test::Cluster();
  ASSERT_NE(env.pwPort, 0);
  {
    SCOPED_TRACE("no password");
    ClusterClient c(false, env.pwPort);
    EXPECT_EQ(c.Connect(), 36);
    EXPECT_FALSE(c.GetConnected());
    EXPECT_FALSE(c.HasSocket());
  }
  {
    SCOPED_TRACE("wrong password");
    ClusterClient c(false, env.pwPort);
    c.SetPass(u"not-the-password");
    EXPECT_EQ(c.Connect(), 37);
    EXPECT_FALSE(c.GetConnected());
  }
  {
    SCOPED_TRACE("right password as plain text");
    ClusterClient c(false, env.pwPort);
    c.SetPass(U16(env.password.c_str()));
    ASSERT_EQ(c.Connect(), 0);
    EXPECT_EQ(c.StatFs(), 0);
  }
  {
    SCOPED_TRACE("wrong plain password, then the right digest from a prompt");
    ClusterClient c(false, env.pwPort);
    c.SetPass(u"not-the-password");
    EXPECT_EQ(c.Connect(), 37);
    c.SetMD5P(MD5String(U16(env.password.c_str()), true));
    EXPECT_EQ(c.Connect(), 0);
  }
}

TEST(SessionCluster, ReConnectKeepsTheSessionAfterTheLinkIsCut) {
  MFS_REQUIRE_CLUSTER();
  ClusterClient c;
  ASSERT_EQ(c.Connect(), 0);
  const uint32_t sid = c.SessionID();
  c.CutLink();
  EXPECT_EQ(c.StatFs(), -1);  // nothing is sent on a broken session
  ASSERT_EQ(c.Connect(), 0);  // re-registers the same id
  EXPECT_EQ(c.SessionID(), sid);
  EXPECT_EQ(c.StatFs(), 0);
}

TEST(SessionCluster, KeepAliveThreadHoldsAnIdleSessionTheMasterDropsOtherwise) {
  MFS_REQUIRE_CLUSTER();
  ClusterClient kept(true);
  ClusterClient idle(false);
  ASSERT_EQ(kept.Connect(), 0);
  ASSERT_EQ(idle.Connect(), 0);
  const uint32_t keptSid = kept.SessionID();
  SleepMs(15000);  // the master drops a client it has read nothing from for 10 s
  // The kept session answers at once (the master's own NOPs meanwhile are skipped).
  EXPECT_TRUE(kept.GetConnected());
  EXPECT_EQ(kept.StatFs(), 0);
  EXPECT_EQ(kept.SessionID(), keptSid);
  // The idle one finds its link gone, and the next Connect registers it again.
  EXPECT_EQ(idle.StatFs(), -1);
  EXPECT_FALSE(idle.GetConnected());
  ASSERT_EQ(idle.Connect(), 0);
  EXPECT_EQ(idle.StatFs(), 0);
}

TEST(SessionCluster, CloseEndsTheSession) {
  MFS_REQUIRE_CLUSTER();
  // mfscli runs only beside the native build; under Wine the client's side is checked.
  const bool tools = test::ClusterToolsAvailable();
  auto listedAs = [&](const std::u16string& info, Listed want) {
    return !tools || SessionState(info) == want;
  };
  auto gone = [&](const std::u16string& info) {
    if (!tools) return true;
    const Listed l = SessionState(info);
    return l == Listed::kAbsent || l == Listed::kClosed;
  };
  auto c = std::make_unique<ClusterClient>();
  const std::u16string info = UniqueInfo("close");
  c->SetInfo(info);
  ASSERT_EQ(c->Connect(), 0);
  EXPECT_TRUE(listedAs(info, Listed::kActive));
  EXPECT_EQ(c->Close(), 0);
  EXPECT_EQ(c->SessionID(), 0u);
  EXPECT_FALSE(c->GetConnected());
  EXPECT_FALSE(c->HasSocket());
  EXPECT_TRUE(gone(info));
  EXPECT_EQ(c->Close(), -1);

  // Destroy closes a registered session the same way.
  const std::u16string info2 = UniqueInfo("destroy");
  c->SetInfo(info2);
  ASSERT_EQ(c->Connect(), 0);
  EXPECT_TRUE(listedAs(info2, Listed::kActive));
  c.reset();
  EXPECT_TRUE(gone(info2));

  // For contrast: a link cut without the close message leaves a session the master keeps.
  if (!tools) return;
  ClusterClient cut;
  const std::u16string info3 = UniqueInfo("cut");
  cut.SetInfo(info3);
  ASSERT_EQ(cut.Connect(), 0);
  cut.CutLink();
  for (int i = 0; i < 50 && SessionState(info3) == Listed::kActive; ++i) SleepMs(20);
  EXPECT_EQ(SessionState(info3), Listed::kSustained);
}

}  // namespace
}  // namespace mfs
