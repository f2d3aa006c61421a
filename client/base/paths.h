// In-place helpers on null-terminated UTF-16 paths in caller-owned buffers. They never
// lengthen a text; comparisons are of single code units, nothing is case-folded.
#pragma once

namespace mfs {

bool PathNormalize(char16_t* path);
// name (may be nullptr) must hold as many units as path plus one.
bool PathSplitLast(char16_t* path, char16_t* name, char16_t sep);
// token must be zero-filled and hold as many units as src plus one.
bool StrCutToken(char16_t* src, char16_t* token, char16_t sep);
bool StrTrimRightChar(char16_t* text, char16_t ch);
bool StrReplaceChar(char16_t* text, char16_t find, char16_t repl);

}  // namespace mfs
