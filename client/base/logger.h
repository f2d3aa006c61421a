// Diagnostic log of the client library: a chain of level-filtered loggers; each stamps the
// line with the local date and time and hands it to its overridable output.
#pragma once

#include <cstdint>
#include <locale>
#include <string>

#include "platform/platform.h"

namespace mfs {

enum TMfsLoggerLevel : uint8_t { MFS_LOG_DEBG = 0, MFS_LOG_INFO = 1, MFS_LOG_WARN = 2, MFS_LOG_ERRO = 3 };

class TMfsLogger {
 public:
  TMfsLogger(TMfsLoggerLevel logLevel, TMfsLogger* nextLogger);
  virtual ~TMfsLogger() = default;
  TMfsLogger(const TMfsLogger&) = delete;
  TMfsLogger& operator=(const TMfsLogger&) = delete;

  void Msg(TMfsLoggerLevel logLevel, const std::u16string& msgStr);
  void Debg(const std::u16string& s) { Msg(MFS_LOG_DEBG, s); }
  void Info(const std::u16string& s) { Msg(MFS_LOG_INFO, s); }
  void Warn(const std::u16string& s) { Msg(MFS_LOG_WARN, s); }
  void Erro(const std::u16string& s) { Msg(MFS_LOG_ERRO, s); }

 protected:
  // Output of one finished line; the base class writes nothing.
  virtual void WriteLine(const std::u16string& line) { (void)line; }

 private:
  TMfsLogger* FLogger;  // next of the chain, not owned
  TMfsLoggerLevel FLogLevel;
  std::locale FFormatSettings;  // the creating thread's locale, for the time stamp
  TCriticalSection FCriticalSection;
};

}  // namespace mfs
