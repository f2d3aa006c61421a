// The robot against windows of known content: message boxes from MessageBoxW and a dialog
// built in memory with an edit field, a check box, two radio buttons and OK/Cancel.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "robot.h"

namespace testhost {
namespace {

// Shows a box on a thread of its own (as the plug-in does on the host's thread) and
// returns the box's answer; 0 when MessageBoxW failed.
std::future<int> ShowBoxAsync(std::wstring caption, std::wstring text, UINT flags) {
  return std::async(std::launch::async, [caption, text, flags] {
    return MessageBoxW(nullptr, text.c_str(), caption.c_str(), flags);
  });
}

// --- a small dialog template built in memory ----------------------------------------------

constexpr int kIdEdit = 100;
constexpr int kIdCheck = 101;
constexpr int kIdRadioA = 102;
constexpr int kIdRadioB = 103;
constexpr int kIdLabel = 104;

class TemplateBuilder {
 public:
  void Align() {
    while (FBytes.size() % 4) FBytes.push_back(0);
  }
  void Word(WORD w) {
    FBytes.push_back(static_cast<uint8_t>(w & 0xFF));
    FBytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  void DWord(DWORD d) {
    Word(static_cast<WORD>(d & 0xFFFF));
    Word(static_cast<WORD>(d >> 16));
  }
  void Text(const std::wstring& s) {
    for (wchar_t c : s) Word(static_cast<WORD>(c));
    Word(0);
  }
  void Header(const std::wstring& caption, WORD items) {
    DWord(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    DWord(0);
    Word(items);
    Word(0); Word(0); Word(200); Word(100);
    Word(0);  // no menu
    Word(0);  // standard class
    Text(caption);
    Word(8);
    Text(L"MS Shell Dlg");
  }
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls,
            const std::wstring& text) {
    Align();
    DWord(style | WS_CHILD | WS_VISIBLE);
    DWord(0);
    Word(x); Word(y); Word(cx); Word(cy);
    Word(id);
    Word(0xFFFF);
    Word(cls);  // 0x80 button, 0x81 edit, 0x82 static
    Text(text);
    Word(0);  // no creation data
  }
  const DLGTEMPLATE* Get() {
    Align();
    return reinterpret_cast<const DLGTEMPLATE*>(FBytes.data());
  }

 private:
  std::vector<uint8_t> FBytes;
};

struct DialogResult {
  INT_PTR ended = -1;
  std::wstring edit;
  bool checked = false;
  bool radioB = false;
  int clicks = 0;           // BN_CLICKED seen for the check box
  bool okIgnored = false;   // when set, OK does not close the dialog
};

INT_PTR CALLBACK DialogProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* r = reinterpret_cast<DialogResult*>(GetWindowLongPtrW(w, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(w, DWLP_USER, lp);
      CheckRadioButton(w, kIdRadioA, kIdRadioB, kIdRadioA);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == kIdCheck && HIWORD(wp) == BN_CLICKED) ++r->clicks;
      if (LOWORD(wp) == IDOK && !r->okIgnored) {
        wchar_t buf[256] = {};
        GetDlgItemTextW(w, kIdEdit, buf, 255);
        r->edit = buf;
        r->checked = IsDlgButtonChecked(w, kIdCheck) == BST_CHECKED;
        r->radioB = IsDlgButtonChecked(w, kIdRadioB) == BST_CHECKED;
        EndDialog(w, IDOK);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        EndDialog(w, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

std::future<DialogResult> ShowDialogAsync(const std::wstring& caption, bool okIgnored = false) {
  return std::async(std::launch::async, [caption, okIgnored] {
    TemplateBuilder t;
    t.Header(caption, 7);
    t.Item(SS_LEFT, 5, 5, 100, 10, kIdLabel, 0x82, L"Name:");
    t.Item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 5, 16, 150, 12, kIdEdit, 0x81, L"old");
    t.Item(BS_AUTOCHECKBOX | WS_TABSTOP, 5, 32, 100, 10, kIdCheck, 0x80, L"&Meta");
    t.Item(BS_AUTORADIOBUTTON | WS_GROUP, 5, 46, 60, 10, kIdRadioA, 0x80, L"First");
    t.Item(BS_AUTORADIOBUTTON, 70, 46, 60, 10, kIdRadioB, 0x80, L"Second");
    t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 40, 75, 50, 14, IDOK, 0x80, L"OK");
    t.Item(BS_PUSHBUTTON | WS_TABSTOP, 100, 75, 50, 14, IDCANCEL, 0x80, L"Cancel");
    DialogResult r;
    r.okIgnored = okIgnored;
    r.ended = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), nullptr, DialogProc,
                                      reinterpret_cast<LPARAM>(&r));
    return r;
  });
}

class RobotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not skipped: a run without a display must not pass for one that checked the windows.
    ASSERT_TRUE(HaveDisplay()) << "no display: run under xvfb-run -a";
  }
};

// Message boxes: the robot finds caption and text and presses the scripted button; the
// answer of MessageBoxW proves the press reached the box.
TEST_F(RobotTest, AnswersMessageBoxesWithTheScriptedButton) {
  struct Case {
    UINT flags;
    int button;
  } cases[] = {
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_YESNO | MB_ICONQUESTION, IDNO},
      {MB_YESNO, IDYES},
      {MB_OKCANCEL, IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    Robot robot;
    robot.Expect(RobotStep::Box(L"MooseFS - wystąpił błąd", L"Błąd MooseFS: Can''t connect",
                                c.button));
    auto answer = ShowBoxAsync(L"MooseFS - wystąpił błąd", L"Błąd MooseFS: Can''t connect",
                               c.flags);
    EXPECT_EQ(c.button, answer.get());
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    auto seen = robot.Seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(seen[0].expected);
    EXPECT_EQ(L"MooseFS - wystąpił błąd", seen[0].caption);
  }
}

