// Session settings: loading a connection's section of moosefs.ini with every rule for
// malformed values, the password digest setters, the idle clock and logging.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/md5.h"
#include "capture_logger.h"
#include "fake_master.h"
#include "session/mfs_client.h"

namespace mfs {
namespace {

namespace fs = std::filesystem;

// A moosefs.ini in a fresh temporary folder, removed afterwards.
class IniFile {
 public:
  explicit IniFile(const std::string& text) {
    // Test programs start side by side: a name another process took in the same
    // millisecond must not be shared (its owner would remove it under us), so the folder is
    // only ours when we created it.
    static std::atomic<int> seq{0};
    for (;;) {
      dir_ = fs::temp_directory_path() /
             ("mfs-ini-" + std::to_string(TickCount()) + "-" + std::to_string(seq++));
      // std::filesystem::create_directory returns false when the folder already exists, so the
      // loop moves on to the next sequence number rather than sharing a folder. Other failures
      // throw out of the constructor instead of looping.
      if (fs::create_directory(dir_)) break;
    }
    path_ = dir_ / "moosefs.ini";
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // any ConfigLoad reads the file. Binary mode writes each "\n" unchanged.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~IniFile() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind silently.
    fs::remove_all(dir_, ec);
  }
  std::u16string path() const { return path_.u16string(); }

 private:
  fs::path dir_, path_;
};

// Writes each byte as two lowercase hex digits, so {0x01, 0xAB} gives "01ab". The three-char
// buffer holds two digits plus snprintf's terminator.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

TEST(SessionConfig, CreatedSessionHasDefaultsAndInfoSlash) {
  TMfsClient c(false, nullptr);
  EXPECT_EQ(c.Host(), u"mfsmaster");
  EXPECT_EQ(c.Port(), u"9421");
  EXPECT_EQ(c.GetPath(), u"/");
  // Before any load, info is "/". A load whose section gives no info yields "/mnt/mfs" instead
  // (see the missing-section test).
  EXPECT_EQ(c.GetInfo(), u"/");
  EXPECT_EQ(c.FMode(), 0644u);
  EXPECT_EQ(c.DMode(), 0755u);
  EXPECT_EQ(c.SessionID(), 0u);
  EXPECT_FALSE(c.GetConnected());
  EXPECT_FALSE(c.HasSocket());
  EXPECT_EQ(c.MinGoal(), 0);
  EXPECT_EQ(c.MaxGoal(), 0);
}

TEST(SessionConfig, MissingFileNamesTheSessionOnly) {
  TMfsClient c(false, nullptr);
  // A failed load still records the connection name and returns -1. Path and info keep their
  // constructor values.
  EXPECT_EQ(c.ConfigLoad(u"/nonexistent-dir-mfs/moosefs.ini", u"conn"), -1);
  EXPECT_EQ(c.ConnName(), u"conn");
  EXPECT_EQ(c.GetInfo(), u"/");
  EXPECT_EQ(c.GetPath(), u"/");
}

// The file exists but holds no [Conn] section. The load still succeeds, and every key takes its
// default; 420 and 493 are 0644 and 0755 written in decimal.
TEST(SessionConfig, MissingSectionLoadsEveryDefault) {
  IniFile ini("[other]\nhost=x\n");
  TMfsClient c(false, nullptr);
  EXPECT_EQ(c.ConfigLoad(ini.path(), u"Conn"), 0);
  EXPECT_EQ(c.ConnName(), u"Conn");
  EXPECT_EQ(c.Host(), u"mfsmaster");
  EXPECT_EQ(c.Port(), u"9421");
  EXPECT_EQ(c.GetPath(), u"/");
  EXPECT_EQ(c.GetInfo(), u"/mnt/mfs");
  EXPECT_EQ(c.Meta(), 0);
  EXPECT_EQ(c.UID(), 0u);
  EXPECT_EQ(c.GID(), 0u);
  EXPECT_EQ(c.FMode(), 420u);
  EXPECT_EQ(c.DMode(), 493u);
  EXPECT_TRUE(c.MD5P().empty());
}

// One key per row; each row gets its own section so rows cannot influence each other.
struct NumberCase {
  const char* key;
  const char* value;
  // Reads the one field the row's key sets, widened to uint32_t so every row compares the same
  // way.
  std::function<uint32_t(TMfsClient&)> field;
  uint32_t expected;
};

TEST(SessionConfig, NumberValuesFollowTheirRules) {
  auto uid = [](TMfsClient& c) { return c.UID(); };
  auto gid = [](TMfsClient& c) { return c.GID(); };
  auto meta = [](TMfsClient& c) { return uint32_t(c.Meta()); };
  auto fmode = [](TMfsClient& c) { return c.FMode(); };
  auto dmode = [](TMfsClient& c) { return c.DMode(); };
  // Expected values per the table: surrounding spaces and tabs are ignored, "$" and "x" prefixes
  // read hex ("$10" is 16, "x1F" is 31), and trailing junk gives 0. "-1" wraps to 0xFFFFFFFF. For
  // fmode, 0 or text keeps 0644, and bits above 0777 are dropped (4755 gives 0755).
  const std::vector<NumberCase> cases = {
      {"uid", "  1000  ", uid, 1000},
      {"uid", "12ab", uid, 0},
      {"uid", "$10", uid, 16},
      {"uid", "x1F", uid, 31},
      {"uid", "0x20", uid, 32},
      {"uid", "-1", uid, 0xFFFFFFFFu},
      {"uid", "4294967296", uid, 0},  // low 32 bits
      {"uid", "", uid, 0},
      {"uid", "99999999999999999999999", uid, 0},  // no 64-bit number at all
      {"gid", "\t500 ", gid, 500},
      {"meta", "1", meta, 1},
      {"meta", "256", meta, 0},
      {"meta", "abc", meta, 0},
      {"fmode", "644", fmode, 0644},
      {"fmode", "0", fmode, 0644},
      {"fmode", "abc", fmode, 0644},
      {"fmode", "8", fmode, 010},
      {"fmode", "600", fmode, 0600},
      {"fmode", "4755", fmode, 0755},
      {"dmode", "0", dmode, 0755},
      {"dmode", "1777", dmode, 0777},
      {"dmode", "777", dmode, 0777},
      {"dmode", "700", dmode, 0700},
  };
  std::string text;
  for (size_t i = 0; i < cases.size(); ++i)
    text += "[c" + std::to_string(i) + "]\n" + cases[i].key + "=" + cases[i].value + "\n";
  IniFile ini(text);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].key) + "=" + cases[i].value);
    // A fresh client per row, so no value loaded for an earlier row can pass for this row's
    // result.
    TMfsClient c(false, nullptr);
    ASSERT_EQ(c.ConfigLoad(ini.path(), U16(("c" + std::to_string(i)).c_str())), 0);
    EXPECT_EQ(cases[i].field(c), cases[i].expected);
  }
}

