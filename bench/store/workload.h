// The workload every store benchmark runs, so that their figures compare:
//   1. N keys in ascending order (as the library writer adds output IDs);
//   2. N keys in random order (as name and formula hashes arrive);
//   3. L random lookups of keys added in step 2;
//   4. a full walk of the step-2 keys in key order.
// Keys are 8 bytes, compared bytewise (big-endian numbers below 2^63, so a
// store with integer keys orders them the same way); each carries a 32-bit
// record position. N and L default to 25,000,000 and 5,000,000 and can be
// given as the first two arguments; the third names the work folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench_store {

struct Workload {
  uint64_t n = 25'000'000;
  uint64_t lookups = 5'000'000;
  std::string folder = "/tmp/morvadel-bench-store";
};

inline Workload parse_args(int argc, char** argv) {
  Workload w;
  if (argc > 1) w.n = std::strtoull(argv[1], nullptr, 10);
  if (argc > 2) w.lookups = std::strtoull(argv[2], nullptr, 10);
  if (argc > 3) w.folder = argv[3];
  return w;
}

inline uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Key i (1-based) of step 1 and of step 2, as a number below 2^63.
inline uint64_t ordered_key(uint64_t i) { return i; }
inline uint64_t random_key(uint64_t i) { return mix64(i) >> 1; }
// The i-th lookup asks for the key added as number lookup_index(i).
inline uint64_t lookup_index(uint64_t i, uint64_t n) { return mix64(i ^ 0x5bd1e995ull) % n + 1; }

inline void to_bytes(uint64_t v, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
inline uint64_t from_bytes(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

class Timer {
 public:
  Timer() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// One figure, in a line that bench/store/run.sh reads.
inline void report(const char* store, const char* phase, double seconds, uint64_t ops) {
  std::printf("RESULT %s %s %.3f %llu\n", store, phase, seconds, static_cast<unsigned long long>(ops));
  std::fflush(stdout);
}

[[noreturn]] inline void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

}  // namespace bench_store
