// The properties dialog driven by the robot: what it shows, what OK reports as changed, the
// goal buttons within the session's limits, the field messages, and both languages (needs a
// display: run under xvfb-run).
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "edit/attr_dialog.h"
#include "host_settings.h"
#include "robot.h"

namespace dolmen {
namespace {

using test::HostSettings;
using test::ScratchDir;
using testhost::ControlRef;
using testhost::Robot;
using testhost::RobotStep;

// Expected body of the box shown when the user field holds no acceptable number;
// FieldMessagesArePolishInBothLanguages expects this exact text in both languages.
const wchar_t kBadUid[] = L"Niepoprawna wartość w polu \"Użytkownik\"";
// Expected body of the box for the group field, checked the same way.
const wchar_t kBadGid[] = L"Niepoprawna wartość w polu \"Grupa\"";

// What the dialog showed when the robot first met it.
struct Shown {
  // Field texts as the dialog showed them before the robot acted.
  std::wstring uid, gid;
  // Permission bits rebuilt from the nine boxes, in the same octal layout as the low bits of
  // attr_mode, so 0644 compares directly.
  uint32_t modeBoxes = 0;
  // Goal numbers from 1 to 9 whose buttons were enabled, in ascending order.
  std::vector<int> enabledGoals;
  // Stays 0 when no goal button is checked; if several were checked, the highest one is kept.
  int selectedGoal = 0;
  // Control texts keyed by control id, with key 0 holding the window caption.
  std::map<int, std::wstring> texts;
};

// Reads at most 127 characters. The buffer starts zeroed, so a read that writes nothing gives an
// empty string.
std::wstring ItemText(HWND dlg, int id) {
  wchar_t buf[128] = {};
  GetDlgItemTextW(dlg, id, buf, 128);
  return buf;
}

Shown Read(HWND dlg) {
  Shown s;
  s.uid = ItemText(dlg, kAttrUidEdit);
  s.gid = ItemText(dlg, kAttrGidEdit);
  // Box i stands for bit 0400 >> i, so box 0 is 0400 and box 8 is 0001; with boxes 0, 1, 3 and 6
  // ticked, the result is 0400|0200|040|04 = 0644.
  for (int i = 0; i < 9; ++i)
    if (IsDlgButtonChecked(dlg, kAttrModeBoxFirst + i) == BST_CHECKED) s.modeBoxes |= 0400u >> i;
  // The goal buttons have ids kAttrGoalButtonBase + 1 through kAttrGoalButtonBase + 9.
  for (int g = 1; g <= 9; ++g) {
    if (IsWindowEnabled(GetDlgItem(dlg, kAttrGoalButtonBase + g))) s.enabledGoals.push_back(g);
    if (IsDlgButtonChecked(dlg, kAttrGoalButtonBase + g) == BST_CHECKED) s.selectedGoal = g;
  }
  // These are the controls whose texts EnglishAndPolishTexts compares; ids 1 and 2 are the
  // standard IDOK and IDCANCEL buttons.
  for (int id : {5000, 5001, 5002, 5003, 5004, 5005, 5006, 5007, 3001, 3002, 3003, 1, 2})
    s.texts[id] = ItemText(dlg, id);
  wchar_t cap[64] = {};
  GetWindowTextW(dlg, cap, 64);
  // The caption goes under key 0, which no control in the list uses.
  s.texts[0] = cap;
  return s;
}

class AttrDialogTest : public ::testing::Test {
 protected:
  // Every test starts in English; tests that need Polish switch with UseLanguage.
  void SetUp() override {
    TESTHOST_REQUIRE_DISPLAY();
    ASSERT_TRUE(host_.Ok());
    UseLanguage(false);
  }
  // Host language switches go through the scratch directory dir_.
  void UseLanguage(bool polish) { ASSERT_TRUE(host_.UseHostLanguage(dir_, polish)); }

