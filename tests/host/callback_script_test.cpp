// The host's callbacks as the plug-in sees them: called through the pointers FsInitW gets,
// they reach the host of the plug-in number they carry and answer from its script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_host.h"

namespace testhost {
namespace {

TEST(CallbackScript, ProgressAbortsFromTheScriptedCallOn) {
  PluginHost host(L"none.wfx");
  host.Script().AbortAtProgressCall(3);
  auto progress = PluginHost::ProgressCallback();
  wchar_t src[] = L"\\conn\\a.bin", dst[] = L"C:\\a.bin";
  std::vector<int> answers;
  for (int percent : {0, 40, 80, 100}) answers.push_back(progress(host.PluginNumber(), src, dst, percent));
  EXPECT_EQ((std::vector<int>{0, 0, kProgressAbort, kProgressAbort}), answers);
  auto calls = host.Script().Calls(CallbackCall::Progress);
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ(L"\\conn\\a.bin", calls[1].first);
  EXPECT_EQ(L"C:\\a.bin", calls[1].second);
  EXPECT_EQ(40, calls[1].percent);
  EXPECT_EQ(host.PluginNumber(), calls[1].pluginNr);
}

// Answers in order, cut to the length the plug-in gives (plus a terminator); cancel and a
// request beyond the script both answer FALSE, the latter counted as unscripted.
TEST(CallbackScript, RequestsAnswerFromTheScriptWithinTheBuffer) {
  PluginHost host(L"none.wfx");
  host.Script().AddRequestAnswer(RequestAnswer::Text(L"zażółć"));
  host.Script().AddRequestAnswer(RequestAnswer::Text(L"0123456789"));
  host.Script().AddRequestAnswer(RequestAnswer::Cancel());
  auto request = PluginHost::RequestCallback();
  wchar_t title[] = L"MooseFS", text[] = L"Password";
  struct Case {
    int maxLen;
    BOOL result;
    const wchar_t* buffer;
  } cases[] = {
      {64, TRUE, L"zażółć"},
      {4, TRUE, L"0123"},
      {64, FALSE, L"old"},
      {64, FALSE, L"old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxLen);
    std::wstring buf(80, L'#');
    wcscpy(&buf[0], L"old");
    EXPECT_EQ(c.result, request(host.PluginNumber(), kRequestPassword, title, text, &buf[0],
                                c.maxLen));
    EXPECT_STREQ(c.buffer, buf.c_str());
    EXPECT_EQ(L'#', buf[static_cast<size_t>(c.maxLen) + 1]) << "written past maxLen + 1";
  }
  EXPECT_EQ(1, host.Script().UnscriptedRequests());
  auto calls = host.Script().Calls(CallbackCall::Request);
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ(kRequestPassword, calls[0].type);
  EXPECT_EQ(L"MooseFS", calls[0].first);
  EXPECT_EQ(L"Password", calls[0].second);
  EXPECT_EQ(L"old", calls[0].given);
  EXPECT_EQ(64, calls[0].maxLen);
}

// Two loaded plug-ins: each call reaches the host whose number it carries.
TEST(CallbackScript, CallsReachTheHostOfTheirPluginNumber) {
  PluginHost a(L"a.wfx"), b(L"b.wfx");
  ASSERT_NE(a.PluginNumber(), b.PluginNumber());
  wchar_t line[] = L"CONNECT \\conn";
  PluginHost::LogCallback()(b.PluginNumber(), 1, line);
  EXPECT_TRUE(a.Script().Calls().empty());
  auto calls = b.Script().Calls(CallbackCall::Log);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(L"CONNECT \\conn", calls[0].first);
  EXPECT_EQ(1, calls[0].type);
}

}  // namespace
}  // namespace testhost
