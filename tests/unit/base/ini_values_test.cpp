// The port of moosefs.ini: a number from 1 to 65535 in any of the INI's number forms; any
// other value names no port (a socket would take it modulo 65536 and reach another one).
#include <gtest/gtest.h>

#include <string>

#include "base/ini_values.h"

namespace mfs {
namespace {

TEST(IniValues, PortIsANumberFrom1To65535) {
  const struct {
    const char16_t* text;
    bool port;
    uint16_t value;
  } cases[] = {
      {u"1", true, 1},           {u"9421", true, 9421},  {u"65535", true, 65535},
      {u"$FFFF", true, 65535},   {u"0xffff", true, 65535},
      {u"65536", false, 0},      {u"$10000", false, 0},  {u"99999", false, 0},
      {u"74957", false, 0},      {u"0", false, 0},       {u"-1", false, 0},
      {u"", false, 0},           {u"mfsmaster", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    uint16_t port = 7;
    EXPECT_EQ(c.port, ParsePort(c.text, port));
    EXPECT_EQ(c.port ? c.value : 7, port) << "a refused value changed the port";
  }
}

}  // namespace
}  // namespace mfs
