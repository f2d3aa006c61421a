// Level-filtered logger chain with local date and time stamps.
#include "base/logger.h"

#include <ctime>
#include <iomanip>
#include <sstream>

namespace mfs {

namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  // The Windows run-time keeps localtime's result per thread.
  if (const std::tm* p = std::localtime(&now)) tm = *p;
#else
  localtime_r(&now, &tm);
#endif
  return tm;
}

}  // namespace

TMfsLogger::TMfsLogger(TMfsLoggerLevel logLevel, TMfsLogger* nextLogger)
    : FLogger(nextLogger), FLogLevel(logLevel), FFormatSettings(std::locale()) {}

void TMfsLogger::Msg(TMfsLoggerLevel logLevel, const std::u16string& msgStr) {
  if (logLevel >= FLogLevel) {
    const std::tm tm = LocalNow();
    std::ostringstream stamp;
    stamp.imbue(FFormatSettings);
    stamp << std::put_time(&tm, "%x %X");  // short date, a blank, long time
    std::u16string line = Utf8ToUtf16(stamp.str());
    line += u'\t';
    line += msgStr;
    TLockGuard lock(FCriticalSection);
    WriteLine(line);
  }
  // Passed on outside our lock, so a chain never holds two loggers' locks at once.
  if (FLogger != nullptr) FLogger->Msg(logLevel, msgStr);
}

}  // namespace mfs