  // One run of the dialog: the robot records what it shows and acts as `step` says.
  bool Run(RobotStep step, mfs::TUnixAttrs& attrs, uint8_t& setmask, uint8_t& goal,
           uint8_t minGoal = 1, uint8_t maxGoal = 9, std::vector<RobotStep> more = {}) {
    Robot robot(10000, false);
    // shown_ is written by this callback and read by shown(), both under lock_, so a test reads
    // either nothing or a complete snapshot.
    step.Inspect([this](HWND dlg, const testhost::SeenWindow&) {
      std::lock_guard<std::mutex> g(lock_);
      shown_ = Read(dlg);
    });
    // Steps run in the order they are added: the dialog step first, then any further steps, such
    // as an error box followed by a second pass through the dialog.
    robot.Expect(step);
    for (auto& s : more) robot.Expect(s);
    // The robot starts before ShowAttrDialog, because that call returns only after the robot has
    // closed the dialog.
    robot.Start();
    bool ok = ShowAttrDialog(nullptr, attrs, setmask, goal, minGoal, maxGoal);
    // A robot failure is only an EXPECT, so the dialog's own result is still returned to the
    // caller.
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    return ok;
  }
  Shown shown() {
    std::lock_guard<std::mutex> g(lock_);
    return shown_;
  }

  // Builds an entry of type 'f' with the given mode and owner.
  static mfs::TUnixAttrs Attrs(uint16_t mode, uint32_t uid, uint32_t gid) {
    mfs::TUnixAttrs a;
    a.attr_type = 'f';
    a.attr_mode = mode;
    a.attr_uid = uid;
    a.attr_gid = gid;
    return a;
  }

