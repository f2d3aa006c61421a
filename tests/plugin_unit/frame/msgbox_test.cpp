// The error boxes as the user sees them: caption, text, in both languages, found and closed
// by the robot (needs a display: run under xvfb-run).
#include <gtest/gtest.h>

#include <cwctype>
#include <functional>
#include <string>

#include "frame/msgbox.h"
#include "frame/texts.h"
#include "host_settings.h"
#include "robot.h"

namespace dolmen {
namespace {

using test::HostSettings;
using test::ScratchDir;
using testhost::Robot;
using testhost::RobotStep;

// One box to check: the call that should raise it and the text expected in each language; a null
// English text means the call must show nothing.
struct BoxCase {
  const char* what;
  std::function<void()> show;
  const wchar_t* english;  // nullptr: no box at all
  const wchar_t* polish;
};

// Codes 0, 44 and -1 lie outside the range MfsErrorText gives a text for, and ShowError(nullptr)
// has no text, so these show no box; ShowError with a text shows it unchanged in both languages.
const BoxCase kBoxes[] = {
    {"ShowMfsError(43)", [] { ShowMfsError(43); }, L"Error MooseFS: Unknown MFS error",
     L"Błąd MooseFS: Unknown MFS error"},
    {"ShowMfsError(3)", [] { ShowMfsError(3); }, L"Error MooseFS: No such file or directory",
     L"Błąd MooseFS: No such file or directory"},
    {"ShowMfsError(26)", [] { ShowMfsError(26); }, L"Error MooseFS: Can''t connect",
     L"Błąd MooseFS: Can''t connect"},
    {"ShowMfsError(0)", [] { ShowMfsError(0); }, nullptr, nullptr},
    {"ShowMfsError(44)", [] { ShowMfsError(44); }, nullptr, nullptr},
    {"ShowMfsError(-1)", [] { ShowMfsError(-1); }, nullptr, nullptr},
    {"ShowError(nullptr)", [] { ShowError(nullptr); }, nullptr, nullptr},
    {"ShowError(text)", [] { ShowError(u"any text"); }, L"any text", L"any text"},
    {"ShowCantConnect", [] { ShowCantConnect(); }, L"Can''t connect with serwer!",
     L"Nie można połączyć się z serwerem!"},
    {"ShowCantOpenSource", [] { ShowCantOpenSource(); }, L"Can''t open source file!",
     L"Nie można otworzyć pliku źródłowego!"},
    {"ShowCantCreateDest", [] { ShowCantCreateDest(); }, L"Can''t create destination file!",
     L"Nie można utworzyć pliku docelowego!"},
    {"ShowCantOpenDest", [] { ShowCantOpenDest(); }, L"Can''t open destination file!",
     L"Nie można otworzyć pliku docelowego do zapisu!"},
    {"ShowNoSpaceGoal", [] { ShowNoSpaceGoal(1536, 2, 1000); },
     L"File size (1.5 KiB x 2 copies) is greater than available space (1000 b) in destination "
     L"localization!",
     L"Rozmiar pliku (1.5 KiB x 2 kopie) przekracza ilość wolnego miejsca (1000 b) w "
     L"lokalizacji docelowej!"},
    {"ShowNoSpaceLocal", [] { ShowNoSpaceLocal(1073741825, 1024); },
     L"File size (1 GiB) is greater than available space (1024 b) in destination "
     L"localization!",
     L"Rozmiar pliku (1 GiB) przekracza ilość wolnego miejsca (1024 b) w lokalizacji "
     L"docelowej!"},
};

// Sets the host language, then for each case starts a robot watching for the box, runs the call,
// and checks the robot ends with exactly one step done when a text is expected and none otherwise.
void CheckBoxes(bool polish) {
  TESTHOST_REQUIRE_DISPLAY();
  HostSettings host;
  ASSERT_TRUE(host.Ok());
  ScratchDir dir;
  ASSERT_TRUE(host.UseHostLanguage(dir, polish));
  // The sizes are shown with the user's decimal separator; the table writes ".".
  const wchar_t sep = wchar_t(UserDecimalSeparator());
  const wchar_t* caption = polish ? L"MooseFS - wystąpił błąd" : L"MooseFS - error";
  for (const BoxCase& c : kBoxes) {
    SCOPED_TRACE(c.what);
    const wchar_t* text = polish ? c.polish : c.english;
    std::wstring expected = text ? text : L"";
    // Only a dot with a digit on both sides counts as a decimal point, so 1.5 KiB becomes 1,5 KiB
    // under a comma while a sentence's final dot stays. Starting at 1 and stopping before the last
    // character keeps both neighbours in range, and an empty text runs no step.
    for (size_t i = 1; i + 1 < expected.size(); ++i)
      if (expected[i] == L'.' && iswdigit(expected[i - 1]) && iswdigit(expected[i + 1]))
        expected[i] = sep;
    Robot robot(10000, false);
    if (text) robot.Expect(RobotStep::Box(caption, expected));
    // The robot is started before the call, so it is already watching when the box appears.
    robot.Start();
    c.show();
    EXPECT_TRUE(robot.Finish()) << robot.Report();
    EXPECT_EQ(robot.StepsDone(), text ? 1u : 0u);
  }
}

// Both languages run the same table; only the caption and the text column chosen differ.
TEST(ErrorBoxes, EnglishCaptionsAndTexts) { CheckBoxes(false); }
TEST(ErrorBoxes, PolishCaptionsAndTexts) { CheckBoxes(true); }

}  // namespace
}  // namespace dolmen
