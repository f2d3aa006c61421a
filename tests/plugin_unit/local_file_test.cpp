// The 64-bit size of an open local file.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include "host_settings.h"
#include "local_file.h"

namespace dolmen {
namespace {

TEST(GetFileSize64, SizeOfOpenFile) {
  test::ScratchDir dir;
  for (size_t size : {size_t(0), size_t(1), size_t(70000)}) {
    std::wstring path = dir.Write(L"f.bin", std::string(size, 'x'));
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize64(f), size);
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
  EXPECT_EQ(GetFileSize64(f), 0x100000005ULL);
  CloseHandle(f);
}

}  // namespace
}  // namespace dolmen
