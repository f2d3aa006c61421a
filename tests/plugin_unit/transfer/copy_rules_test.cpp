// The rules every copy shares: piece sizes, space needed with a goal, rounded percents, and
// the names a transfer refuses before any network traffic.
#include <gtest/gtest.h>

#include "frame/wfx_api.h"
#include "transfer/copy_rules.h"
#include "transfer/remote_target.h"

namespace dolmen {
namespace {

TEST(CopyRules, PieceSizeFollowsTheFileLength) {
  const struct {
    uint64_t length, piece;
  } cases[] = {{0, 65536},          {26214399, 65536},    {26214400, 262144},
               {104857599, 262144}, {104857600, 1048576}, {uint64_t(1) << 40, 1048576}};
  for (const auto& c : cases) EXPECT_EQ(c.piece, CopyBlockSize(c.length)) << c.length;
}

TEST(CopyRules, NeededSpaceCountsChunksBlocksAndCopies) {
  EXPECT_EQ(200036352u, NeededSpace(100000000, 2));
  EXPECT_EQ(70656u, NeededSpace(1, 1));
  EXPECT_EQ(201553920u, NeededSpace(67108865, 3));
  EXPECT_EQ(0u, NeededSpace(0, 5));
}

TEST(CopyRules, PercentsRoundHalvesToEven) {
  EXPECT_EQ(0, RoundedPercent(1, 200));    // 0.5
  EXPECT_EQ(2, RoundedPercent(5, 200));    // 2.5
  EXPECT_EQ(4, RoundedPercent(7, 200));    // 3.5
  EXPECT_EQ(100, RoundedPercent(10, 10));
}

TEST(TransferNames, OnlyAPathInsideAConnectionIsATransferName) {
  TransferName n;
  for (const char16_t* bad : {u"", u"c\\x", u"\\c", u"\\c\\", u"\\c\\\\"})
    EXPECT_FALSE(SplitTransferName(bad, n)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
  ASSERT_TRUE(SplitTransferName(u"\\c\\d\\.\\f\\", n));
  EXPECT_EQ(u"c", n.conn);
  EXPECT_EQ(u"d/f", n.path);
}

// Names that are only a connection are not supported: nothing is reported done.
TEST(TransferNames, ExportsRefuseAConnectionAlone) {
  wchar_t conn[] = L"\\c", connSlash[] = L"\\c\\", other[] = L"\\c\\x", local[] = L"C:\\nowhere";
  EXPECT_EQ(kFsFileNotSupported, FsGetFileW(conn, local, 0, nullptr));
  EXPECT_EQ(kFsFileNotSupported, FsGetFileW(connSlash, local, 0, nullptr));
  EXPECT_EQ(kFsFileNotSupported, FsPutFileW(local, conn, 0));
  EXPECT_EQ(kFsFileNotSupported, FsPutFileW(local, connSlash, 0));
  EXPECT_EQ(kFsFileNotSupported, FsRenMovFileW(conn, other, TRUE, FALSE, nullptr));
  EXPECT_EQ(kFsFileNotSupported, FsRenMovFileW(other, connSlash, FALSE, FALSE, nullptr));
}

}  // namespace
}  // namespace dolmen