TEST(SessionConfig, ZeroFileModeLeavesDirectoryModeAsSet) {
  IniFile ini("[c]\nfmode=0\ndmode=700\n");
  TMfsClient c(false, nullptr);
  ASSERT_EQ(c.ConfigLoad(ini.path(), u"c"), 0);
  // fmode=0 falls back to 0644 on its own; dmode=700 in the same section is still applied.
  EXPECT_EQ(c.FMode(), 0644u);
  EXPECT_EQ(c.DMode(), 0700u);
}

TEST(SessionConfig, TextValuesAreTrimmedAndEmptyInfoIsReplaced) {
  IniFile ini(
      "[c]\nhost=  10.1.2.3 \nport= 9521\npath=\ninfo=\n"
      "[d]\nhost=\npath= /sub/dir \ninfo= /mnt/x \n"
      "[CaSe]\nHOST=upper\n");
  TMfsClient c(false, nullptr);
  ASSERT_EQ(c.ConfigLoad(ini.path(), u"c"), 0);
  EXPECT_EQ(c.Host(), u"10.1.2.3");
  EXPECT_EQ(c.Port(), u"9521");
  // An empty path stays empty, while an empty info is replaced by "/mnt/mfs".
  EXPECT_EQ(c.GetPath(), u"");
  EXPECT_EQ(c.GetInfo(), u"/mnt/mfs");
  TMfsClient d(false, nullptr);
  ASSERT_EQ(d.ConfigLoad(ini.path(), u"d"), 0);
  EXPECT_EQ(d.Host(), u"");
  EXPECT_EQ(d.GetPath(), u"/sub/dir");
  EXPECT_EQ(d.GetInfo(), u"/mnt/x");
  TMfsClient e(false, nullptr);
  // Section "[CaSe]" is found as "case" and key HOST as host, so both names match regardless of
  // letter case.
  ASSERT_EQ(e.ConfigLoad(ini.path(), u"case"), 0);
  EXPECT_EQ(e.Host(), u"upper");
}

