/*
 * Builds test bytes from a seeded generator, with one appender for each kind of content. Each
 * appender gets the shared vector, the absolute size to reach and the generator, and stops at
 * exactly that size. SampleData covers the whole size with a single call, while GameLikeData goes
 * block by block on one generator and sometimes copies earlier output instead. The draws feed one
 * running state, so adding or dropping one changes the bytes that follow for the same seed.
 */
#include "sample_data.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace testing_support {
namespace {

// A xorshift generator: Next() steps the 64-bit state and returns its bits 16 to 47.
class Random {
 public:
  // The + 1 makes seed 0 start at state 1; from a zero state the shifts and xors would give zero
  // forever.
  explicit Random(uint32_t seed) : state_(seed * 0x9e3779b97f4a7c15ull + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 16);
  }
  // n must not be 0; the result lies in 0 to n - 1.
  uint32_t Below(uint32_t n) { return Next() % n; }
  // Small values far more often than large ones, like word frequencies.
  uint32_t Skewed(uint32_t n) {
    // Squaring the smaller of two draws pulls results towards 0. With n = 40, draws of 10 and 30
    // give 10 * 10 / 40 = 2, and two draws of 39 give 38, the largest result. The product must fit
    // in 32 bits, which holds for n up to 65536.
    const uint32_t a = Below(n), b = Below(n);
    return std::min(a, b) * std::min(a, b) / n;
  }

 private:
  uint64_t state_;
};

// Order matters: Skewed favours low indices, so words near the front turn up most.
const char* const kWords[] = {
    "the", "of", "and", "to", "a", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as",
    "with", "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but",
    "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each",
    "which", "she", "do", "how", "their", "if", "will", "up", "other", "about", "out", "many", "then",
    "them", "these", "so", "some", "her", "would", "make", "like", "him", "into", "time", "has", "look",
    "sword", "shield", "dragon", "castle", "quest", "level", "player", "guild", "potion", "mana",
    "health", "armor", "forest", "village", "merchant", "spell", "fire", "ice", "storm", "shadow",
    "ancient", "temple", "crystal", "warrior", "mage", "archer", "scroll", "gold", "silver", "bronze",
};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

void AppendText(std::vector<uint8_t>& out, size_t end, Random& random) {
  std::string line;
  while (out.size() < end) {
    line.clear();
    // About one line in three is markup; the others are sentences of 4 to 17 words.
    if (random.Below(3) == 0) {
      line = "<item id=\"" + std::to_string(random.Below(100000)) + "\" name=\"" + kWords[random.Skewed(kWordCount)] +
             "_" + kWords[random.Skewed(kWordCount)] + "\" level=\"" + std::to_string(random.Below(60)) +
             "\" price=\"" + std::to_string(random.Below(5000)) + "\"/>\r\n";
    } else {
      const uint32_t words = 4 + random.Below(14);
      for (uint32_t i = 0; i < words; ++i) {
        if (i) line += ' ';
        line += kWords[random.Skewed(kWordCount)];
      }
      line += ".\r\n";
    }
    // The last line is cut to fit: with 10 bytes left, a 60-byte line gives its first 10.
    const size_t take = std::min(line.size(), end - out.size());
    out.insert(out.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(take));
  }
}

void AppendRecords(std::vector<uint8_t>& out, size_t end, Random& random) {
  uint32_t id = random.Below(1000);
  float x = 0, y = 0;
  while (out.size() < end) {
    // Bytes 6 to 7 and 20 to 31 are never written, so they stay zero in each record.
    uint8_t record[32] = {};
    ++id;
    // Steps of 0 to 99 sixteenths (at most 6.1875), so x never falls within a call.
    x += static_cast<float>(random.Below(100)) / 16.0f;
    y += 0.5f;
    const uint16_t type = static_cast<uint16_t>(random.Skewed(40));
    // About three records in four have zero flags; the others get a full 32-bit draw.
    const uint32_t flags = random.Below(4) == 0 ? random.Next() : 0;
    std::memcpy(record, &id, 4);
    std::memcpy(record + 4, &type, 2);
    std::memcpy(record + 8, &x, 4);
    std::memcpy(record + 12, &y, 4);
    std::memcpy(record + 16, &flags, 4);
    const size_t take = std::min(sizeof record, end - out.size());
    out.insert(out.end(), record, record + take);
  }
}