// Several boxes one after another, from different threads, are handled in script order.
TEST_F(RobotTest, FollowsAScriptOfSeveralBoxes) {
  Robot robot;
  robot.Expect(RobotStep::Box(L"first", L"one"));
  robot.Expect(RobotStep::Box(L"second", L"two", IDNO));
  EXPECT_EQ(IDOK, ShowBoxAsync(L"first", L"one", MB_OK).get());
  EXPECT_EQ(IDNO, ShowBoxAsync(L"second", L"two", MB_YESNO).get());
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  EXPECT_EQ(2u, robot.StepsDone());
}

// Wrong windows are failures, and they are closed so that the caller does not hang.
TEST_F(RobotTest, ClosesAndReportsWindowsTheScriptDoesNotExpect) {
  struct Case {
    const wchar_t* caption;
    const wchar_t* text;
    UINT flags;
    const char* reported;
  } cases[] = {
      {L"MooseFS - error", L"surprise", MB_OK, "unexpected window"},
      {L"MooseFS - error", L"Error MooseFS: Can't connect", MB_OK, "unexpected window"},
      {L"other caption", L"Error MooseFS: Can''t connect", MB_YESNO, "unexpected window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    Robot robot(1000);  // the expected box never comes: do not wait long for it
    robot.Expect(RobotStep::Box(L"MooseFS - error", L"Error MooseFS: Can''t connect"));
    auto answer = ShowBoxAsync(c.caption, c.text, c.flags);
    EXPECT_NE(0, answer.get());  // closed by the robot
    EXPECT_FALSE(robot.Finish());
    std::string report = robot.Report();
    EXPECT_NE(std::string::npos, report.find(c.reported)) << report;
    EXPECT_NE(std::string::npos, report.find(Narrow(c.caption))) << report;
  }
}

TEST_F(RobotTest, ReportsAnyBoxWhenNoneIsExpected) {
  Robot robot;
  EXPECT_EQ(IDCANCEL, ShowBoxAsync(L"MooseFS - error", L"stray", MB_OKCANCEL).get());
  EXPECT_FALSE(robot.Finish());
  EXPECT_NE(std::string::npos, robot.Report().find("no window expected")) << robot.Report();
}

TEST_F(RobotTest, ReportsAWindowThatNeverComes) {
  Robot robot(200);
  robot.Expect(RobotStep::Box(L"MooseFS - error", L"never shown"));
  EXPECT_FALSE(robot.Finish());
  EXPECT_NE(std::string::npos, robot.Report().find("time-out")) << robot.Report();
}

// A dialog: edit filled, check box and radio button clicked (the dialog sees the clicks),
// OK pressed by its text.
TEST_F(RobotTest, FillsEditsAndClicksCheckBoxesRadiosAndButtons) {
  Robot robot;
  robot.Expect(RobotStep::Dialog(L"Connection", ControlRef::Text(L"OK"))
                   .Fill(ControlRef::Id(kIdEdit), L"zażółć gęślą jaźń")
                   .Check(ControlRef::Text(L"Meta"))
                   .Check(ControlRef::Id(kIdRadioB)));
  DialogResult r = ShowDialogAsync(L"Connection").get();
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  EXPECT_EQ(IDOK, r.ended);
  EXPECT_EQ(L"zażółć gęślą jaźń", r.edit);
  EXPECT_TRUE(r.checked);
  EXPECT_EQ(1, r.clicks);
  EXPECT_TRUE(r.radioB);
  auto seen = robot.Seen();
  ASSERT_EQ(1u, seen.size());
  ASSERT_EQ(1u, seen[0].texts.size());
  EXPECT_EQ(L"Name:", seen[0].texts[0]);
}

TEST_F(RobotTest, InspectorSeesTheControlsBeforeThePress) {
  Robot robot;
  std::wstring editBefore;
  robot.Expect(RobotStep::Dialog(L"Connection", ControlRef::Id(IDCANCEL))
                   .Inspect([&](HWND, const SeenWindow& s) {
                     for (const auto& c : s.controls)
                       if (c.id == kIdEdit) editBefore = c.text;
                   }));
  DialogResult r = ShowDialogAsync(L"Connection").get();
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  EXPECT_EQ(IDCANCEL, r.ended);
  EXPECT_EQ(L"old", editBefore);
}

// A control the script names but the dialog lacks, and a dialog that ignores the press:
// both are failures and the dialog is still closed.
TEST_F(RobotTest, ReportsMissingControlsAndDialogsThatStayOpen) {
  {
    Robot robot;
    robot.Expect(RobotStep::Dialog(L"Connection").Fill(ControlRef::Id(999), L"x"));
    DialogResult r = ShowDialogAsync(L"Connection").get();
    EXPECT_EQ(IDCANCEL, r.ended);
    EXPECT_FALSE(robot.Finish());
    EXPECT_NE(std::string::npos, robot.Report().find("control id 999")) << robot.Report();
  }
  {
    Robot robot;
    robot.Expect(RobotStep::Dialog(L"Connection"));
    DialogResult r = ShowDialogAsync(L"Connection", true).get();
    EXPECT_EQ(IDCANCEL, r.ended);
    EXPECT_FALSE(robot.Finish());
    EXPECT_NE(std::string::npos, robot.Report().find("stayed open")) << robot.Report();
  }
}

}  // namespace
}  // namespace testhost