TEST(SessionConfig, Md5pIsDecodedAndAMalformedOneKeptAsText) {
  IniFile ini(
      "[ok]\nmd5p=0123456789abcdefFEDCBA9876543210\n"
      "[bad]\nmd5p=0102zz0405060708090a0b0c0d0e0f10\n");
  TMfsClient ok(false, nullptr);
  ASSERT_EQ(ok.ConfigLoad(ini.path(), u"ok"), 0);
  EXPECT_EQ(ok.MD5P(), u"0123456789abcdefFEDCBA9876543210");
  // The text keeps its mixed case, but the 16 decoded bytes compare as lowercase hex because Hex
  // prints lowercase.
  EXPECT_EQ(Hex(ok.MD5S(), 16), "0123456789abcdeffedcba9876543210");
  TMfsClient bad(false, nullptr);
  ASSERT_EQ(bad.ConfigLoad(ini.path(), u"bad"), 0);
  EXPECT_EQ(bad.MD5P(), u"0102zz0405060708090a0b0c0d0e0f10");
  // The bad text is still stored as MD5P. Decoding keeps "01" and "02", and every byte from the
  // "zz" pair onward reads zero.
  EXPECT_EQ(Hex(bad.MD5S(), 16), "01020000000000000000000000000000");
}

TEST(SessionConfig, PlainPasswordIsDigestedAtLoadAndALaterDigestWins) {
  IniFile ini("[c]\npass= secret \nmd5p=00000000000000000000000000000000\n");
  TMfsClient c(false, nullptr);
  // The md5p line comes after pass in the section, yet the digest of the trimmed password "secret"
  // is the one kept.
  ASSERT_EQ(c.ConfigLoad(ini.path(), u"c"), 0);
  const std::u16string digest = MD5String(u"secret", true);
  EXPECT_EQ(c.Pass(), u"secret");
  EXPECT_EQ(c.MD5P(), digest);
  EXPECT_EQ(U16(Hex(c.MD5S(), 16).c_str()), digest);
  // The password prompt gives a new digest: it must be the one used from now on.
  const std::u16string prompted = MD5String(u"other", true);
  c.SetMD5P(prompted);
  EXPECT_EQ(c.MD5P(), prompted);
  EXPECT_EQ(U16(Hex(c.MD5S(), 16).c_str()), prompted);
}

struct Md5pCase {
  const char* before;  // accepted digest text first set (empty: none)
  const char* input;
  const char* md5p;    // MD5P afterwards
  const char* bytes;   // FMD5S afterwards, hex
};

TEST(SessionConfig, SetMD5PDecodesPairsAndStopsAtTheFirstBadOne) {
  const std::vector<Md5pCase> cases = {
      {"", "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
       "000102030405060708090a0b0c0d0e0f"},
      {"", "000102030405060708090A0B0C0D0E0FEXTRA", "000102030405060708090A0B0C0D0E0FEXTRA",
       "000102030405060708090a0b0c0d0e0f"},
      // 31 digits: the last byte is the single 31st digit.
      {"", "ffffffffffffffffffffffffffffff7", "ffffffffffffffffffffffffffffff7",
       "ffffffffffffffffffffffffffffff07"},
      // A bad fifth pair keeps the previous text; bytes before it stay decoded, the bad pair
      // holds the digits in front of its bad character.
      {"11111111111111111111111111111111", "010203041g060708090a0b0c0d0e0f10",
       "11111111111111111111111111111111", "01020304010000000000000000000000"},
      // 30 digits: the 16th pair is empty, so the text is refused.
      {"11111111111111111111111111111111", "000102030405060708090a0b0c0d0e",
       "11111111111111111111111111111111", "000102030405060708090a0b0c0d0e00"},
      {"11111111111111111111111111111111", "", "11111111111111111111111111111111",
       "00000000000000000000000000000000"},
  };
  for (const Md5pCase& k : cases) {
    SCOPED_TRACE(k.input);
    TMfsClient c(false, nullptr);
    // A valid digest set first shows which inputs are refused: a refused input leaves the old text
    // in place, though the bytes still change (the empty input zeroes them all).
    if (*k.before) c.SetMD5P(U16(k.before));
    c.SetMD5P(U16(k.input));
    EXPECT_EQ(c.MD5P(), U16(k.md5p));
    EXPECT_EQ(Hex(c.MD5S(), 16), k.bytes);
  }
}

