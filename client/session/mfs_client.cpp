// TMfsClient itself: construction and destruction, locked accessors, logging, default
// settings, the password digest and the loading of one connection's section of moosefs.ini.
#include <string>

#include "base/ini_values.h"
#include "session/mfs_client.h"

namespace mfs {
namespace {

std::u16string DigestHex(const TMD5Context& ctx) { return MD5DigestToHex(ctx, true); }

}  // namespace

TMfsClient::TMfsClient(bool withNopThread, TMfsLogger* logger) {
  // A constructor cannot reach a derived class's override: the defaults are this class's own.
  TMfsClient::ConfigDefault();
  FSock = INVALID_SOCK;
  FSockTimeWr = TickCount();
  FMeta = 0;
  FSessionID = 0;
  FSesFlags = 0;
  FConnected = false;
  FPass.clear();
  FInfo = "/";
  FDMODE = 0755;
  FFMode = 0644;
  FHostListSize = 0;
  FLogger = logger;
  if (withNopThread) FNopThread = std::make_unique<TMfsNopThread>(this);
}

TMfsClient::~TMfsClient() {
  try {
    // The keep-alive thread must not touch the session while it is being closed.
    FNopThread.reset();
    Close();
    TLockGuard g(FLockScWr);
    CloseSocket();  // also when the session was not marked connected
  } catch (...) {
  }
}

void TMfsClient::ConfigDefault() {
  FHost = u"mfsmaster";
  FPort = u"9421";
  FPass.clear();
  FMD5P.clear();
  FPath = "/";
  FInfo = "/mnt/mfs";
  FUID = 0;
  FGID = 0;
  FDMODE = 0755;
  FFMode = 0644;
  FMeta = 0;
}

void TMfsClient::Log(TMfsLoggerLevel level, const std::u16string& msg, uint32_t wsaErr) {
  if (!FLogger) return;
  FLogger->Msg(level, msg);
  if (wsaErr != 0) StdoutLine("WSA Error: " + std::to_string(wsaErr));
}

bool TMfsClient::GetConnected() {
  TLockGuard g(FLockConn);
  return FConnected;
}

void TMfsClient::SetConnected(bool value) {
  TLockGuard g(FLockConn);
  FConnected = value;
}

uint32_t TMfsClient::GetSockTimeWr() {
  TLockGuard g(FLockTime);
  return FSockTimeWr;
}

void TMfsClient::SetSockTimeWr(uint32_t value) {
  TLockGuard g(FLockTime);
  FSockTimeWr = value;
}

uint32_t TMfsClient::GetSockTimeDt() {
  const uint32_t now = TickCount();
  return uint32_t(now - GetSockTimeWr());  // modulo 2^32: right across a wrap of the counter
}

void TMfsClient::SetMD5P(const std::u16string& value) {
  TLockGuard g(FLockScWr);
  for (auto& b : FMD5S) b = 0;
  for (size_t i = 0; i < 16; ++i) {
    // Pair i is characters 2i and 2i+1 (fewer at the end); at least one hex digit is needed.
    uint32_t v = 0;
    size_t digits = 0;
    bool bad = false;
    for (size_t k = 2 * i; k < 2 * i + 2 && k < value.size(); ++k) {
      uint32_t d;
      if (!IsHexDigit(value[k], d)) { bad = true; break; }
      v = v * 16 + d;
      ++digits;
    }
    FMD5S[i] = uint8_t(v);
    if (bad || digits == 0) return;  // FMD5P keeps its previous text
  }
  FMD5P = value;
}

void TMfsClient::SetPass(const std::u16string& pass) {
  TLockGuard g(FLockScWr);
  FPass = pass;
  if (FPass.empty()) return;
  TMD5Context ctx;
  MD5Init(ctx);
  MD5UpdateString(ctx, FPass);
  MD5Final(ctx);
  for (size_t i = 0; i < 16; ++i) FMD5S[i] = ctx.digest[i];
  FMD5P = DigestHex(ctx);
}

int32_t TMfsClient::ConfigLoad(const std::u16string& fileName, const std::u16string& cName) {
  int32_t result = -1;
  if (!mfs::FileExists(fileName)) {
    FConnName = cName;
    return -1;
  }
  ConfigDefault();
  try {
    auto read = [&](const char16_t* key, const char16_t* def) {
      return TrimBlanks(IniReadString(fileName, cName, key, def));
    };
    auto number = [](const std::u16string& text, int64_t def) {
      int64_t v;
      return ParseIniNumber(text, v) ? v : def;
    };
    FHost = read(u"host", u"mfsmaster");
    FPort = read(u"port", u"9421");
    std::u16string pass = read(u"pass", u"");
    FMD5P = read(u"md5p", u"");
    if (!FMD5P.empty()) SetMD5P(FMD5P);
    // A plain password is digested once, here; a digest given later (SetMD5P) wins over it.
    SetPass(pass);
    SetPath(read(u"path", u"/"));
    SetInfo(read(u"info", u"/mnt/mfs"));
    if (FInfo.empty()) SetInfo(u"/mnt/mfs");
    FMeta = uint8_t(number(read(u"meta", u"0"), 0));
    FUID = uint32_t(number(read(u"uid", u"0"), 0));
    FGID = uint32_t(number(read(u"gid", u"0"), 0));
    FFMode = uint32_t(number(read(u"fmode", u"644"), 644));
    FDMODE = uint32_t(number(read(u"dmode", u"755"), 755));
    FFMode = DecimalOctalToBits(FFMode) & 0x1FF;
    FDMODE = DecimalOctalToBits(FDMODE) & 0x1FF;
    if (FDMODE == 0) FDMODE = 0755;
    if (FFMode == 0) FFMode = 0644;
    result = 0;
  } catch (...) {
    // A failure of the INI reading keeps what was read so far and the defaults otherwise.
  }
  FConnName = cName;
  if (GetConnected()) Close();  // the next Connect registers with the new settings
  return result;
}

}  // namespace mfs
