// Sizes and copy counts in words, and every fixed text of the error boxes and the meta view
// in both languages. The expected Polish texts are written out in UTF-8 here (the code spells
// them with escapes), so the two spellings check each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frame/texts.h"

namespace dolmen {
namespace {

// Sizes up to 1024 stay in bytes, and each unit holds up to 1024 before the next takes over, so
// 1024 b and 1024 KiB appear but 1025 is 1 KiB. The quotient is rounded to two decimals with
// trailing zeros dropped: 1030/1024 is 1.0059, giving 1.01, and 5000000000/2^30 is 4.6566, giving
// 4.66. Zero shows no digits at all, negatives stay in bytes, and INT64_MAX stops at GiB since
// there is no larger unit.
TEST(SizeToText, Table) {
  struct Case {
    int64_t size;
    const char16_t* text;
  } cases[] = {
      {0, u" b"},
      {1, u"1 b"},
      {1023, u"1023 b"},
      {1024, u"1024 b"},
      {1025, u"1 KiB"},
      {1028, u"1 KiB"},          // 1.0039
      {1030, u"1.01 KiB"},       // 1.0059
      {1152, u"1.13 KiB"},       // 1.125: a half goes away from zero
      {1408, u"1.38 KiB"},       // 1.375
      {1536, u"1.5 KiB"},
      {2047, u"2 KiB"},          // 1.999 rounds up to a whole number
      {1048576, u"1024 KiB"},
      {1048577, u"1 MiB"},
      {3670016, u"3.5 MiB"},
      {1073741824, u"1024 MiB"},
      {1073741825, u"1 GiB"},
      {5000000000, u"4.66 GiB"},
      {INT64_MAX, u"8589934592 GiB"},
      {-5, u"-5 b"},
  };
  // The separator is passed in explicitly, so these rows do not depend on the user's locale.
  for (const Case& c : cases) EXPECT_EQ(SizeToText(c.size, u'.'), c.text) << c.size;
}

// A whole result such as 2048 bytes has no decimal part, so the separator never shows.
TEST(SizeToText, UsesTheGivenDecimalSeparator) {
  EXPECT_EQ(SizeToText(1536, u','), u"1,5 KiB");
  EXPECT_EQ(SizeToText(5000000000, u','), u"4,66 GiB");
  EXPECT_EQ(SizeToText(2048, u','), u"2 KiB");
}

// Polish takes kopia for 1 and kopie only for 2 to 4; 0, 5 and every count above, 21 and 22
// included, take kopii. English uses copy only for 1.
TEST(CopiesText, TableInBothLanguages) {
  struct Case {
    uint8_t n;
    const char16_t* english;
    const char16_t* polish;
  } cases[] = {
      {0, u"0 copies", u"0 kopii"},  {1, u"1 copy", u"1 kopia"},
      {2, u"2 copies", u"2 kopie"},  {3, u"3 copies", u"3 kopie"},
      {4, u"4 copies", u"4 kopie"},  {5, u"5 copies", u"5 kopii"},
      {21, u"21 copies", u"21 kopii"}, {22, u"22 copies", u"22 kopii"},
      {255, u"255 copies", u"255 kopii"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CopiesText(c.n, false), c.english);
    EXPECT_EQ(CopiesText(c.n, true), c.polish);
  }
}

// Each fixed text is looked up by its id and checked in both languages.
TEST(Texts, EveryFixedTextInBothLanguages) {
  struct Case {
    TextId id;
    const char16_t* english;
    const char16_t* polish;
  } cases[] = {
      {TextId::ErrorCaption, u"MooseFS - error", u"MooseFS - wystąpił błąd"},
      {TextId::CantConnect, u"Can''t connect with serwer!", u"Nie można połączyć się z serwerem!"},
      {TextId::CantOpenSource, u"Can''t open source file!", u"Nie można otworzyć pliku źródłowego!"},
      {TextId::CantCreateDest, u"Can''t create destination file!",
       u"Nie można utworzyć pliku docelowego!"},
      {TextId::CantOpenDest, u"Can''t open destination file!",
       u"Nie można otworzyć pliku docelowego do zapisu!"},
      {TextId::MfsErrorPrefix, u"Error MooseFS: ", u"Błąd MooseFS: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.id, false), c.english);
    EXPECT_EQ(Text(c.id, true), c.polish);
  }
}

// Only statuses 1 to 43 get a prefixed text; 0, 44, negatives and the int32 extremes give an empty
// string in both languages.
TEST(Texts, MfsErrorOnlyForStatusesOneToFortyThree) {
  EXPECT_EQ(MfsErrorText(43, false), u"Error MooseFS: Unknown MFS error");
  EXPECT_EQ(MfsErrorText(26, false), u"Error MooseFS: Can''t connect");
  EXPECT_EQ(MfsErrorText(3, true), u"Błąd MooseFS: No such file or directory");
  EXPECT_EQ(MfsErrorText(1, false), u"Error MooseFS: Operation not permitted");
  for (int32_t code : {0, 44, -1, 255, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(MfsErrorText(code, false), u"") << code;
    EXPECT_EQ(MfsErrorText(code, true), u"") << code;
  }
}

// NoSpaceGoalText takes the size, copy count, free space, language and separator; the sizes go
// through SizeToText and the count through CopiesText, so a free space of 0 shows as ( b).
// NoSpaceLocalText has no copy count.
TEST(Texts, NoSpaceMessages) {
  EXPECT_EQ(NoSpaceGoalText(1536, 2, 1000, false, u'.'),
            u"File size (1.5 KiB x 2 copies) is greater than available space (1000 b) in "
            u"destination localization!");
  EXPECT_EQ(NoSpaceGoalText(1536, 2, 1000, true, u'.'),
            u"Rozmiar pliku (1.5 KiB x 2 kopie) przekracza ilość wolnego miejsca (1000 b) w "
            u"lokalizacji docelowej!");
  EXPECT_EQ(NoSpaceGoalText(3670016, 1, 0, false, u','),
            u"File size (3,5 MiB x 1 copy) is greater than available space ( b) in destination "
            u"localization!");
  EXPECT_EQ(NoSpaceLocalText(5000000000, 1073741825, false, u'.'),
            u"File size (4.66 GiB) is greater than available space (1 GiB) in destination "
            u"localization!");
  EXPECT_EQ(NoSpaceLocalText(5000000000, 1073741825, true, u'.'),
            u"Rozmiar pliku (4.66 GiB) przekracza ilość wolnego miejsca (1 GiB) w lokalizacji "
            u"docelowej!");
}

// TrashUndelPath joins the trash and undel names of one language with a slash.
TEST(Texts, MetaFolderNames) {
  EXPECT_EQ(TrashDirName(false), u"trash");
  EXPECT_EQ(TrashDirName(true), u"kosz");
  EXPECT_EQ(ReservedDirName(false), u"reserved");
  EXPECT_EQ(ReservedDirName(true), u"zarezerwowane");
  EXPECT_EQ(UndelDirName(false), u"undel");
  EXPECT_EQ(UndelDirName(true), u"przywróć");
  EXPECT_EQ(TrashUndelPath(false), u"trash/undel");
  EXPECT_EQ(TrashUndelPath(true), u"kosz/przywróć");
}

}  // namespace
}  // namespace dolmen
