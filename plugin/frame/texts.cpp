/*
 * Holds the plug-in's fixed texts as English and Polish pairs indexed by TextId, and builds the
 * size and copy-count texts from which the no-space messages are composed. Sizes are rounded on
 * the decimal digit string of printf's scientific form, so a value such as 1.005 rounds on its
 * printed digits to 1.01. Each overload without a language argument asks IsPolish at each call.
 */
#include "frame/texts.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mfs_const.h"
#include "frame/language.h"

namespace dolmen {

namespace {

struct TextPair {
  const char16_t* english;
  const char16_t* polish;
};

// Indexed by TextId. "Can''t" and "serwer" are the system's own spelling.
const TextPair kTexts[] = {
    {u"MooseFS - error", u"MooseFS - wyst\u0105pi\u0142 b\u0142\u0105d"},
    {u"Can''t connect with serwer!", u"Nie mo\u017cna po\u0142\u0105czy\u0107 si\u0119 z serwerem!"},
    {u"Can''t open source file!", u"Nie mo\u017cna otworzy\u0107 pliku \u017ar\u00f3d\u0142owego!"},
    {u"Can''t create destination file!", u"Nie mo\u017cna utworzy\u0107 pliku docelowego!"},
    {u"Can''t open destination file!",
     u"Nie mo\u017cna otworzy\u0107 pliku docelowego do zapisu!"},
    {u"Error MooseFS: ", u"B\u0142\u0105d MooseFS: "},
};

// Keeps the table as long as the enumeration so the cast in Text stays in range; each new TextId
// needs a pair here.
static_assert(sizeof kTexts / sizeof kTexts[0] == size_t(TextId::MfsErrorPrefix) + 1,
              "one pair of texts per TextId");

// Widens byte by byte, so it serves ASCII only, such as the digits it is given.
std::u16string Ascii(const char* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(char16_t(static_cast<unsigned char>(*s)));
  return out;
}

// Digits of v (v >= 0) rounded to two decimals, half away from zero, taken from the
// value's 15 significant decimal digits; no leading or trailing zeros, no bare separator.
std::u16string FormatTwoDecimals(double v, char16_t separator) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", v);  // d.dddddddddddddde[+-]xx
  std::string digits;
  for (const char* p = buf; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  const char* e = std::strchr(buf, 'e');
  int exp10 = e ? std::atoi(e + 1) : 0;
  // Place the digits on a fixed grid: intDigits before the point, 2 after, one guard digit.
  int intDigits = exp10 + 1;
  std::string grid;  // integer part followed by three fraction digits
  // Below 1 the integer part is a single 0 followed by zeros that shift the digits into place:
  // 0.05 has exponent -2 and gives 0050 on the grid.
  if (intDigits <= 0) {
    grid = "0" + std::string(size_t(-intDigits), '0') + digits;
    intDigits = 1;
  } else {
    grid = digits;
  }
  size_t want = size_t(intDigits) + 3;
  // Values of 10^12 and more have fewer digits than the grid, so zeros fill it; resize cuts the
  // digits past the guard.
  if (grid.size() < want) grid.append(want - grid.size(), '0');
  grid.resize(want);
  // The guard digit alone decides, rounding the magnitude half up.
  bool up = grid.back() >= '5';
  grid.pop_back();
  if (up) {
    int i = int(grid.size()) - 1;
    for (; i >= 0; --i) {
      if (grid[size_t(i)] == '9') {
        grid[size_t(i)] = '0';
      } else {
        ++grid[size_t(i)];
        break;
      }
    }
    if (i < 0) {
      grid.insert(grid.begin(), '1');
      ++intDigits;
    }
  }
  std::string intPart = grid.substr(0, size_t(intDigits));
  std::string fracPart = grid.substr(size_t(intDigits));
  size_t firstNonZero = intPart.find_first_not_of('0');
  // An all-zero integer part prints nothing, so 0 gives an empty string and 0.05 gives the
  // separator followed by 05.
  intPart = firstNonZero == std::string::npos ? std::string() : intPart.substr(firstNonZero);
  while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();
  std::u16string out = Ascii(intPart.c_str());
  if (!fracPart.empty()) {
    out.push_back(separator);
    out += Ascii(fracPart.c_str());
  }
  return out;
}

}  // namespace

std::u16string Text(TextId id, bool polish) {
  const TextPair& t = kTexts[static_cast<int>(id)];
  return polish ? t.polish : t.english;
}

std::u16string Text(TextId id) { return Text(id, IsPolish()); }

char16_t UserDecimalSeparator() {
  wchar_t sep[8] = {};
  // Only the first unit of the locale's separator is used, and '.' when the query fails or returns
  // nothing.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, 8) > 0 && sep[0])
    return char16_t(sep[0]);
  return u'.';
}

std::u16string SizeToText(int64_t size, char16_t separator) {
  struct Unit {
    int64_t bytes;
    const char16_t* name;
  };
  static const Unit kUnits[] = {
      {1073741824, u" GiB"}, {1048576, u" MiB"}, {1024, u" KiB"}};
  // The test is strictly greater, so 1024 stays "1024 b" and 1536 gives 1.5 KiB; negative sizes
  // never pass and reach the byte form.
  for (const Unit& u : kUnits) {
    if (size > u.bytes) return FormatTwoDecimals(double(size) / double(u.bytes), separator) + u.name;
  }
  // FormatTwoDecimals takes a magnitude, so the sign is put back afterwards.
  std::u16string digits = FormatTwoDecimals(size < 0 ? -double(size) : double(size), separator);
  if (size < 0 && !digits.empty()) digits.insert(digits.begin(), u'-');
  return digits + u" b";
}

std::u16string SizeToText(int64_t size) { return SizeToText(size, UserDecimalSeparator()); }

std::u16string CopiesText(uint8_t n, bool polish) {
  std::u16string out = Ascii(std::to_string(unsigned(n)).c_str());
  // Polish forms depend on the count alone: 1 kopia, 2 to 4 kopie, and every other count (0, 5,
  // 22) kopii.
  if (polish)
    out += n == 1 ? u" kopia" : (n >= 2 && n <= 4) ? u" kopie" : u" kopii";
  else
    out += n == 1 ? u" copy" : u" copies";
  return out;
}

std::u16string CopiesText(uint8_t n) { return CopiesText(n, IsPolish()); }

std::u16string MfsErrorText(int32_t code, bool polish) {
  // The range check guards the index into MfsErrorTexts, which is taken by the code itself.
  if (code < 1 || code > mfs::kMfsStatusMax) return {};
  return Text(TextId::MfsErrorPrefix, polish) + mfs::MfsErrorTexts[code];
}

std::u16string NoSpaceGoalText(int64_t size, uint8_t copies, int64_t available, bool polish,
                               char16_t separator) {
  std::u16string s = SizeToText(size, separator);
  std::u16string c = CopiesText(copies, polish);
  std::u16string a = SizeToText(available, separator);
  if (polish)
    return u"Rozmiar pliku (" + s + u" x " + c + u") przekracza ilo\u015b\u0107 wolnego miejsca (" +
           a + u") w lokalizacji docelowej!";
  return u"File size (" + s + u" x " + c + u") is greater than available space (" + a +
         u") in destination localization!";
}

std::u16string NoSpaceLocalText(int64_t size, int64_t available, bool polish,
                                char16_t separator) {
  std::u16string s = SizeToText(size, separator);
  std::u16string a = SizeToText(available, separator);
  if (polish)
    return u"Rozmiar pliku (" + s + u") przekracza ilo\u015b\u0107 wolnego miejsca (" + a +
           u") w lokalizacji docelowej!";
  return u"File size (" + s + u") is greater than available space (" + a +
         u") in destination localization!";
}

std::u16string TrashDirName(bool polish) { return polish ? u"kosz" : u"trash"; }
std::u16string ReservedDirName(bool polish) { return polish ? u"zarezerwowane" : u"reserved"; }
std::u16string UndelDirName(bool polish) { return polish ? u"przywr\u00f3\u0107" : u"undel"; }
// Joined with a slash, as paths inside a connection are.
std::u16string TrashUndelPath(bool polish) {
  return TrashDirName(polish) + u"/" + UndelDirName(polish);
}
std::u16string TrashDirName() { return TrashDirName(IsPolish()); }
std::u16string ReservedDirName() { return ReservedDirName(IsPolish()); }
std::u16string UndelDirName() { return UndelDirName(IsPolish()); }
std::u16string TrashUndelPath() { return TrashUndelPath(IsPolish()); }

}  // namespace dolmen
