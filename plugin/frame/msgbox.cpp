/*
 * Every box goes through ShowError, which adds the caption in the current language. The status and
 * space texts are built with the language and the user's decimal separator.
 */
#include "frame/msgbox.h"

#include <windows.h>

#include <string>

#include "frame/language.h"
#include "frame/texts.h"

namespace dolmen {

namespace {

void ShowText(const std::u16string& text) { ShowError(text.c_str()); }

}  // namespace

void ShowError(const char16_t* text) {
  if (!text) return;
  // The caption is looked up for each box, so a change of language shows at once.
  std::u16string caption = Text(TextId::ErrorCaption);
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text),
              reinterpret_cast<const wchar_t*>(caption.c_str()), MB_OK | MB_ICONERROR);
}

void ShowMfsError(int32_t code) {
  // An empty text means the code has no message, and then no box is shown at all.
  std::u16string text = MfsErrorText(code, IsPolish());
  if (!text.empty()) ShowText(text);
}

void ShowCantConnect() { ShowText(Text(TextId::CantConnect)); }
void ShowCantOpenSource() { ShowText(Text(TextId::CantOpenSource)); }
void ShowCantCreateDest() { ShowText(Text(TextId::CantCreateDest)); }
void ShowCantOpenDest() { ShowText(Text(TextId::CantOpenDest)); }

void ShowNoSpaceGoal(int64_t size, uint8_t copies, int64_t available) {
  ShowText(NoSpaceGoalText(size, copies, available, IsPolish(), UserDecimalSeparator()));
}

void ShowNoSpaceLocal(int64_t size, int64_t available) {
  ShowText(NoSpaceLocalText(size, available, IsPolish(), UserDecimalSeparator()));
}

}  // namespace dolmen