  HostSettings host_;
  ScratchDir dir_;
  std::mutex lock_;
  Shown shown_;
};

// setmask starts as 0xFF so the test shows that OK overwrites it with 0 when nothing changed,
// rather than leaving it as it was.
TEST_F(AttrDialogTest, ShowsTheEntryAndUnchangedOkReportsNothing) {
  mfs::TUnixAttrs a = Attrs(0644, 1000, 100);
  uint8_t setmask = 0xFF, goal = 2;
  ASSERT_TRUE(Run(RobotStep::Dialog(L"Properties"), a, setmask, goal));
  Shown s = shown();
  EXPECT_EQ(L"1000", s.uid);
  EXPECT_EQ(L"100", s.gid);
  EXPECT_EQ(0644u, s.modeBoxes);
  EXPECT_EQ(2, s.selectedGoal);
  EXPECT_EQ(9u, s.enabledGoals.size());
  EXPECT_EQ(0, setmask);
  EXPECT_EQ(2, goal);
  EXPECT_EQ(0644, a.attr_mode);
}

// Each change reports exactly its own bit; bits outside the nine permission bits (setuid,
// setgid, sticky, the master's flag bits) are kept whatever the user does.
TEST_F(AttrDialogTest, OkReportsExactlyWhatChanged) {
  // fills and checks are applied by the robot before the dialog closes; the remaining fields are
  // the expected results.
  struct Case {
    const char* what;
    uint16_t mode;
    std::vector<std::pair<int, std::wstring>> fills;
    std::vector<std::pair<int, bool>> checks;
    uint8_t setmask;
    uint16_t modeAfter;
    uint32_t uidAfter, gidAfter;
  };
  // Only the nine low bits follow the boxes. For example, unticking 3009 on 01777 gives 01776, and
  // unticking 3003 on 04755|0x1000 gives 04655|0x1000. A box ticked and then unticked again sets
  // no bit, so the comparison is against the starting mode, not the clicks.
  const Case cases[] = {
      {"gid only", 0644, {{kAttrGidEdit, L"200"}}, {}, kSetMaskGid, 0644, 1000, 200},
      {"uid only", 0644, {{kAttrUidEdit, L"7"}}, {}, kSetMaskUid, 0644, 7, 100},
      {"uid and other write", 0644, {{kAttrUidEdit, L"0"}}, {{3008, true}},
       kSetMaskUid | kSetMaskMode, 0646, 0, 100},
      {"sticky folder untouched", 01777, {}, {}, 0, 01777, 1000, 100},
      {"setuid, setgid untouched", 06755, {}, {}, 0, 06755, 1000, 100},
      {"flag bits untouched", 0xF000 | 0755, {}, {}, 0, 0xF000 | 0755, 1000, 100},
      {"sticky kept on a mode change", 01777, {}, {{3009, false}}, kSetMaskMode, 01776, 1000,
       100},
      {"setuid kept on a mode change", 04755 | 0x1000, {}, {{3003, false}}, kSetMaskMode,
       04655 | 0x1000, 1000, 100},
      {"box ticked and unticked again", 0644, {}, {{3003, true}, {3003, false}}, 0, 0644, 1000,
       100},
  };
  // Each case gets its own fresh dialog run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RobotStep step = RobotStep::Dialog(L"Properties");
    for (auto& f : c.fills) step.Fill(ControlRef::Id(f.first), f.second);
    for (auto& k : c.checks) step.Check(ControlRef::Id(k.first), k.second);
    mfs::TUnixAttrs a = Attrs(c.mode, 1000, 100);
    uint8_t setmask = 0, goal = 2;
    ASSERT_TRUE(Run(step, a, setmask, goal));
    EXPECT_EQ(c.setmask, setmask);
    EXPECT_EQ(c.modeAfter, a.attr_mode);
    EXPECT_EQ(c.uidAfter, a.attr_uid);
    EXPECT_EQ(c.gidAfter, a.attr_gid);
    // No goal button is touched here, so the goal stays at 2.
    EXPECT_EQ(2, goal);
  }
}

TEST_F(AttrDialogTest, GoalButtonsWithinTheLimitsAndOnlyAPickedGoalCounts) {
  struct Case {
    const char* what;
    uint8_t goal, minGoal, maxGoal;
    int pick;  // 0: none
    std::vector<int> enabled;
    int selected;  // as the robot sees it before pressing OK
    uint8_t goalAfter;
  };
  // A goal outside the limits stays selected on its disabled button and is returned unchanged (5
  // stays 5). Goals 0 and 12 have no button, so nothing is selected and the value comes back as it
  // went in.
  const Case cases[] = {
      {"limits 2-3, goal 5 on a disabled button", 5, 2, 3, 0, {2, 3}, 5, 5},
      {"limits 2-3, pick 3", 5, 2, 3, 3, {2, 3}, 3, 3},
      {"goal 0 selects nothing and stays", 0, 1, 9, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0},
      {"goal 12 selects nothing and stays", 12, 1, 9, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 12},
      {"pick 9", 2, 1, 9, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RobotStep step = RobotStep::Dialog(L"Properties");
    // A pick of 0 means no goal button is pressed.
    if (c.pick) step.Check(ControlRef::Id(kAttrGoalButtonBase + c.pick), true);
    mfs::TUnixAttrs a = Attrs(0644, 1, 1);
    uint8_t setmask = 0, goal = c.goal;
    ASSERT_TRUE(Run(step, a, setmask, goal, c.minGoal, c.maxGoal));
    Shown s = shown();
    EXPECT_EQ(c.enabled, s.enabledGoals);
    EXPECT_EQ(c.selected, s.selectedGoal);
    EXPECT_EQ(c.goalAfter, goal);
    // A goal change never sets a bit in setmask; it is reported only through goal.
    EXPECT_EQ(0, setmask);
  }
}

TEST_F(AttrDialogTest, CancelChangesNothing) {
  mfs::TUnixAttrs a = Attrs(0644, 1000, 100);
  uint8_t setmask = 0xFF, goal = 2;
  // This step closes the dialog with Cancel instead of OK.
  RobotStep step = RobotStep::Dialog(L"Properties", ControlRef::Id(IDCANCEL));
  // The edits made before cancelling must not reach the outputs.
  step.Fill(ControlRef::Id(kAttrUidEdit), L"5").Check(ControlRef::Id(4003), true);
  EXPECT_FALSE(Run(step, a, setmask, goal));
  // Even on Cancel, setmask is cleared from 0xFF to 0.
  EXPECT_EQ(0, setmask);
  EXPECT_EQ(2, goal);
  EXPECT_EQ(1000u, a.attr_uid);
}

// The two messages exist in Polish only, under both languages; uid is checked first and the
// dialog stays open on the field until it holds a number.
TEST_F(AttrDialogTest, FieldMessagesArePolishInBothLanguages) {
  for (bool polish : {false, true}) {
    SCOPED_TRACE(polish ? "Polish" : "English");
    UseLanguage(polish);
    const wchar_t* caption = polish ? L"Właściwości" : L"Properties";
    struct Case {
      const wchar_t* uid;
      const wchar_t* gid;
      const wchar_t* message;
    };
    // The user field is judged first, so two empty fields report the user field. 99999999999 is
    // above the 32-bit maximum of 4294967295 and is refused too.
    const Case cases[] = {{L"", L"100", kBadUid},
                          {L"12", L"", kBadGid},
                          {L"", L"", kBadUid},
                          {L"99999999999", L"1", kBadUid}};
    for (const Case& c : cases) {
      mfs::TUnixAttrs a = Attrs(0644, 1000, 100);
      uint8_t setmask = 0, goal = 2;
      RobotStep first = RobotStep::Dialog(caption);
      // The first pass fills in the bad values and presses OK, which brings up the error box.
      first.Fill(ControlRef::Id(kAttrUidEdit), c.uid).Fill(ControlRef::Id(kAttrGidEdit), c.gid);
      RobotStep fixed = RobotStep::Dialog(caption);
      // After the box, the dialog is still open, and this second pass enters valid numbers.
      fixed.Fill(ControlRef::Id(kAttrUidEdit), L"3").Fill(ControlRef::Id(kAttrGidEdit), L"4");
      ASSERT_TRUE(Run(first, a, setmask, goal, 1, 9,
                      {RobotStep::Box(L"Błąd", c.message), fixed}));
      // 3 and 4 both differ from 1000 and 100, so both bits are set.
      EXPECT_EQ(kSetMaskUid | kSetMaskGid, setmask);
      EXPECT_EQ(3u, a.attr_uid);
      EXPECT_EQ(4u, a.attr_gid);
    }
  }
}

TEST_F(AttrDialogTest, EnglishAndPolishTexts) {
  struct Lang {
    bool polish;
    std::map<int, std::wstring> texts;
  };
  const Lang langs[] = {
      {false,
       {{0, L"Properties"}, {5000, L"Owner:"}, {5001, L"User:"}, {5002, L"Group:"},
        {5003, L"Mode:"}, {5004, L"Owner:"}, {5005, L"Group:"}, {5006, L"Other:"},
        {5007, L"Security copies (goal):"}, {3001, L"Read"}, {3002, L"Write"},
        {3003, L"Execute"}, {1, L"OK"}, {2, L"Cancel"}}},
      {true,
       {{0, L"Właściwości"}, {5000, L"Właściciel:"}, {5001, L"Użytkownik:"},
        {5002, L"Grupa:"}, {5003, L"Uprawnienia:"}, {5004, L"Właściciel:"},
        {5005, L"Grupa:"}, {5006, L"Pozostali:"}, {5007, L"Ilość kopii bezpieczeństwa:"},
        {3001, L"Odczyt"}, {3002, L"Zapis"}, {3003, L"Wykonanie"}, {1, L"OK"},
        {2, L"Anuluj"}}},
  };
  for (const Lang& l : langs) {
    SCOPED_TRACE(l.polish ? "Polish" : "English");
    UseLanguage(l.polish);
    mfs::TUnixAttrs a = Attrs(0644, 1, 1);
    uint8_t setmask = 0, goal = 1;
    // The run ends in Cancel, so its false result is ignored; the expected caption also tells the
    // robot which dialog to wait for.
    Run(RobotStep::Dialog(l.texts.at(0), ControlRef::Id(IDCANCEL)), a, setmask, goal);
    // The whole map is compared, so a missing or extra control text fails the test too.
    EXPECT_EQ(l.texts, shown().texts);
  }
}

}  // namespace
}  // namespace dolmen
