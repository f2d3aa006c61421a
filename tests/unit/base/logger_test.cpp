// The logger chain: level filtering, passing on, line layout and its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"

namespace mfs {
namespace {

// Captures each formatted line in memory instead of writing it, and notes whether two calls were
// ever inside WriteLine at once.
class RecordingLogger : public TMfsLogger {
 public:
  using TMfsLogger::TMfsLogger;
  std::vector<std::u16string> lines;
  // Counts the calls currently inside WriteLine; overlapped latches to true once any call enters
  // while another is still there.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  // The message part of each line, after the stamp and its tab.
  std::vector<std::u16string> Messages() const {
    std::vector<std::u16string> out;
    // If a line has no tab, find gives npos, and npos + 1 wraps to 0, so the whole line is kept.
    for (const auto& l : lines) out.push_back(l.substr(l.find(u'\t') + 1));
    return out;
  }

 protected:
  void WriteLine(const std::u16string& line) override {
    // fetch_add returns the previous count, so a nonzero value means another thread is already
    // inside.
    if (inside.fetch_add(1) != 0) overlapped = true;
    lines.push_back(line);
    // Yielding while inside widens the window, so calls that were not serialized would likely show
    // up as an overlap.
    std::this_thread::yield();
    inside.fetch_sub(1);
  }
};

using Msgs = std::vector<std::u16string>;

void LogAllLevels(TMfsLogger& log) {
  log.Debg(u"d");
  log.Info(u"i");
  log.Warn(u"w");
  log.Erro(u"e");
}

// Each case chains first into second: first writes only at or above its own level, yet passes
// every message on, so with first at ERRO and second at DEBG, first writes "e" and second writes
// all four.
TEST(Logger, LevelsFilterEachLoggerButAllPassOn) {
  const struct {
    TMfsLoggerLevel first, second;
    Msgs firstWrites, secondWrites;
  } cases[] = {
      {MFS_LOG_WARN, MFS_LOG_DEBG, {u"w", u"e"}, {u"d", u"i", u"w", u"e"}},
      {MFS_LOG_ERRO, MFS_LOG_DEBG, {u"e"}, {u"d", u"i", u"w", u"e"}},
      {MFS_LOG_DEBG, MFS_LOG_INFO, {u"d", u"i", u"w", u"e"}, {u"i", u"w", u"e"}},
      {MFS_LOG_INFO, MFS_LOG_ERRO, {u"i", u"w", u"e"}, {u"e"}},
  };
  for (const auto& c : cases) {
    // Declared before first, so it outlives the logger that passes messages to it.
    RecordingLogger second(c.second, nullptr);
    RecordingLogger first(c.first, &second);
    LogAllLevels(first);
    EXPECT_EQ(first.Messages(), c.firstWrites) << int(c.first);
    EXPECT_EQ(second.Messages(), c.secondWrites) << int(c.second);
  }
  // Msg with an explicit level behaves like the named shortcuts.
  RecordingLogger only(MFS_LOG_WARN, nullptr);
  only.Msg(MFS_LOG_INFO, u"dropped");
  only.Msg(MFS_LOG_ERRO, u"kept");
  EXPECT_EQ(only.Messages(), Msgs{u"kept"});
}

TEST(Logger, LineIsStampTabMessage) {
  RecordingLogger log(MFS_LOG_DEBG, nullptr);
  const std::u16string messages[] = {u"registered to master", u"", u"a\tb \u0142"};
  for (const auto& m : messages) log.Info(m);
  ASSERT_EQ(log.lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::u16string& line = log.lines[i];
    const size_t tab = line.find(u'\t');
    ASSERT_NE(tab, std::u16string::npos);
    const std::u16string stamp = line.substr(0, tab);
    EXPECT_EQ(line.substr(tab + 1), messages[i]) << "message unchanged after exactly one tab";
    // Date, a blank, time: digits on both sides of the blank.
    const size_t blank = stamp.find(u' ');
    ASSERT_NE(blank, std::u16string::npos) << std::string(stamp.begin(), stamp.end());
    EXPECT_TRUE(blank > 0 && stamp[blank - 1] >= u'0' && stamp[blank - 1] <= u'9');
    EXPECT_TRUE(blank + 1 < stamp.size() && stamp[blank + 1] >= u'0' && stamp[blank + 1] <= u'9');
    EXPECT_NE(stamp.find(u':'), std::u16string::npos);
  }
  // The empty message leaves the line ending right after its tab.
  EXPECT_EQ(log.lines[1].back(), u'\t');
}

// "one" reaches next before first is destroyed; next must still log "two" afterwards.
TEST(Logger, DestroyingTheFirstLeavesTheNextUsable) {
  RecordingLogger next(MFS_LOG_DEBG, nullptr);
  auto first = std::make_unique<RecordingLogger>(MFS_LOG_DEBG, &next);
  first->Info(u"one");
  first.reset();
  next.Info(u"two");
  EXPECT_EQ(next.Messages(), (Msgs{u"one", u"two"}));
}

TEST(Logger, ConcurrentMessagesNeverOverlapInWriteLine) {
  RecordingLogger shared(MFS_LOG_DEBG, nullptr);
  RecordingLogger first(MFS_LOG_DEBG, &shared);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&first] {
      for (int i = 0; i < 200; ++i) first.Warn(u"x");
    });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(first.overlapped);
  EXPECT_FALSE(shared.overlapped);
  // Four threads of 200 messages each give 800 lines in both loggers.
  EXPECT_EQ(first.lines.size(), 800u);
  EXPECT_EQ(shared.lines.size(), 800u);
}

}  // namespace
}  // namespace mfs
