// The in-place path helpers, one table of cases for all of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/paths.h"

namespace mfs {
namespace {

// Selects which routine a table row runs and which buffers it is given.
enum class Op { Normalize, SplitLast, CutToken, TrimSlash, SlashToBackslash };

struct PathCase {
  Op op;
  const char16_t* before;
  // The routine's return value. It is false for refused input even when the text has already been
  // partly rewritten.
  bool result;
  const char16_t* after;   // the text in place afterwards
  const char16_t* second;  // the name or token written, where the routine writes one
};

// Normalize turns backslashes into slashes, collapses repeated slashes, drops "/." segments and
// resolves "/x/.." only when a slash follows. For example, "/a/../" gives "/" but "/a/.." stays as
// it is. Names that only start with dots, like "..." or "..b", are kept. Climbing above the root,
// or a relative path with "..", returns false, possibly after the "./" has already been removed:
// "/./../a" is left as "/../a".
const PathCase kCases[] = {
    {Op::Normalize, u"\\a\\b", true, u"/a/b", nullptr},
    {Op::Normalize, u"/a//b", true, u"/a/b", nullptr},
    {Op::Normalize, u"///", true, u"/", nullptr},
    {Op::Normalize, u"/a/./b", true, u"/a/b", nullptr},
    {Op::Normalize, u"/./a", true, u"/a", nullptr},
    {Op::Normalize, u"/a/.//b", true, u"/a/b", nullptr},
    {Op::Normalize, u"/a/./././b", true, u"/a/b", nullptr},
    {Op::Normalize, u"/a/.", true, u"/a/.", nullptr},
    {Op::Normalize, u"/a/b/../c", true, u"/a/c", nullptr},
    {Op::Normalize, u"/a/b/../../c", true, u"/c", nullptr},
    {Op::Normalize, u"/a/b/.././c", true, u"/a/c", nullptr},
    {Op::Normalize, u"\\a\\b\\..\\\\c", true, u"/a/c", nullptr},
    {Op::Normalize, u"/a/../", true, u"/", nullptr},
    {Op::Normalize, u"/a/..", true, u"/a/..", nullptr},
    {Op::Normalize, u"/a/.../b", true, u"/a/.../b", nullptr},
    {Op::Normalize, u"/a/..b/c", true, u"/a/..b/c", nullptr},
    {Op::Normalize, u"/\u0105/\u00f3/../\u0119", true, u"/\u0105/\u0119", nullptr},
    {Op::Normalize, u"/../a", false, u"/../a", nullptr},
    {Op::Normalize, u"/./../a", false, u"/../a", nullptr},
    {Op::Normalize, u"/a/../../b", false, u"/../b", nullptr},
    {Op::Normalize, u"a/../b", false, u"a/../b", nullptr},
    {Op::Normalize, u"", true, u"", nullptr},

    {Op::SplitLast, u"/a/b/c", true, u"/a/b", u"c"},
    {Op::SplitLast, u"/a", true, u"", u"a"},
    {Op::SplitLast, u"a", true, u"", u"a"},
    {Op::SplitLast, u"/a/b/", true, u"/a/b", u""},
    {Op::SplitLast, u"/", true, u"", u""},
    {Op::SplitLast, u"", true, u"", u""},

    {Op::CutToken, u"a/b/c", true, u"b/c", u"a"},
    {Op::CutToken, u"c", false, u"", u"c"},
    {Op::CutToken, u"/a", true, u"a", u""},
    {Op::CutToken, u"a/", true, u"", u"a"},
    {Op::CutToken, u"", false, u"", nullptr},  // nothing written into the token buffer

    {Op::TrimSlash, u"/a/b//", true, u"/a/b", nullptr},
    {Op::TrimSlash, u"/a", false, u"/a", nullptr},
    {Op::TrimSlash, u"///", true, u"", nullptr},
    {Op::TrimSlash, u"", false, u"", nullptr},

    {Op::SlashToBackslash, u"/a/b", true, u"\\a\\b", nullptr},
    {Op::SlashToBackslash, u"abc", false, u"abc", nullptr},
    {Op::SlashToBackslash, u"", false, u"", nullptr},
};

// Fills the second buffer before each call, so any unit still holding it was never written.
const char16_t kUntouched = u'#';

TEST(PathHelpers, TableOfCases) {
  for (const PathCase& c : kCases) {
    // The trace gives the op number and the input length in UTF-16 units, because it takes narrow
    // text.
    SCOPED_TRACE(std::string("op ") + std::to_string(int(c.op)) + " case of " +
                 std::to_string(std::u16string(c.before).size()) + " units");
    std::u16string text(c.before);
    // Room for the input plus its terminator. The token or name can never be longer than the
    // input, so the second buffer gets the same size.
    const size_t room = text.size() + 1;
    // Exactly the capacity the routines are promised, so ASan sees any overrun.
    std::vector<char16_t> buf(text.begin(), text.end());
    buf.push_back(0);
    // A second buffer that starts dirty, to show what the routine writes and terminates.
    std::vector<char16_t> second(room, kUntouched);
    bool result = false;
    switch (c.op) {
      case Op::Normalize: result = PathNormalize(buf.data()); break;
      // Splits at the last separator: "/a/b/c" leaves "/a/b" in place and writes "c". With no
      // separator, as in "a", the whole text moves to the name and the path becomes empty. A
      // trailing slash gives an empty name.
      case Op::SplitLast: result = PathSplitLast(buf.data(), second.data(), u'/'); break;
      // Copies the text before the first separator into the token and shifts the rest down. For
      // "a/b/c" the token is "a", "b/c" remains, and the call returns true. With no separator, the
      // whole text becomes the token, the buffer is emptied, and the call returns false.
      case Op::CutToken: result = StrCutToken(buf.data(), second.data(), u'/'); break;
      // Removes every trailing separator, so "///" becomes "". It returns false when nothing was
      // removed.
      case Op::TrimSlash: result = StrTrimRightChar(buf.data(), u'/'); break;
      // Returns whether any character was replaced, so "abc" and "" give false.
      case Op::SlashToBackslash: result = StrReplaceChar(buf.data(), u'/', u'\\'); break;
    }
    EXPECT_EQ(result, c.result);
    // The comparison stops at the buffer's first terminator, so whatever the routine leaves after
    // it does not matter.
    EXPECT_EQ(std::u16string(buf.data()), c.after);
    if (c.second != nullptr) {
      // Only the expected number of units is compared. The next check requires a terminator right
      // after them, which the '#' fill would otherwise expose.
      EXPECT_EQ(std::u16string(second.data(), std::char_traits<char16_t>::length(c.second)), c.second);
      EXPECT_EQ(second[std::char_traits<char16_t>::length(c.second)], 0) << "terminated";
    } else if (c.op == Op::CutToken) {
      EXPECT_EQ(second[0], kUntouched);
    }
  }
}

TEST(PathHelpers, CutTokenWalksAPath) {
  char16_t src[] = u"mnt/\u017c\u00f3\u0142w/x";
  // The token buffer has the same size as the source, so even a single token that is the whole
  // path fits.
  char16_t token[sizeof src / sizeof src[0]] = {};
  std::vector<std::u16string> tokens;
  bool more = true;
  // The token is kept even after the false return, because that last call still delivers the final
  // token, "x".
  while (more) {
    more = StrCutToken(src, token, u'/');
    tokens.emplace_back(token);
  }
  EXPECT_EQ(tokens, (std::vector<std::u16string>{u"mnt", u"\u017c\u00f3\u0142w", u"x"}));
  // After the last token the source is left empty.
  EXPECT_EQ(src[0], 0);
}

TEST(PathHelpers, MissingBuffers) {
  char16_t text[] = u"/a";
  char16_t name[8] = {u'x'};
  EXPECT_FALSE(PathNormalize(nullptr));
  EXPECT_FALSE(PathSplitLast(nullptr, name, u'/'));
  // PathSplitLast clears the name buffer before it notices the missing path.
  EXPECT_EQ(name[0], 0) << "the name buffer is emptied first";
  // Without a name buffer the split still succeeds and truncates the path: "/a" becomes "", and
  // the name is dropped.
  EXPECT_TRUE(PathSplitLast(text, nullptr, u'/'));
  EXPECT_EQ(text[0], 0);
  EXPECT_FALSE(StrCutToken(nullptr, name, u'/'));
  // StrCutToken needs both buffers, and fails when either is missing.
  EXPECT_FALSE(StrCutToken(text, nullptr, u'/'));
  EXPECT_FALSE(StrTrimRightChar(nullptr, u'/'));
  EXPECT_FALSE(StrReplaceChar(nullptr, u'/', u'\\'));
}

}  // namespace
}  // namespace mfs
