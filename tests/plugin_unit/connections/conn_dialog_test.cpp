// The connection dialog as the user meets it (resource 102 through the robot; needs a
// display: run under xvfb-run): texts in both languages, what OK writes and what it leaves
// alone, Cancel, the validation messages, and the plain password turned into its digest.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "connections/conn_dialog.h"
#include "connections/conn_store.h"
#include "host_settings.h"
#include "plugin_host.h"
#include "robot.h"

namespace dolmen {
namespace {

using test::HostSettings;
using test::ScratchDir;
using testhost::ControlRef;
using testhost::Robot;
using testhost::RobotStep;
using testhost::SeenWindow;

const wchar_t kEnglishCaption[] = L"Connection";
const wchar_t kPolishCaption[] = L"Połączenie";

std::u16string U(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

std::wstring ControlText(const SeenWindow& w, int id) {
  for (const auto& c : w.controls)
    if (c.id == id) return c.text;
  return L"<missing " + std::to_wstring(id) + L">";
}

bool Checked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }

class ConnDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESTHOST_REQUIRE_DISPLAY();
    ASSERT_TRUE(host_.Ok());
    ini_ = dir_.Path() + L"\\moosefs.ini";
  }
  void Language(bool polish) { ASSERT_TRUE(host_.UseHostLanguage(dir_, polish)); }
  void Edit(const std::wstring& section) { EditConnection(nullptr, U(ini_), U(section)); }
  std::wstring Get(const std::wstring& section, const std::wstring& key) {
    std::u16string v = IniGet(U(ini_), U(section), U(key), u"<none>");
    return std::wstring(v.begin(), v.end());
  }
  HostSettings host_;
  ScratchDir dir_;
  std::wstring ini_;
};

// A new connection in English: every label and default as shown, then exactly what was
// typed lands in the new section.
TEST_F(ConnDialogTest, EnglishNewConnectionWritesWhatWasTyped) {
  Language(false);
  Robot robot;
  std::map<int, std::wstring> shown;
  bool boxesAsDefaults = false;
  robot.Expect(RobotStep::Dialog(kEnglishCaption)
                   .Inspect([&](HWND dlg, const SeenWindow& w) {
                     for (int id : {5000, 5001, 5002, 5003, 5004, 5005, 5006, 5007, 5008, 5009,
                                    5010, 5011, 5012, 5013, 5014, 5016, 1, 2, 3001, 3002, 3003,
                                    4009, 1001, 1002, 1003, 1004, 1005, 1006, 2001, 2002})
                       shown[id] = ControlText(w, id);
                     // The defaults 755 and 644 after the robot's clicks below (the inspector
                     // runs after them).
                     const bool d[9] = {1, 0, 1, 1, 0, 1, 1, 0, 1};
                     const bool f[9] = {1, 1, 1, 1, 0, 0, 1, 1, 0};
                     boxesAsDefaults = true;
                     for (int i = 0; i < 9; ++i)
                       boxesAsDefaults = boxesAsDefaults && Checked(dlg, 3001 + i) == d[i] &&
                                         Checked(dlg, 4001 + i) == f[i];
                   })
                   .Fill(ControlRef::Id(1002), L"198.18.0.1")
                   .Fill(ControlRef::Id(1003), L"65535")  // the highest port
                   .Fill(ControlRef::Id(1004), L"/data")
                   .Fill(ControlRef::Id(1005), L"/mnt/x")
                   .Fill(ControlRef::Id(1006), L" secret ")
                   .Fill(ControlRef::Id(2001), L"1000")
                   .Fill(ControlRef::Id(2002), L"100")
                   .Check(ControlRef::Id(3002), false)   // directories: r-xr-xr-x
                   .Check(ControlRef::Id(4003), true)    // files: rwxr--r--
                   .Check(ControlRef::Id(4008), true));  // files: rwxr--rw-
  Edit(L"srv");
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  const std::map<int, std::wstring> expected = {
      {5000, L"Connection name:"}, {5001, L"Server name:"}, {5002, L"Port:"},
      {5003, L"Mount path:"}, {5004, L"Mount on:"}, {5005, L"Password:"}, {5006, L"Account:"},
      {5007, L"User:"}, {5008, L"Group:"}, {5009, L"Attributes for new directories:"},
      {5010, L"Attributes for new files:"}, {5011, L"Owner"}, {5012, L"Group"},
      {5013, L"Other"}, {5014, L"Owner"}, {5016, L"Other"}, {1, L"OK"}, {2, L"Cancel"},
      {3001, L"Read"}, {3002, L"Write"}, {3003, L"Execute"}, {4009, L"Execute"},
      {1001, L"srv"}, {1002, L"mfsmaster"}, {1003, L"9421"}, {1004, L"/"},
      {1005, L"/mnt/mfs"}, {1006, L""}, {2001, L"0"}, {2002, L"0"}};
  for (const auto& [id, text] : expected) EXPECT_EQ(shown[id], text) << "control " << id;
  EXPECT_TRUE(boxesAsDefaults);
  EXPECT_EQ(Get(L"srv", L"host"), L"198.18.0.1");
  EXPECT_EQ(Get(L"srv", L"port"), L"65535");
  EXPECT_EQ(Get(L"srv", L"path"), L"/data");
  EXPECT_EQ(Get(L"srv", L"info"), L"/mnt/x");
  EXPECT_EQ(Get(L"srv", L"uid"), L"1000");
  EXPECT_EQ(Get(L"srv", L"gid"), L"100");
  EXPECT_EQ(Get(L"srv", L"dmode"), L"555");
  EXPECT_EQ(Get(L"srv", L"fmode"), L"746");
  EXPECT_EQ(Get(L"srv", L"md5p"), L"5ebe2294ecd0e0f08eab7690d2a6ee69");  // MD5("secret")
  EXPECT_EQ(Get(L"srv", L"pass"), L"<none>");
  EXPECT_EQ(Get(L"srv", L"meta"), L"<none>");
}

