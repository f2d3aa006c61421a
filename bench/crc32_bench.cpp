// CRC-32 speed on 64 KiB pieces (the largest piece a chunk server moves), ours next to
// zlib's crc32 over the same data in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/crc32.h"

#if __has_include(<zlib.h>)
#include <zlib.h>
// Both the agreement check and the zlib timing depend on this; without zlib, ours is checked only
// against the portable path.
#define HAVE_ZLIB 1
#endif

namespace {

constexpr size_t kPiece = 64 * 1024;
// 256 pieces of 65,536 bytes make 16,777,216 bytes, so the data is larger than a piece and each
// piece is visited in turn.
constexpr size_t kPieces = 256;  // 16 MiB of distinct data, walked repeatedly

template <typename F>
double MegabytesPerSecond(const std::vector<unsigned char>& data, int rounds, F crcOfPiece, uint32_t& sink) {
  // One warm-up pass, then the best of a few timed passes.
  for (size_t i = 0; i < kPieces; ++i) sink ^= crcOfPiece(data.data() + i * kPiece);
  double best = 0;
  // Each timed round covers 4 × 16 MiB = 67,108,864 bytes; if that takes 0.02 s, the round scores
  // about 3,355 MB/s. If rounds is 0 or less, the result stays 0.
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int rep = 0; rep < 4; ++rep)
      for (size_t i = 0; i < kPieces; ++i) sink ^= crcOfPiece(data.data() + i * kPiece);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double mbs = 4.0 * kPieces * kPiece / s / 1e6;
    if (mbs > best) best = mbs;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number reads as 0 rounds, so no timed pass runs.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<unsigned char> data(kPiece * kPieces);
  // A fixed seed means every run hashes the same bytes.
  std::mt19937 rng(64);
  for (auto& b : data) b = static_cast<unsigned char>(rng());

  // The three must agree before their speeds mean anything.
  for (size_t i = 0; i < kPieces; ++i) {
    const unsigned char* p = data.data() + i * kPiece;
    const uint32_t ours = mfs::CRC32(p, kPiece);
    const uint32_t portable = mfs::CRC32Final(mfs::CRC32UpdatePortable(mfs::CRC32Init(), p, kPiece));
#ifdef HAVE_ZLIB
    // Starting zlib's crc32 from 0 gives a fresh CRC of one piece, matching the Init/Update/Final
    // chain used for the portable path.
    const uint32_t theirs = static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(kPiece)));
#else
    const uint32_t theirs = portable;
#endif
    if (ours != theirs || portable != theirs) {
      std::printf("MISMATCH on piece %zu: ours %08x portable %08x zlib %08x\n", i, ours, portable, theirs);
      return 1;
    }
  }

  // Every CRC is XORed into sink, which is printed at the end, so the result of each call is used.
  uint32_t sink = 0;
  const double ours = MegabytesPerSecond(data, rounds, [](const unsigned char* p) { return mfs::CRC32(p, kPiece); }, sink);
  const double portable = MegabytesPerSecond(
      data, rounds,
      [](const unsigned char* p) { return mfs::CRC32Final(mfs::CRC32UpdatePortable(mfs::CRC32Init(), p, kPiece)); },
      sink);
  // 16,777,216 >> 20 prints as 16 MiB.
  std::printf("CRC-32 on 64 KiB pieces, best of %d passes over %zu MiB\n", rounds, kPieces * kPiece >> 20);
  // The label reports which path CRC32 took on this CPU.
  std::printf("  ours (%s): %9.0f MB/s\n", mfs::CRC32HasClmul() ? "carry-less multiply" : "slicing-by-16", ours);
  std::printf("  ours, slicing-by-16 only:  %9.0f MB/s\n", portable);
#ifdef HAVE_ZLIB
  const double zlib = MegabytesPerSecond(
      data, rounds, [](const unsigned char* p) { return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(kPiece))); },
      sink);
  std::printf("  zlib %s crc32:          %9.0f MB/s\n", zlibVersion(), zlib);
  std::printf("  ours / zlib: %.2fx (slicing only: %.2fx)\n", ours / zlib, portable / zlib);
#else
  std::printf("  zlib: not linked\n");
#endif
  std::printf("(checksum sink %08x)\n", sink);
  return 0;
}
