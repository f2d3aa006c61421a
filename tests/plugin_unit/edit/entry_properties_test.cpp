// "properties" against a fake master: a goal change the master answers with "not permitted"
// or "quota exceeded" counters, or that is lost with the connection, shows a box (needs a
// display: run under xvfb-run).
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "edit/execute_verbs.h"
#include "fake_master.h"
#include "fake_namespace.h"
#include "frame/state.h"
#include "host_settings.h"
#include "robot.h"

namespace dolmen {
namespace {

using mfs::test::Answer;
using mfs::test::BytesBuilder;
using mfs::test::FakeMaster;
using mfs::test::FakeMsg;
using mfs::test::FakeNamespace;
using mfs::test::FakeReply;
using testhost::ControlRef;
using testhost::Robot;
using testhost::RobotStep;

// Request types the handler answers itself; every other request goes to the fake namespace.
constexpr uint32_t kGetGoal = 446, kSetGoal = 448;

TEST(EntryProperties, GoalChangeTheMasterDidNotMakeShowsABox) {
  TESTHOST_REQUIRE_DISPLAY();
  test::HostSettings host;
  ASSERT_TRUE(host.Ok());
  test::ScratchDir dir;
  ASSERT_TRUE(host.UseHostLanguage(dir, false));
  EnsureNetStarted();

  struct Case {
    const char* what;
    FakeReply (*setGoal)(const FakeMsg&);
    const wchar_t* box;  // nullptr: none
  };
  // The set-goal replies differ only in which counter is 1. The third counter gives the "not
  // permitted" box and a fourth counter gives the "quota exceeded" box, while Close drops the
  // connection.
  const Case cases[] = {
      {"changed",
       [](const FakeMsg& m) { return FakeReply::Send(Answer(m, BytesBuilder().u32(1).u32(0).u32(0))); },
       nullptr},
      {"not permitted",
       [](const FakeMsg& m) { return FakeReply::Send(Answer(m, BytesBuilder().u32(0).u32(0).u32(1))); },
       L"Error MooseFS: Operation not permitted"},
      {"quota exceeded",
       [](const FakeMsg& m) {
         return FakeReply::Send(Answer(m, BytesBuilder().u32(0).u32(0).u32(0).u32(1)));
       },
       L"Error MooseFS: Quota exceeded"},
      {"connection lost", [](const FakeMsg&) { return FakeReply::Close(); },
       L"Can''t connect with serwer!"},
  };
  // Each case gets its own connection name ("fake1", "fake2", and so on), written into a fresh
  // moosefs.ini.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeNamespace ns;
    ns.AddFile(1, "f", 10);
    // Atomic, because both the handler and the test read or update it.
    std::atomic<int> setGoals{0};
    FakeMaster master(mfs::test::MasterHandler(mfs::test::FakeMasterConfig(), [&](const FakeMsg& m) {
      // The get-goal answer is the same in every case.
      if (m.type == kGetGoal)
        return FakeReply::Send(Answer(m, BytesBuilder().u8(1).u8(0).u8(2).u32(1)));
      if (m.type == kSetGoal) {
        ++setGoals;
        return c.setGoal(m);
      }
      return ns.Handle(m);
    }));
    ASSERT_TRUE(master.ok());
    const std::string conn = "fake" + std::to_string(++n);
    std::string ini = "[";
    ini.append(conn).append("]\r\nhost=127.0.0.1\r\nport=");
    ini.append(std::to_string(master.port())).append("\r\n");
    dir.Write(L"moosefs.ini", ini);
    SetConnIniPath(dir.Path16() + u"\\moosefs.ini");

    Robot robot(10000, false);
    robot.Expect(RobotStep::Dialog(L"Properties").Check(ControlRef::Id(4001), true));
    // The "changed" case expects no box after the dialog.
    if (c.box) robot.Expect(RobotStep::Box(L"MooseFS - error", c.box));
    robot.Start();
    EntryTarget t;
    t.connName = mfs::Utf8ToUtf16(conn);
    t.path.push_back(u'f');
    // ShowEntryProperties returns 0 in every case, failed ones included; the failure shows only as
    // the box.
    EXPECT_EQ(0, ShowEntryProperties(nullptr, t));
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    // Exactly one set-goal request per case, so a refused or lost change is not sent again.
    EXPECT_EQ(1, setGoals.load());
  }
}

}  // namespace
}  // namespace dolmen
