// The plug-in's common user-facing texts in English and Polish, byte counts and copy counts
// in words, and the names of the meta view's folders. Each overload without `polish` picks
// the language of the moment (language.h).
#pragma once

#include <cstdint>
#include <string>

namespace dolmen {

enum class TextId {
  ErrorCaption,    // caption of every error box
  CantConnect,
  CantOpenSource,
  CantCreateDest,
  CantOpenDest,
  MfsErrorPrefix,  // followed by the (English) status text
};

std::u16string Text(TextId id, bool polish);
std::u16string Text(TextId id);

// "#.## unit" with unit b, KiB, MiB or GiB; at most two decimals, trailing zeros dropped,
// rounded half away from zero; 0 gives " b". `separator` is the decimal separator.
std::u16string SizeToText(int64_t size, char16_t separator);
std::u16string SizeToText(int64_t size);  // the user's decimal separator
char16_t UserDecimalSeparator();

// "<n> copy/copies" or "<n> kopia/kopie/kopii".
std::u16string CopiesText(uint8_t n, bool polish);
std::u16string CopiesText(uint8_t n);

// Text of the error box for a MooseFS status; empty for codes outside 1..43.
std::u16string MfsErrorText(int32_t code, bool polish);

std::u16string NoSpaceGoalText(int64_t size, uint8_t copies, int64_t available, bool polish,
                               char16_t separator);
std::u16string NoSpaceLocalText(int64_t size, int64_t available, bool polish,
                                char16_t separator);

// Folders of the meta view.
std::u16string TrashDirName(bool polish);
std::u16string ReservedDirName(bool polish);
std::u16string UndelDirName(bool polish);
std::u16string TrashUndelPath(bool polish);
std::u16string TrashDirName();
std::u16string ReservedDirName();
std::u16string UndelDirName();
std::u16string TrashUndelPath();

}  // namespace dolmen