// The tick value FakeTick hands out. It is atomic, so the session may read it from any thread
// while the test sets it.
std::atomic<uint32_t> gFakeTick{0};
uint32_t FakeTick() { return gFakeTick.load(); }

// Installs FakeTick for the scope of one test and removes it on exit, including when a failed
// ASSERT returns early.
struct TickGuard {
  TickGuard() { SetTickSource(&FakeTick); }
  ~TickGuard() { SetTickSource(nullptr); }
};

TEST(SessionConfig, SockTimeDtIsRightAcrossTheWrapOfTheCounter) {
  TickGuard g;
  TMfsClient c(false, nullptr);
  // The write stamp is 0xFFFFFF00. At tick 256, unsigned subtraction gives 256 - 0xFFFFFF00 = 512
  // modulo 2^32, not a huge gap.
  c.SetSockTimeWr(0xFFFFFFFFu - 255);  // 256 ms before the counter wraps
  gFakeTick = 256;
  EXPECT_EQ(c.GetSockTimeDt(), 512u);
  // A reading equal to the stamp gives exactly 0.
  gFakeTick = 0xFFFFFFFFu - 255;
  EXPECT_EQ(c.GetSockTimeDt(), 0u);
}

TEST(SessionConfig, LogPassesLinesToTheLoggerAndNothingWithout) {
  test::CaptureLogger log;
  TMfsClient withLog(false, &log);
  withLog.Log(MFS_LOG_WARN, u"a line", 0);
  // With a logger and code 0, only the message text reaches it.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"a line"});
  TMfsClient without(false, nullptr);
  testing::internal::CaptureStdout();
  without.Log(MFS_LOG_ERRO, u"dropped", 10054);
  // Without a logger, even an error with a code prints nothing to stdout.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  withLog.Log(MFS_LOG_ERRO, u"with code", 10054);
  const std::string out = testing::internal::GetCapturedStdout();
  // With a logger, an error code also goes to stdout as "WSA Error: <code>". Only the first line
  // of the output is compared.
  EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), "WSA Error: 10054");
}

TEST(SessionConfig, LoadingARegisteredSessionClosesIt) {
  test::FakeMasterSession s;
  ASSERT_TRUE(s.ok());
  IniFile ini("[c]\nhost=127.0.0.1\n");
  // The session starts connected and registered. Loading settings into it returns 0, but it drops
  // the socket and resets the session id to 0.
  EXPECT_EQ(s.client().ConfigLoad(ini.path(), u"c"), 0);
  EXPECT_FALSE(s.client().GetConnected());
  EXPECT_EQ(s.client().SessionID(), 0u);
  EXPECT_FALSE(s.client().HasSocket());
}

// A port that is no number from 1 to 65535 fails the connection: name resolution would take
// it modulo 65536 (or as a service name) and reach whatever master listens there.
TEST(SessionConfig, PortOutsideOneTo65535ReachesNoMaster) {
  test::FakeMaster master(test::MasterHandler(test::FakeMasterConfig(), nullptr));
  ASSERT_TRUE(master.ok());
  const uint32_t p = master.port();
  struct Case {
    std::string port;
    int32_t result;
  };
  // The first two ports equal p modulo 65536; for p = 40000 they are 105536 and -25536. Neither
  // may reach the master. The last row shows that spaces around a valid port are trimmed and that
  // it connects.
  const Case cases[] = {
      {std::to_string(p + 65536), MFS_ERROR_CANTCONNECT},
      {"-" + std::to_string(65536 - p), MFS_ERROR_CANTCONNECT},
      {"0", MFS_ERROR_CANTCONNECT},
      {"-1", MFS_ERROR_CANTCONNECT},
      {"65536", MFS_ERROR_CANTCONNECT},
      {"abc", MFS_ERROR_CANTCONNECT},
      {"", MFS_ERROR_CANTCONNECT},
      {" " + std::to_string(p) + " ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("port=" + c.port);
    IniFile ini("[c]\nhost=127.0.0.1\nport=" + c.port + "\n");
    TMfsClient client(false, nullptr);
    client.SetTimeouts(test::TestTimeouts());
    ASSERT_EQ(client.ConfigLoad(ini.path(), u"c"), 0);
    // Counting connections before each Connect isolates this row: exactly one new connection on
    // success, none on failure.
    const int before = master.connections();
    EXPECT_EQ(client.Connect(), c.result);
    EXPECT_EQ(master.connections() - before, c.result == 0 ? 1 : 0);
  }
}

}  // namespace
}  // namespace mfs
