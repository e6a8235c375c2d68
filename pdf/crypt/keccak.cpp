#include "pdf/crypt/keccak.hpp"

#include <bit>
#include <cstring>

#include "pdf/crypt/encoding.hpp"

// Keccak-f[1600] with the 25 lanes kept in local variables: the rounds are straight-line code
// (keccak_rounds.inc, generated) and whole 136-byte blocks are XORed into the state straight
// from the caller's buffer, so a large input is never copied.

namespace tess::pdf::crypt {
namespace {

static_assert(std::endian::native == std::endian::little, "the lanes are loaded as little-endian words");

constexpr std::size_t kRate = 136;  // bytes: 1600 - 2 * 256 bits of capacity

inline std::uint64_t rotl(std::uint64_t v, int n) { return std::rotl(v, n); }

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

#include "pdf/crypt/keccak_rounds.inc"

// Absorbs n whole blocks from p into st. With GCC on x86-64 the function is also built for
// x86-64-v3, whose and-not instruction makes the chi step one instruction a lane; the loader
// picks the build the processor runs. The sanitizer builds keep the portable build only: the
// loader's choice (an ifunc resolver) runs before ThreadSanitizer's runtime is set up and crashes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void absorbBlocks(std::uint64_t st[25], const std::uint8_t* p, std::size_t n) {
  TESS_KECCAK_LOAD(st)
  for (; n > 0; --n, p += kRate) {
    TESS_KECCAK_ABSORB_136(p)
    for (int i = 0; i < 24; i += 2) {
      TESS_KECCAK_ROUND_AE(kRoundConstants[i])
      TESS_KECCAK_ROUND_EA(kRoundConstants[i + 1])
    }
  }
  TESS_KECCAK_STORE(st)
}

#undef TESS_KECCAK_LOAD
#undef TESS_KECCAK_STORE
#undef TESS_KECCAK_ABSORB_136
#undef TESS_KECCAK_ROUND_AE
#undef TESS_KECCAK_ROUND_EA

}  // namespace

struct Keccak256::State {
  std::uint64_t lanes[25] = {};
  std::uint8_t pending[kRate] = {};
  std::size_t pendingLen = 0;
};

Keccak256::Keccak256() : state_(std::make_unique<State>()) {}
Keccak256::~Keccak256() = default;
Keccak256::Keccak256(Keccak256&&) noexcept = default;
Keccak256& Keccak256::operator=(Keccak256&&) noexcept = default;

void Keccak256::Update(std::span<const std::uint8_t> data) {
  State& s = *state_;
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  if (n == 0) return;
  if (s.pendingLen > 0) {
    const std::size_t take = std::min(n, kRate - s.pendingLen);
    std::memcpy(s.pending + s.pendingLen, p, take);
    s.pendingLen += take;
    p += take;
    n -= take;
    if (s.pendingLen < kRate) return;
    absorbBlocks(s.lanes, s.pending, 1);
    s.pendingLen = 0;
  }
  if (const std::size_t blocks = n / kRate; blocks > 0) {
    absorbBlocks(s.lanes, p, blocks);
    p += blocks * kRate;
    n -= blocks * kRate;
  }
  if (n > 0) {
    std::memcpy(s.pending, p, n);
    s.pendingLen = n;
  }
}

void Keccak256::Update(std::string_view data) {
  Update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Keccak256::Digest Keccak256::Final() {
  State& s = *state_;
  // The padding of the Keccak submission: 0x01 ... 0x80 (SHA3-256 would start with 0x06).
  std::memset(s.pending + s.pendingLen, 0, kRate - s.pendingLen);
  s.pending[s.pendingLen] ^= 0x01;
  s.pending[kRate - 1] ^= 0x80;
  absorbBlocks(s.lanes, s.pending, 1);
  Digest d{};
  std::memcpy(d.data(), s.lanes, d.size());
  *state_ = State{};
  return d;
}

Keccak256::Digest Keccak256::Sum(std::string_view data) {
  Keccak256 h;
  h.Update(data);
  return h.Final();
}

std::string Keccak256::SumHex0x(std::string_view data) {
  const Digest d = Sum(data);
  return "0x" + HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace tess::pdf::crypt
