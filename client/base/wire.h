// Big-endian encoding and decoding of the MooseFS wire: the one place that knows byte order.
// WireWriter fills a buffer whose size the caller computed; WireReader walks an answer and
// never reads past its end (a short read sets !ok() and yields zeros).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace mfs {

inline void PutU8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void PutU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void PutU64(uint8_t* p, uint64_t v) { PutU32(p, uint32_t(v >> 32)); PutU32(p + 4, uint32_t(v)); }
inline uint8_t GetU8(const uint8_t* p) { return p[0]; }
inline uint16_t GetU16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t GetU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t GetU64(const uint8_t* p) { return (uint64_t(GetU32(p)) << 32) | GetU32(p + 4); }

class WireWriter {
 public:
  WireWriter(void* buf, size_t size) : p_(static_cast<uint8_t*>(buf)), end_(p_ + size) {}
  WireWriter& u8(uint8_t v) { if (room(1)) { PutU8(p_, v); p_ += 1; } return *this; }
  WireWriter& u16(uint16_t v) { if (room(2)) { PutU16(p_, v); p_ += 2; } return *this; }
  WireWriter& u32(uint32_t v) { if (room(4)) { PutU32(p_, v); p_ += 4; } return *this; }
  WireWriter& u64(uint64_t v) { if (room(8)) { PutU64(p_, v); p_ += 8; } return *this; }
  WireWriter& bytes(const void* src, size_t n) {
    if (n && room(n)) { std::memcpy(p_, src, n); p_ += n; }
    return *this;
  }
  // A MooseFS name: one length byte, then the bytes (the caller has checked n <= 255).
  WireWriter& name(const std::string& s) { u8(uint8_t(s.size())); return bytes(s.data(), s.size()); }
  uint8_t* pos() const { return p_; }
  size_t left() const { return size_t(end_ - p_); }
  bool ok() const { return ok_; }

 private:
  bool room(size_t n) { if (size_t(end_ - p_) < n) { ok_ = false; return false; } return true; }
  uint8_t* p_;
  uint8_t* end_;
  bool ok_ = true;
};

class WireReader {
 public:
  WireReader(const void* buf, size_t size) : p_(static_cast<const uint8_t*>(buf)), left_(buf ? size : 0) {}
  uint8_t u8() { return have(1) ? take(1, GetU8(p_)) : uint8_t(0); }
  uint16_t u16() { return have(2) ? take(2, GetU16(p_)) : uint16_t(0); }
  uint32_t u32() { return have(4) ? take(4, GetU32(p_)) : 0u; }
  uint64_t u64() { return have(8) ? take(8, GetU64(p_)) : uint64_t(0); }
  // Copies n bytes out; false (and nothing copied) when fewer remain.
  bool bytes(void* dst, size_t n) {
    if (!have(n)) return false;
    if (n) std::memcpy(dst, p_, n);
    p_ += n; left_ -= n;
    return true;
  }
  bool skip(size_t n) { if (!have(n)) return false; p_ += n; left_ -= n; return true; }
  const uint8_t* pos() const { return p_; }
  size_t left() const { return left_; }
  bool ok() const { return ok_; }

 private:
  bool have(size_t n) { if (left_ < n) { ok_ = false; return false; } return true; }
  template <typename T> T take(size_t n, T v) { p_ += n; left_ -= n; return v; }
  const uint8_t* p_;
  size_t left_;
  bool ok_ = true;
};

}  // namespace mfs
