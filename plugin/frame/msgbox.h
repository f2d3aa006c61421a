// The plug-in's error boxes: modal, no owner window, OK button and error icon, captioned in
// the language of the moment. Each returns when the user closes the box.
#pragma once

#include <cstdint>

namespace dolmen {

void ShowError(const char16_t* text);  // nothing for nullptr
void ShowMfsError(int32_t code);       // a box for MooseFS statuses 1..43 only
void ShowCantConnect();
void ShowCantOpenSource();
void ShowCantCreateDest();
void ShowCantOpenDest();
void ShowNoSpaceGoal(int64_t size, uint8_t copies, int64_t available);
void ShowNoSpaceLocal(int64_t size, int64_t available);

}  // namespace dolmen
