// The built deliverable itself: its exports by plain name, its version block and icons, and
// a load and unload with a message loop running (the keep-alive timer must not outlive the
// DLL).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/wfx_api.h"

namespace {

const wchar_t* DeliverablePath() {
  static std::wstring path = [] {
    std::string p = DOLMEN_DELIVERABLE;
    std::wstring w(p.begin(), p.end());
    for (wchar_t& c : w)
      if (c == L'/') c = L'\\';
    // A Unix path under Wine: through the drive that maps the root.
    if (!w.empty() && w[0] == L'\\') w = L"Z:" + w;
    return w;
  }();
  return path.c_str();
}

std::wstring Wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

TEST(Deliverable, ExportsResolveByPlainName) {
  HMODULE dll = LoadLibraryW(DeliverablePath());
  ASSERT_NE(dll, nullptr) << GetLastError();
  for (const char* name : {"FsInit", "FsInitW", "FsGetDefRootName", "FsSetDefaultParams"})
    EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
  auto getRoot = reinterpret_cast<TFsGetDefRootNameFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "FsGetDefRootName")));
  ASSERT_NE(getRoot, nullptr);
  char root[16] = {};
  getRoot(root, sizeof root);
  EXPECT_STREQ(root, "MooseFS");
  EXPECT_TRUE(FreeLibrary(dll));
}

std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
  std::wstring path = std::wstring(L"\\StringFileInfo\\041504E2\\") + name;
  wchar_t* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &len) ||
      !value)
    return L"<missing>";
  return std::wstring(value, wcsnlen(value, len));
}

TEST(Deliverable, VersionBlock) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(DeliverablePath(), &handle);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(DeliverablePath(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  ASSERT_GE(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010007u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x001D0000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010007u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x001D0000u);
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask,
            DWORD(VS_FF_PRERELEASE | VS_FF_PRIVATEBUILD));
  EXPECT_EQ(fixed->dwFileOS, DWORD(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &len));
  ASSERT_EQ(len, 4u);  // exactly one language
  EXPECT_EQ(translation[0], 0x0415);
  EXPECT_EQ(translation[1], 1250);

  EXPECT_EQ(VersionString(block, L"PrivateBuild"), L"MooseFS 1.6.25");
  EXPECT_EQ(VersionString(block, L"OriginalFilename"), Wide(DOLMEN_DELIVERABLE_NAME));
  EXPECT_EQ(VersionString(block, L"FileVersion"), L"1.7.29.0");
  EXPECT_EQ(VersionString(block, L"ProductVersion"), L"1.7.29.0");
}

#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(Deliverable, IconGroupsWithSmallAndLargeImages) {
  HMODULE dll = LoadLibraryExW(DeliverablePath(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(dll, nullptr) << GetLastError();
  for (const wchar_t* name : {L"MAINICON", L"MFSCOMP", L"MFSDIR"}) {
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    HRSRC res = FindResourceW(dll, name, MAKEINTRESOURCEW(14) /* icon group */);
    ASSERT_NE(res, nullptr);
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(dll, res)));
    ASSERT_NE(data, nullptr);
    ASSERT_GE(SizeofResource(dll, res), 6u);
    WORD count = 0;
    std::memcpy(&count, data + 4, 2);
    ASSERT_EQ(SizeofResource(dll, res), 6u + count * sizeof(GroupIconEntry));
    bool small = false, large = false;
    for (WORD i = 0; i < count; ++i) {
      GroupIconEntry e;
      std::memcpy(&e, data + 6 + i * sizeof e, sizeof e);
      small |= e.width == 16 && e.height == 16;
      large |= e.width == 32 && e.height == 32;
    }
    EXPECT_TRUE(small && large);
  }
  FreeLibrary(dll);
}

// Pumps this thread's messages for about ms milliseconds; counts the WM_TIMER messages of
// thread timers with a procedure (this test thread has no other).
int PumpTimers(DWORD ms) {
  int seen = 0;
  DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_TIMER && !msg.hwnd && msg.lParam) ++seen;
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return seen;
}

TEST(Deliverable, KeepAliveTimerRunsOnTheLoadingThreadAndStopsAtUnload) {
  HMODULE dll = LoadLibraryW(DeliverablePath());
  ASSERT_NE(dll, nullptr) << GetLastError();
  // 100 ms period: a few ticks within a second even on a loaded machine.
  int before = 0;
  for (int i = 0; i < 20 && before < 2; ++i) before += PumpTimers(100);
  EXPECT_GE(before, 2);
  ASSERT_TRUE(FreeLibrary(dll));
  // No timer of the unloaded code may fire any more (dispatching one would crash here).
  EXPECT_EQ(PumpTimers(400), 0);
}

}  // namespace
