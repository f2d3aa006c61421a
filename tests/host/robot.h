// The robot plays the user in front of the plug-in's windows: a thread of its own that finds
// every dialog and message box (class "#32770") of this process, records what it shows,
// answers it from a script and closes whatever the script did not expect, so a test that
// meets a wrong or missing window fails instead of hanging.
//
//   Robot robot;
//   robot.Expect(RobotStep::Box(L"MooseFS - error", L"Error MooseFS: Unknown MFS error"));
//   CallThatShowsTheBox();
//   EXPECT_TRUE(robot.Finish()) << robot.Report();
//
// Failures that Finish has not reported yet (a window that turns up later) are raised as
// GoogleTest failures when the robot is destroyed, which also closes any window still open.
// One robot at a time per process: two would both act on the same windows.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ci_skip.h"

namespace testhost {

// One child control of a dialog as the robot saw it.
struct SeenControl {
  int id = 0;
  std::wstring className;  // "Static", "Button", "Edit", ...
  std::wstring text;
  LONG style = 0;
};

// One dialog or message box as the robot found it (before it acted on it).
struct SeenWindow {
  std::wstring caption;
  std::vector<std::wstring> texts;  // non-empty texts of the static controls, in z-order
  std::vector<SeenControl> controls;
  bool expected = false;  // matched the script
};

// A control named either by its id (id != 0) or by its text ("&" ignored).
struct ControlRef {
  int id = 0;
  std::wstring text;
  static ControlRef Id(int id) { return ControlRef{id, {}}; }
  static ControlRef Text(std::wstring t) { return ControlRef{0, std::move(t)}; }
};

// One expected window and what to do with it, in this order: fill edits, set check boxes
// and radio buttons, run the inspector, press the button.
struct RobotStep {
  std::wstring caption;                       // exact caption
  bool matchText = false;                     // when set, one static text must equal `text`
  std::wstring text;
  std::vector<std::pair<ControlRef, std::wstring>> fills;
  std::vector<std::pair<ControlRef, bool>> checks;  // check box state; true selects a radio
  std::function<void(HWND, const SeenWindow&)> inspect;  // runs on the robot thread
  ControlRef press = ControlRef::Id(IDOK);

  // A message box with this caption and text, answered with the given button id.
  static RobotStep Box(std::wstring caption, std::wstring text, int button = IDOK);
  // A dialog with this caption, answered by pressing `press` after the given actions.
  static RobotStep Dialog(std::wstring caption, ControlRef press = ControlRef::Id(IDOK));
  RobotStep& Fill(ControlRef c, std::wstring value);
  RobotStep& Check(ControlRef c, bool on = true);
  RobotStep& Press(ControlRef c);
  RobotStep& Inspect(std::function<void(HWND, const SeenWindow&)> f);
};

class Robot {
 public:
  // stepTimeoutMs: how long each expected window may take to appear, counted from the
  // moment it becomes the next step (the first from Start, later ones from the step before).
  explicit Robot(uint32_t stepTimeoutMs = 10000, bool start = true);
  ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  Robot& Expect(RobotStep step);
  void Start();

  // Waits until every expected window was handled or the current step timed out, then
  // sweeps once more for stray windows. True when nothing went wrong so far.
  bool Finish();
  // Failures as readable lines (UTF-8), all of them so far.
  std::string Report() const;
  std::vector<std::string> Failures() const;
  std::vector<SeenWindow> Seen() const;
  size_t StepsDone() const;

 private:
  void Run();
  void Sweep();
  void HandleWindow(HWND w);
  void Fail(std::string msg);
  bool StepMatches(const RobotStep& s, const SeenWindow& seen) const;
  void Act(HWND w, const RobotStep& s, const SeenWindow& seen);

  uint32_t FStepTimeoutMs;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<RobotStep> FSteps;
  size_t FNext = 0;              // index of the next expected step
  uint64_t FStepDeadline = 0;    // GetTickCount64 value; 0 before Start
  std::vector<std::string> FFailures;
  size_t FReported = 0;          // failures already handed out by Finish
  std::vector<SeenWindow> FSeen;
  std::set<HWND> FHandled;       // windows acted upon, until they are gone
  std::map<HWND, uint64_t> FLastAction;  // robot thread only
  std::map<HWND, uint64_t> FFirstBlank;  // when a window was first seen blank; robot thread only
  uint64_t FSweeps = 0;          // finished sweeps of the robot thread
  bool FStop = false;
  bool FStarted = false;
  std::thread FThread;
};

// Snapshot of a dialog: caption, controls and static texts (no action).
SeenWindow DescribeWindow(HWND w);
// True when windows can be shown (under Wine: an X display is set).
bool HaveDisplay();
// For a test that shows windows: without a display it skips, in CI it fails.
#define TESTHOST_REQUIRE_DISPLAY()                                       \
  do {                                                                   \
    if (!::testhost::HaveDisplay())                                      \
      MFS_SKIP_OR_FAIL_IN_CI("no display (run under xvfb-run)");         \
  } while (0)
// A robot for a test whose box checks are one part of it: without a display the rest of the
// test still runs, the boxes unchecked, where a developer runs it; in CI that is a failure.
std::unique_ptr<Robot> RobotIfDisplay(uint32_t stepTimeoutMs = 10000);
// UTF-16 to UTF-8 for messages.
std::string Narrow(const std::wstring& s);

}  // namespace testhost
