// In-place path helpers on null-terminated UTF-16 buffers.
#include "base/paths.h"

#include <cstddef>

namespace mfs {

namespace {

size_t Len(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

bool StartsWith(const char16_t* s, const char16_t* prefix) {
  for (; *prefix != 0; ++s, ++prefix) {
    if (*s != *prefix) return false;
  }
  return true;
}

// Removes count units at pos, moving the rest (with its terminator) down.
void RemoveAt(char16_t* s, size_t pos, size_t count) {
  char16_t* dst = s + pos;
  const char16_t* src = dst + count;
  while ((*dst++ = *src++) != 0) {
  }
}

}  // namespace

bool PathNormalize(char16_t* path) {
  if (path == nullptr) return false;

  for (char16_t* p = path; *p != 0; ++p) {
    if (*p == u'\\') *p = u'/';
  }

  // Runs of slashes become one, "/./" becomes "/".
  for (size_t i = 0; path[i] != 0;) {
    if (StartsWith(path + i, u"/./")) {
      RemoveAt(path, i, 2);
    } else if (StartsWith(path + i, u"//")) {
      RemoveAt(path, i, 1);
    } else {
      ++i;
    }
  }

  // "/name/../" collapses to "/", left to right.
  for (size_t i = 0; path[i] != 0;) {
    if (!StartsWith(path + i, u"/../")) {
      ++i;
      continue;
    }
    size_t j = i;
    bool found = false;
    while (j > 0) {
      --j;
      if (path[j] == u'/') {
        found = true;
        break;
      }
    }
    if (!found) return false;  // nothing before it to take away
    RemoveAt(path, j, i + 3 - j);
    i = j;
  }
  return true;
}

bool PathSplitLast(char16_t* path, char16_t* name, char16_t sep) {
  if (name != nullptr) name[0] = 0;
  if (path == nullptr) return false;
  const size_t n = Len(path);
  size_t cut = n;
  for (size_t i = n; i > 0; --i) {
    if (path[i - 1] == sep) {
      cut = i - 1;
      break;
    }
  }
  const size_t nameStart = (cut == n) ? 0 : cut + 1;
  if (name != nullptr) {
    size_t k = 0;
    for (size_t i = nameStart; i < n; ++i) name[k++] = path[i];
    name[k] = 0;
  }
  path[cut == n ? 0 : cut] = 0;
  return true;
}

bool StrCutToken(char16_t* src, char16_t* token, char16_t sep) {
  if (src == nullptr || token == nullptr) return false;
  if (src[0] == 0) return false;
  size_t i = 0;
  while (src[i] != 0 && src[i] != sep) {
    token[i] = src[i];
    ++i;
  }
  // Terminated here too, so a stale longer token in the buffer cannot leak into this one.
  token[i] = 0;
  if (src[i] == 0) {
    src[0] = 0;
    return false;
  }
  RemoveAt(src, 0, i + 1);
  return true;
}

bool StrTrimRightChar(char16_t* text, char16_t ch) {
  if (text == nullptr) return false;
  size_t n = Len(text);
  bool removed = false;
  while (n > 0 && text[n - 1] == ch) {
    text[--n] = 0;
    removed = true;
  }
  return removed;
}

bool StrReplaceChar(char16_t* text, char16_t find, char16_t repl) {
  if (text == nullptr) return false;
  bool replaced = false;
  for (char16_t* p = text; *p != 0; ++p) {
    if (*p == find) {
      *p = repl;
      replaced = true;
    }
  }
  return replaced;
}

}  // namespace mfs
