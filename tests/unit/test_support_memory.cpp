// Byte and 16-bit memory routines against plain loops, over short and long
// counts and every alignment of the head.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/zmemory.h"

namespace {

// Counts that cover the byte paths, the first 16-byte boundary and long runs.
const int64_t kCounts[] = {0, 1, 2, 7, 15, 16, 17, 31, 32, 33, 47, 48, 63, 95, 96, 97, 200, 1001};
// Offsets 0 to 31 pass through each position within a 16-byte block twice.
constexpr int kOffsets = 32;
// The longest wide fill takes 2 * 1001 = 2002 bytes and starts at offset 31 at most, ending at
// 2033 of 2296 bytes. The rest stays as a margin in which an overrun shows up.
constexpr size_t kArena = 2 * 1100 + kOffsets + 64;

// The 64-byte alignment makes an offset into b equal to the real misalignment of the address;
// without it the offsets would not say which head is being tested.
struct alignas(64) Arena {
  uint8_t b[kArena];
};

// Arguments are chosen so that touching even one element would show: buf[0] is 1, which the index
// search would find, and it is not 9, which the span would report. An empty run counts as all
// equal, and a null pointer gives -1 from the index search even with a count of 5.
TEST(Memory, ZeroCounts) {
  uint8_t buf[4] = {1, 2, 3, 4};
  char16_t wbuf[2] = {1, 2};
  EXPECT_EQ(zmemallbyte(9, buf, 0), 1);
  EXPECT_EQ(zwmemallbyte(9, wbuf, 0), 1);
  EXPECT_EQ(zmemcompare(buf, buf + 1, 0), 0);
  EXPECT_EQ(zwmemcompare(wbuf, wbuf + 1, 0), 0);
  EXPECT_EQ(zmemindex(buf, 0, 1), -1);
  EXPECT_EQ(zmemspan(buf, 0, 9), -1);
  EXPECT_EQ(zwmemspan(wbuf, 0, 9), -1);
  EXPECT_EQ(zmemindex(nullptr, 5, 1), -1);
  zmemfill(buf, 0, 0);
  zwmemfill(wbuf, 0, 0);
  zmemcopy(buf + 1, buf, 0);
  zmemmove(buf, buf + 1, 0);
  zupcase(nullptr, 0);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(wbuf[0], 1);
}

TEST(Memory, FillMatchesLoop) {
  for (int64_t n : kCounts) {
    for (int off = 0; off < kOffsets; ++off) {
      Arena a;
      std::memset(a.b, 0xAA, sizeof a.b);
      zmemfill(a.b + off, 0x1C5, n);  // only the low byte counts
      // The whole arena is compared, not just the filled run, so a stray write before or after it
      // fails as well.
      for (size_t i = 0; i < kArena; ++i) {
        bool inside = i >= static_cast<size_t>(off) && i < static_cast<size_t>(off + n);
        ASSERT_EQ(a.b[i], inside ? 0xC5 : 0xAA) << "n=" << n << " off=" << off << " i=" << i;
      }
      // Wide fill, also at odd addresses.
      std::memset(a.b, 0xAA, sizeof a.b);
      // The count is in 16-bit units, so 2 * n bytes change, and 0x1234 lies in memory as 0x34 and
      // then 0x12.
      zwmemfill(a.b + off, 0x1234, n);
      for (size_t i = 0; i < kArena; ++i) {
        // Below the offset this subtraction wraps to a huge unsigned value; the test of i against
        // off in the next line keeps such bytes outside.
        size_t rel = i - static_cast<size_t>(off);
        bool inside = i >= static_cast<size_t>(off) && rel < static_cast<size_t>(2 * n);
        uint8_t want = inside ? ((rel & 1) == 0 ? 0x34 : 0x12) : 0xAA;
        ASSERT_EQ(a.b[i], want) << "wide n=" << n << " off=" << off << " i=" << i;
      }
    }
  }
}

TEST(Memory, SearchesMatchLoop) {
  for (int64_t n : kCounts) {
    for (int off = 0; off < kOffsets; ++off) {
      Arena a;
      uint8_t* p = a.b + off;
      std::memset(a.b, 0x55, sizeof a.b);
      // Only the n bytes are searched: a match just past them is not found.
      p[n] = 0x00;
      ASSERT_EQ(zmemindex(p, n, 0x00), -1) << n << " " << off;
      // The span returns the position of the first byte that differs from the given one, or -1 if
      // none does, so the zero at p[n] must not be reported.
      ASSERT_EQ(zmemspan(p, n, 0x55), -1);
      ASSERT_EQ(zmemallbyte(0x55, p, n), 1);
      // A hit at every position of interest: first, last, and around 16-byte blocks.
      for (int64_t at : {int64_t{0}, n - 1, n / 2, int64_t{15}, int64_t{16}, int64_t{17}, n - 16}) {
        // Short counts make some positions negative, too large or repeated. With n 1 both n - 1
        // and n / 2 are 0, which is harmless because the byte is put back after each round.
        if (at < 0 || at >= n) continue;
        p[at] = 0xD7;
        ASSERT_EQ(zmemindex(p, n, 0xD7), at) << "n=" << n << " off=" << off;
        // -41 has the low byte 0xD7, as 256 - 41 = 215, so the sign of the argument must not
        // matter.
        ASSERT_EQ(zmemindex(p, n, -41), at) << "compared as a byte";
        ASSERT_EQ(zmemspan(p, n, 0x55), at);
        ASSERT_EQ(zmemallbyte(0x55, p, n), 0);
        p[at] = 0x55;
      }
    }
  }
}

TEST(Memory, WideSpanFormsAgree) {
  // The largest start and count need 7 + 1001 = 1008 units, which fit in 1100. Eight starts of two
  // bytes each step through a full 16-byte block.
  std::vector<char16_t> w(1100, u'\u00A0');
  for (int64_t n : kCounts) {
    for (int off = 0; off < 8; ++off) {
      const char16_t* p = w.data() + off;
      ASSERT_EQ(zwmemspan(p, n, u'\u00A0'), -1);
      ASSERT_EQ(zwmemspanwide(p, n, u'\u00A0'), -1);
      ASSERT_EQ(zwmemallbyte(u'\u00A0', p, n), 1);
      for (int64_t at : {int64_t{0}, n - 1, n / 2, int64_t{15}, int64_t{16}, n - 17}) {
        if (at < 0 || at >= n) continue;
        w[static_cast<size_t>(off + at)] = u'\u01A0';  // same low byte, other high byte
        // The plain, wide and general forms must report the same position, whichever of them suits
        // the count.
        ASSERT_EQ(zwmemspanplain(p, n, u'\u00A0'), at) << n;
        ASSERT_EQ(zwmemspanwide(p, n, u'\u00A0'), at) << n;
        ASSERT_EQ(zwmemspan(p, n, u'\u00A0'), at) << n;
        ASSERT_EQ(zwmemallbyte(u'\u00A0', p, n), 0);
        w[static_cast<size_t>(off + at)] = u'\u00A0';
      }
    }
  }
}

TEST(Memory, Compare) {
  for (int64_t n : kCounts) {
    // A zero count would make n - 1 index before the start of the vector.
    if (n == 0) continue;
    std::vector<uint8_t> x(static_cast<size_t>(n), 7), y(static_cast<size_t>(n), 7);
    EXPECT_EQ(zmemcompare(x.data(), y.data(), n), 0);
    y[static_cast<size_t>(n - 1)] = 0xF0;  // unsigned: 0xF0 is above 7
    // Only the last byte differs, so the comparison has to reach the end of the run. The result is
    // exactly -1 or 1, not just a value of that sign.
    EXPECT_EQ(zmemcompare(x.data(), y.data(), n), -1);
    EXPECT_EQ(zmemcompare(y.data(), x.data(), n), 1);
  }
  // Read as signed 16-bit, 0x8000 would be negative and sort below 1; unsigned it is above.
  const char16_t a[] = u"ab\u8000";
  const char16_t b[] = u"ab\u0001";
  EXPECT_EQ(zwmemcompare(a, b, 3), 1) << "units compare unsigned";
  EXPECT_EQ(zwmemcompare(b, a, 3), -1);
  EXPECT_EQ(zwmemcompare(a, b, 2), 0);
}

TEST(Memory, CopyAndMove) {
  for (int64_t n : kCounts) {
    for (int off = 0; off < 4; ++off) {
      Arena src, dst;
      // The pattern repeats only after 256 bytes, as 7 is odd, so a copy shifted by a few bytes
      // cannot match by chance.
      for (size_t i = 0; i < kArena; ++i) src.b[i] = static_cast<uint8_t>(i * 7 + 3);
      std::memset(dst.b, 0, sizeof dst.b);
      // The source comes first and the destination second, unlike memcpy. Starting at byte 1
      // leaves a zero on either side of the copy to reveal an overrun.
      zmemcopy(src.b + off, dst.b + 1, n);
      ASSERT_EQ(std::memcmp(dst.b + 1, src.b + off, static_cast<size_t>(n)), 0) << n;
      ASSERT_EQ(dst.b[0], 0);
      ASSERT_EQ(dst.b[n + 1], 0);

      // Overlapping moves at several distances, in both directions.
      for (int64_t dist : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{16}, int64_t{97}}) {
        std::vector<uint8_t> want(src.b, src.b + kArena);
        // The expected image is made by the standard memmove on a separate copy, and the full
        // arenas are then compared. The furthest byte is 100 + 97 + 1001 = 1198, within the arena.
        std::memmove(want.data() + 100 + dist, want.data() + 100, static_cast<size_t>(n));
        Arena m = src;
        zmemmove(m.b + 100, m.b + 100 + dist, n);
        ASSERT_EQ(std::memcmp(m.b, want.data(), kArena), 0) << "right n=" << n << " d=" << dist;

        want.assign(src.b, src.b + kArena);
        // At the largest distance the move to the left starts at 100 - 97 = 3, still inside the
        // arena.
        std::memmove(want.data() + 100 - dist, want.data() + 100, static_cast<size_t>(n));
        m = src;
        zmemmove(m.b + 100, m.b + 100 - dist, n);
        ASSERT_EQ(std::memcmp(m.b, want.data(), kArena), 0) << "left n=" << n << " d=" << dist;
      }
    }
  }
  char s[] = "0123456789";
  // Moving right by one over itself needs the bytes taken from the end: a plain forward loop would
  // spread the first 0 through the whole string.
  zmemmove(s, s + 1, 9);
  EXPECT_STREQ(s, "0012345678");
}

TEST(Memory, AsciiCase) {
  char buf[] = "aZ09_\xE9m";
  zupcase(buf, 7);
  EXPECT_STREQ(buf, "AZ09_\xE9M");
  // The count of 6 stops before the last letter, so M stays upper case. The byte 0xE9 passes
  // through both calls unchanged because only ASCII letters are converted.
  zlowcase(buf, 6);
  EXPECT_STREQ(buf, "az09_\xE9M");
}

}  // namespace
