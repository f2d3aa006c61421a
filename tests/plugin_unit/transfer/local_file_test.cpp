// The 64-bit size of an open local file.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include "host_settings.h"
#include "transfer/local_file.h"

namespace dolmen {
namespace {

TEST(GetFileSize64, SizeOfOpenFile) {
  test::ScratchDir dir;
  for (size_t size : {size_t(0), size_t(1), size_t(70000)}) {
    std::wstring path = dir.Write(L"f.bin", std::string(size, 'x'));
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    uint64_t got = 7;
    EXPECT_TRUE(GetFileSize64(f, got));
    EXPECT_EQ(got, size);
    CloseHandle(f);
  }
  // Beyond 4 GiB the high half counts (a sparse extension costs no disk space).
  std::wstring path = dir.Write(L"big.bin", "");
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD unused = 0;
  DeviceIoControl(f, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = 0x100000005LL;
  ASSERT_TRUE(SetFilePointerEx(f, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(f));
  uint64_t got = 0;
  EXPECT_TRUE(GetFileSize64(f, got));
  EXPECT_EQ(got, 0x100000005ULL);
  CloseHandle(f);
}

// A size the system cannot tell is a failure, never the query's failure value read as a
// size of almost 4 GiB.
TEST(GetFileSize64, FailedQueryFails) {
  uint64_t got = 7;
  EXPECT_FALSE(GetFileSize64(INVALID_HANDLE_VALUE, got));
  EXPECT_EQ(got, 0u);
  HANDLE notAFile = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(notAFile, nullptr);
  got = 7;
  EXPECT_FALSE(GetFileSize64(notAFile, got)) << "an event has no size";
  EXPECT_EQ(got, 0u);
  CloseHandle(notAFile);
}

}  // namespace
}  // namespace dolmen
