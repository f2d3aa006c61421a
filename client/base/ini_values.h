// The rules by which a value of moosefs.ini is read: blanks and control characters trimmed
// at both ends, and the number forms a key accepts. The session's settings and the
// connection dialog read the same file the same way.
#pragma once

#include <cstdint>
#include <string>

namespace mfs {

// Characters up to 32 (space and controls) are removed from both ends.
std::u16string TrimBlanks(const std::u16string& s);

// An optional sign, then decimal digits, or hexadecimal ones after "$", "x", "X" or "0x".
// Anything else (empty included) is no number. The value must fit in 64 bits.
bool ParseIniNumber(const std::u16string& text, int64_t& out);

bool IsHexDigit(char16_t c, uint32_t& v);

// A port is a number of that form from 1 to 65535; a service name or any other value is
// none (handed to name resolution it would be taken modulo 65536, or looked up).
bool ParsePort(const std::u16string& text, uint16_t& port);

// Permission bits are written as octal digits read as a decimal number: 644 stands for 0644.
// Digits 8 and 9 count with their decimal value.
uint32_t DecimalOctalToBits(uint32_t v);
// The reverse: the bits' octal digits written as a decimal number (0755 gives 755).
uint32_t BitsToDecimalOctal(uint32_t bits);

}  // namespace mfs