void AppendImage(std::vector<uint8_t>& out, size_t end, Random& random) {
  // The row width is 64, 128, 256 or 512.
  const uint32_t width = 64 << random.Below(4);
  for (uint32_t i = 0; out.size() < end; ++i) {
    const uint32_t x = i % width, y = i / width;
    const uint32_t noise = random.Below(8) == 0 ? random.Below(5) : 0;
    // The cast wraps at 256: x = 400, y = 0 without noise gives 1200 / 4 = 300, stored as 44.
    out.push_back(static_cast<uint8_t>((x * 3 + y * 2) / 4 + noise));
  }
}

void AppendRuns(std::vector<uint8_t>& out, size_t end, Random& random) {
  while (out.size() < end) {
    // Runs are 16 to 2015 bytes long, the last one cut at end.
    const size_t length = std::min<size_t>(16 + random.Below(2000), end - out.size());
    if (random.Below(2) == 0) {
      out.insert(out.end(), length, 0);
    } else {
      uint8_t pattern[7];
      const uint32_t period = 1 + random.Below(7);
      for (uint32_t i = 0; i < period; ++i) pattern[i] = static_cast<uint8_t>(random.Next());
      // Only the first period bytes of pattern are filled, and the modulo keeps reads within them.
      for (size_t i = 0; i < length; ++i) out.push_back(pattern[i % period]);
    }
  }
}

void AppendRandom(std::vector<uint8_t>& out, size_t end, Random& random) {
  while (out.size() < end) out.push_back(static_cast<uint8_t>(random.Next()));
}

void Append(SampleKind kind, std::vector<uint8_t>& out, size_t end, Random& random) {
  switch (kind) {
    case SampleKind::kText: AppendText(out, end, random); break;
    case SampleKind::kRecords: AppendRecords(out, end, random); break;
    case SampleKind::kImage: AppendImage(out, end, random); break;
    case SampleKind::kRuns: AppendRuns(out, end, random); break;
    case SampleKind::kRandom: AppendRandom(out, end, random); break;
  }
}

}  // namespace

std::vector<uint8_t> SampleData(SampleKind kind, size_t size, uint32_t seed) {
  Random random(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  Append(kind, out, size, random);
  return out;
}

std::vector<uint8_t> GameLikeData(size_t size, uint32_t seed) {
  Random random(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    // Blocks are 4096 to 65536 bytes; only the last can be shorter.
    const size_t block = std::min<size_t>(4096 + random.Below(61441), size - out.size());
    const uint32_t pick = random.Below(100);
    // While fewer than 4096 bytes exist, a pick below 10 falls through to the choice below and
    // becomes text.
    if (pick < 10 && out.size() >= 4096) {
      // A resource packed twice, close enough for matches to reach it.
      const size_t back = std::min<size_t>(out.size(), 1 + random.Below(120000));
      const size_t from = out.size() - back;
      // Only bytes present before the copy are repeated. With 5000 bytes in out, back = 3000 and
      // block = 8000, it copies 3000 from offset 2000, and the outer loop fills the rest.
      const size_t take = std::min(block, back);
      for (size_t i = 0; i < take; ++i) out.push_back(out[from + i]);
      continue;
    }
    const SampleKind kind = pick < 38   ? SampleKind::kText
                            : pick < 66 ? SampleKind::kRecords
                            : pick < 80 ? SampleKind::kImage
                            : pick < 88 ? SampleKind::kRuns
                                        : SampleKind::kRandom;
    Append(kind, out, out.size() + block, random);
  }
  return out;
}

}  // namespace testing_support