// Polish texts come from the resource itself; Cancel writes nothing at all.
TEST_F(ConnDialogTest, PolishTextsAndCancelWritesNothing) {
  Language(true);
  Robot robot;
  std::map<int, std::wstring> shown;
  robot.Expect(RobotStep::Dialog(kPolishCaption, ControlRef::Id(IDCANCEL))
                   .Inspect([&](HWND, const SeenWindow& w) {
                     for (int id : {5000, 5003, 5005, 5007, 5009, 5010, 5011, 2, 3003})
                       shown[id] = ControlText(w, id);
                   })
                   .Fill(ControlRef::Id(1002), L"changed"));
  Edit(L"srv");
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  const std::map<int, std::wstring> expected = {
      {5000, L"Nazwa połączenia:"}, {5003, L"Podłączana ścieżka:"}, {5005, L"Hasło:"},
      {5007, L"Użytkownik:"}, {5009, L"Atrybuty dla nowych katalogów:"},
      {5010, L"Atrybuty dla nowych plików:"}, {5011, L"Właściciel:"}, {2, L"Anuluj"},
      {3003, L"Wykonanie"}};
  for (const auto& [id, text] : expected) EXPECT_EQ(shown[id], text) << "control " << id;
  EXPECT_EQ(GetFileAttributesW(ini_.c_str()), INVALID_FILE_ATTRIBUTES) << "a file was written";
}

// OK on an untouched dialog keeps every value in the form the file holds it (the session
// reads "$3E8" as 1000: writing 0 would switch accounts); the modes show what they mean.
TEST_F(ConnDialogTest, UntouchedValuesStayAsWritten) {
  Language(false);
  const std::string before =
      "[srv]\r\nhost=m1\r\nport=$24CD\r\nuid=$3E8\r\ngid=0x64\r\nfmode=9\r\ndmode=1777\r\n"
      "path=\"/q\"\r\ninfo=/i\r\nmeta=1\r\nmd5p=0123456789abcdef0123456789abcdef\r\n";
  dir_.Write(L"moosefs.ini", before);
  Robot robot;
  std::map<int, std::wstring> shown;
  bool modes = false;
  robot.Expect(RobotStep::Dialog(kEnglishCaption).Inspect([&](HWND dlg, const SeenWindow& w) {
    for (int id : {1003, 2001, 2002}) shown[id] = ControlText(w, id);
    // fmode 9 is the bits 010 and 01 (group and other execute); dmode 1777 shows rwxrwxrwx.
    modes = true;
    for (int i = 0; i < 9; ++i)
      modes = modes && Checked(dlg, 4001 + i) == (i == 5 || i == 8) && Checked(dlg, 3001 + i);
  }));
  Edit(L"srv");
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  EXPECT_EQ(shown[1003], L"9421");
  EXPECT_EQ(shown[2001], L"1000");
  EXPECT_EQ(shown[2002], L"100");
  EXPECT_TRUE(modes);
  EXPECT_EQ(testhost::ReadFileBytes(ini_), before);
}

// The validation messages, in order uid, gid, port; the dialog stays open after each and
// nothing is written.
TEST_F(ConnDialogTest, ValidationMessagesKeepTheDialogOpen) {
  struct Case {
    const wchar_t* what;
    int field;
    const wchar_t* value;
    const wchar_t* english;
    const wchar_t* polish;
  };
  const Case cases[] = {
      {L"empty uid", 2001, L"", L"Incorrect value in \"User\" field",
       L"Niepoprawna wartość w polu \"Użytkownik\""},
      {L"uid above 32 bits", 2001, L"4294967296", L"Incorrect value in \"User\" field",
       L"Niepoprawna wartość w polu \"Użytkownik\""},
      {L"gid not a number", 2002, L"1a", L"Incorrect value in \"Group\" field",
       L"Niepoprawna wartość w polu \"Grupa\""},
      {L"port above 65535", 1003, L"70000", L"Incorrect value in \"Port\" field",
       L"Niepoprawna wartość w polu \"Port\""},
      {L"port 65536", 1003, L"65536", L"Incorrect value in \"Port\" field",
       L"Niepoprawna wartość w polu \"Port\""},
      {L"port 0", 1003, L"0", L"Incorrect value in \"Port\" field",
       L"Niepoprawna wartość w polu \"Port\""},
      {L"empty port", 1003, L"", L"Incorrect value in \"Port\" field",
       L"Niepoprawna wartość w polu \"Port\""},
  };
  for (bool polish : {false, true}) {
    Language(polish);
    const wchar_t* caption = polish ? kPolishCaption : kEnglishCaption;
    for (const Case& c : cases) {
      SCOPED_TRACE(testhost::Narrow(c.what) + (polish ? " (Polish)" : ""));
      Robot robot;
      int focused = 0;
      robot.Expect(RobotStep::Dialog(caption).Fill(ControlRef::Id(c.field), c.value));
      robot.Expect(RobotStep::Box(polish ? L"Błąd" : L"Error", polish ? c.polish : c.english));
      robot.Expect(RobotStep::Dialog(caption, ControlRef::Id(IDCANCEL))
                       .Inspect([&](HWND dlg, const SeenWindow&) {
                         // Test programs share one display: another may hold the focus
                         // now, or take it again at once. Activation gives the dialog back
                         // the control it kept; a few tries outlast a neighbour's dialog.
                         for (int tries = 0; tries < 10 && focused != c.field; ++tries) {
                           SetForegroundWindow(dlg);
                           Sleep(200);
                           GUITHREADINFO gui{};
                           gui.cbSize = sizeof gui;
                           if (GetGUIThreadInfo(GetWindowThreadProcessId(dlg, nullptr), &gui))
                             focused = GetDlgCtrlID(gui.hwndFocus);
                         }
                       }));
      Edit(L"srv");
      EXPECT_TRUE(robot.Finish()) << robot.Report();
      EXPECT_EQ(focused, c.field) << "the focus is not on the bad field";
      EXPECT_EQ(GetFileAttributesW(ini_.c_str()), INVALID_FILE_ATTRIBUTES);
    }
  }
}

// A plain password becomes its digest as the dialog opens, even when it is cancelled; OK
// with the field cleared deletes the digest.
TEST_F(ConnDialogTest, PlainPasswordBecomesDigestAndClearingDeletesIt) {
  Language(false);
  dir_.Write(L"moosefs.ini", "[srv]\r\nhost=m1\r\npass=  secret\t\r\n");
  {
    Robot robot;
    std::wstring shownPass;
    robot.Expect(RobotStep::Dialog(kEnglishCaption, ControlRef::Id(IDCANCEL))
                     .Inspect([&](HWND, const SeenWindow& w) { shownPass = ControlText(w, 1006); }));
    Edit(L"srv");
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(shownPass, L"5ebe2294ecd0e0f08eab7690d2a6ee69");
  }
  EXPECT_EQ(Get(L"srv", L"pass"), L"<none>");
  EXPECT_EQ(Get(L"srv", L"md5p"), L"5ebe2294ecd0e0f08eab7690d2a6ee69");
  {
    Robot robot;
    robot.Expect(RobotStep::Dialog(kEnglishCaption).Fill(ControlRef::Id(1006), L""));
    Edit(L"srv");
    EXPECT_TRUE(robot.Finish()) << robot.Report();
  }
  EXPECT_EQ(Get(L"srv", L"md5p"), L"<none>");
  EXPECT_EQ(Get(L"srv", L"host"), L"m1");
}

// A moosefs.ini that cannot be written is reported, not silently lost.
TEST_F(ConnDialogTest, FailedWriteIsReported) {
  Language(false);
  // A folder in the file's place: every write fails (a read-only flag does not stop root).
  ASSERT_TRUE(CreateDirectoryW(ini_.c_str(), nullptr));
  Robot robot;
  robot.Expect(RobotStep::Dialog(kEnglishCaption));
  robot.Expect(RobotStep::Box(L"MooseFS - error",
                              L"Cannot write the connection settings to " + ini_ + L"!"));
  Edit(L"srv");
  EXPECT_TRUE(robot.Finish()) << robot.Report();
  RemoveDirectoryW(ini_.c_str());
}

}  // namespace
}  // namespace dolmen
