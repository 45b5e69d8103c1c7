#include "frames/Checksum.h"

// The vector units this compiler can build for: SSE2 where every function may use
// it (GNU compilers say so with __SSE2__, Microsoft's with _M_X64 or _M_IX86_FP),
// AVX2 in the functions marked ORVANE_TARGET_AVX2, chosen at run time unless the
// whole build is for AVX2 (__AVX2__). GNU compilers build those functions alone
// for the unit; Microsoft's takes its intrinsics in any function, clang-cl only
// where the whole build is for AVX2 (its headers hold them back otherwise).
// ORVANE_PORTABLE_CHECKSUM (the CMake option of that name) builds neither: plain
// C++ alone.
#if !defined(ORVANE_PORTABLE_CHECKSUM)
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define ORVANE_CHECKSUM_SSE2 1
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ORVANE_CHECKSUM_AVX2 1
#define ORVANE_TARGET_AVX2 __attribute__((target("avx2")))
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86)) && \
    (!defined(__clang__) || defined(__AVX2__))
#define ORVANE_CHECKSUM_AVX2 1
#define ORVANE_TARGET_AVX2
#endif
#endif

#if defined(ORVANE_CHECKSUM_SSE2)
#include <emmintrin.h>
#endif
#if defined(ORVANE_CHECKSUM_AVX2)
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__GNUC__) && !defined(__AVX2__)
#include <intrin.h>
#endif
#endif

namespace orvane {
namespace {

// Eight running values of 16 bits: only their low 16 bits matter, so one SSE2
// register carries eight chains.
constexpr std::size_t kGroup = 8;

// A 16-bit sum holds 257 enciphered bytes; it is added up every 256.
constexpr std::size_t kFold = 256;

#if defined(ORVANE_CHECKSUM_SSE2) || defined(ORVANE_CHECKSUM_AVX2)
// The step of a column after which the next column is turned round.
constexpr std::size_t kTurnAt = 1;
#endif

constexpr uint16_t kMul = static_cast<uint16_t>(ORVANE_FRAME_CHECKSUM_MUL);
constexpr uint16_t kAdd = static_cast<uint16_t>(ORVANE_FRAME_CHECKSUM_ADD);
constexpr uint16_t kSeed = static_cast<uint16_t>(ORVANE_FRAME_CHECKSUM_SEED);

#if defined(ORVANE_CHECKSUM_SSE2)
// Eight chains in one SSE2 register.
typedef __m128i Lanes;

inline Lanes Splat(uint16_t w) { return _mm_set1_epi16(static_cast<short>(w)); }

inline void Step(Lanes &r, Lanes &s, const Lanes &b) {
  const __m128i c = _mm_xor_si128(b, _mm_srli_epi16(r, 8));
  s = _mm_add_epi16(s, c);
  r = _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(c, r), Splat(kMul)), Splat(kAdd));
}

// Byte i of each payload of a group.
inline void Gather(const unsigned char *const *p, std::size_t i, Lanes &b) {
  b = _mm_setr_epi16(p[0][i], p[1][i], p[2][i], p[3][i], p[4][i], p[5][i], p[6][i], p[7][i]);
}

// Adds the group's eight 16-bit sums to sums[0, 8), widened.
inline void AddSums(const Lanes &s, uint32_t *sums) {
  const __m128i zero = _mm_setzero_si128();
  __m128i *p = reinterpret_cast<__m128i *>(sums);
  _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), _mm_unpacklo_epi16(s, zero)));
  _mm_storeu_si128(p + 1, _mm_add_epi32(_mm_loadu_si128(p + 1), _mm_unpackhi_epi16(s, zero)));
}

// Bytes [i, i + 16) of each payload of a group, turned round: t[j] holds byte
// i + j of each. Sixteen bytes a load and five unpacks a byte-column cost far
// less than eight loads and inserts for every column.
inline void Transpose16(const unsigned char *const *p, std::size_t i, Lanes t[16]) {
  __m128i r[8];
  for (std::size_t k = 0; k < kGroup; ++k) {
    r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p[k] + i));
  }
  __m128i a[8];  // byte pairs of rows (0,1), (2,3), (4,5), (6,7)
  for (std::size_t k = 0; k < 4; ++k) {
    a[2 * k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    a[2 * k + 1] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
  }
  __m128i b[8];  // byte quads of rows 0-3 (b[0..3]) and 4-7 (b[4..7])
  for (std::size_t h = 0; h < 2; ++h) {
    const std::size_t o = 4 * h;
    b[o + 0] = _mm_unpacklo_epi16(a[o + 0], a[o + 2]);
    b[o + 1] = _mm_unpackhi_epi16(a[o + 0], a[o + 2]);
    b[o + 2] = _mm_unpacklo_epi16(a[o + 1], a[o + 3]);
    b[o + 3] = _mm_unpackhi_epi16(a[o + 1], a[o + 3]);
  }
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t q = 0; q < 4; ++q) {
    // Two columns each of eight rows, then each widened to 16-bit lanes.
    const __m128i lo = _mm_unpacklo_epi32(b[q], b[q + 4]);
    const __m128i hi = _mm_unpackhi_epi32(b[q], b[q + 4]);
    t[4 * q + 0] = _mm_unpacklo_epi8(lo, zero);
    t[4 * q + 1] = _mm_unpackhi_epi8(lo, zero);
    t[4 * q + 2] = _mm_unpacklo_epi8(hi, zero);
    t[4 * q + 3] = _mm_unpackhi_epi8(hi, zero);
  }
}
#else
// Eight chains in plain C++, which a compiler may still put in vector registers
// of its own accord.
struct Lanes {
  uint16_t aw[kGroup];  // one running value or sum per payload of the group
};

inline Lanes Splat(uint16_t w) {
  Lanes v;
  for (uint16_t &x : v.aw) x = w;
  return v;
}

inline void Step(Lanes &r, Lanes &s, const Lanes &b) {
  for (std::size_t k = 0; k < kGroup; ++k) {
    const uint16_t c = static_cast<uint16_t>(b.aw[k] ^ (r.aw[k] >> 8));
    s.aw[k] = static_cast<uint16_t>(s.aw[k] + c);
    r.aw[k] = static_cast<uint16_t>((static_cast<unsigned>(c) + r.aw[k]) * kMul + kAdd);
  }
}

inline void Gather(const unsigned char *const *p, std::size_t i, Lanes &b) {
  for (std::size_t k = 0; k < kGroup; ++k) b.aw[k] = p[k][i];
}

inline void AddSums(const Lanes &s, uint32_t *sums) {
  for (std::size_t k = 0; k < kGroup; ++k) sums[k] += s.aw[k];
}
#endif

// The sums of G groups of eight payloads.
template <std::size_t G>
void GroupSums(const unsigned char *const *p, std::size_t cbData, uint32_t *sums) {
  Lanes r[G];
  for (Lanes &v : r) v = Splat(kSeed);
  for (std::size_t k = 0; k < G * kGroup; ++k) sums[k] = 0;
  std::size_t i = 0;
  while (i < cbData) {
    const std::size_t end = cbData - i > kFold ? i + kFold : cbData;
    Lanes s[G];
    for (Lanes &v : s) v = Splat(0);
#if defined(ORVANE_CHECKSUM_SSE2)
    // The next column is turned round while the chains run through this one:
    // the turning is bound by throughput, the chains by latency, and placed a
    // few steps in, the next column's turning is within what the processor
    // looks ahead.
    if (end - i >= 16) {
      const std::size_t nColumns = (end - i) / 16;
      Lanes t[2][G][16];
      for (std::size_t g = 0; g < G; ++g) Transpose16(p + g * kGroup, i, t[0][g]);
      for (std::size_t n = 0; n < nColumns; ++n) {
        Lanes(&now)[G][16] = t[n % 2];
        for (std::size_t j = 0; j < 16; ++j) {
          for (std::size_t g = 0; g < G; ++g) Step(r[g], s[g], now[g][j]);
          if (j == kTurnAt && n + 1 < nColumns) {
            for (std::size_t g = 0; g < G; ++g) {
              Transpose16(p + g * kGroup, i + 16 * (n + 1), t[(n + 1) % 2][g]);
            }
          }
        }
      }
      i += 16 * nColumns;
    }
#endif
    for (; i < end; ++i) {
      for (std::size_t g = 0; g < G; ++g) {
        Lanes b;
        Gather(p + g * kGroup, i, b);
        Step(r[g], s[g], b);
      }
    }
    for (std::size_t g = 0; g < G; ++g) AddSums(s[g], sums + g * kGroup);
  }
}

#if defined(ORVANE_CHECKSUM_AVX2)
// The same for processors with AVX2, sixteen chains to a register, so two carry
// a whole read and every unpack and step does twice the work. AVX2 unpacks
// within each half of a register, so a column of sixteen payloads is turned
// round as two of eight side by side.
constexpr std::size_t kWide = 16;

ORVANE_TARGET_AVX2 inline void WideTranspose16(const unsigned char *const *p, std::size_t i,
                                               __m256i t[16]) {
  __m256i r[8];
  for (std::size_t k = 0; k < 8; ++k) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p[k] + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p[k + 8] + i));
    r[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  __m256i a[8];
  for (std::size_t k = 0; k < 4; ++k) {
    a[2 * k] = _mm256_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    a[2 * k + 1] = _mm256_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
  }
  __m256i b[8];
  for (std::size_t h = 0; h < 2; ++h) {
    const std::size_t o = 4 * h;
    b[o + 0] = _mm256_unpacklo_epi16(a[o + 0], a[o + 2]);
    b[o + 1] = _mm256_unpackhi_epi16(a[o + 0], a[o + 2]);
    b[o + 2] = _mm256_unpacklo_epi16(a[o + 1], a[o + 3]);
    b[o + 3] = _mm256_unpackhi_epi16(a[o + 1], a[o + 3]);
  }
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t q = 0; q < 4; ++q) {
    const __m256i lo = _mm256_unpacklo_epi32(b[q], b[q + 4]);
    const __m256i hi = _mm256_unpackhi_epi32(b[q], b[q + 4]);
    t[4 * q + 0] = _mm256_unpacklo_epi8(lo, zero);
    t[4 * q + 1] = _mm256_unpackhi_epi8(lo, zero);
    t[4 * q + 2] = _mm256_unpacklo_epi8(hi, zero);
    t[4 * q + 3] = _mm256_unpackhi_epi8(hi, zero);
  }
}

ORVANE_TARGET_AVX2 inline void WideStep(__m256i &r, __m256i &s, const __m256i &b, const __m256i &m,
                                        const __m256i &a) {
  const __m256i c = _mm256_xor_si256(b, _mm256_srli_epi16(r, 8));
  s = _mm256_add_epi16(s, c);
  r = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_add_epi16(c, r), m), a);
}

template <std::size_t G>
ORVANE_TARGET_AVX2 void WideSums(const unsigned char *const *p, std::size_t cbData,
                                 uint32_t *sums) {
  const __m256i m = _mm256_set1_epi16(static_cast<short>(kMul));
  const __m256i a = _mm256_set1_epi16(static_cast<short>(kAdd));
  __m256i r[G];
  for (__m256i &v : r) v = _mm256_set1_epi16(static_cast<short>(kSeed));
  for (std::size_t k = 0; k < G * kWide; ++k) sums[k] = 0;
  std::size_t i = 0;
  while (i < cbData) {
    const std::size_t end = cbData - i > kFold ? i + kFold : cbData;
    __m256i s[G];
    for (__m256i &v : s) v = _mm256_setzero_si256();
    if (end - i >= 16) {
      const std::size_t nColumns = (end - i) / 16;
      __m256i t[2][G][16];
      for (std::size_t g = 0; g < G; ++g) WideTranspose16(p + g * kWide, i, t[0][g]);
      for (std::size_t n = 0; n < nColumns; ++n) {
        __m256i(&now)[G][16] = t[n % 2];
        for (std::size_t j = 0; j < 16; ++j) {
          for (std::size_t g = 0; g < G; ++g) WideStep(r[g], s[g], now[g][j], m, a);
          if (j == kTurnAt && n + 1 < nColumns) {
            for (std::size_t g = 0; g < G; ++g) {
              WideTranspose16(p + g * kWide, i + 16 * (n + 1), t[(n + 1) % 2][g]);
            }
          }
        }
      }
      i += 16 * nColumns;
    }
    for (; i < end; ++i) {
      for (std::size_t g = 0; g < G; ++g) {
        alignas(32) uint16_t aw[kWide];
        for (std::size_t k = 0; k < kWide; ++k) aw[k] = p[g * kWide + k][i];
        WideStep(r[g], s[g], _mm256_load_si256(reinterpret_cast<const __m256i *>(aw)), m, a);
      }
    }
    for (std::size_t g = 0; g < G; ++g) {
      alignas(32) uint16_t aw[kWide];
      _mm256_store_si256(reinterpret_cast<__m256i *>(aw), s[g]);
      for (std::size_t k = 0; k < kWide; ++k) sums[g * kWide + k] += aw[k];
    }
  }
}

// Whether the processor has AVX2 and the system saves its registers.
bool ProcessorHasAvx2() {
#if defined(__AVX2__)
  return true;  // the whole build is for processors with AVX2
#elif defined(__GNUC__) || defined(__clang__)
  return __builtin_cpu_supports("avx2") != 0;
#else
  int aiRegs[4];  // eax, ebx, ecx, edx
  __cpuid(aiRegs, 0);
  if (aiRegs[0] < 7) return false;
  __cpuid(aiRegs, 1);
  constexpr int kOsXsave = 1 << 27;
  constexpr int kAvx = 1 << 28;
  if ((aiRegs[2] & (kOsXsave | kAvx)) != (kOsXsave | kAvx)) return false;
  // The system saves the SSE and AVX state (XCR0 bits 1 and 2).
  if ((_xgetbv(0) & 6u) != 6u) return false;
  __cpuidex(aiRegs, 7, 0);
  constexpr int kAvx2 = 1 << 5;
  return (aiRegs[1] & kAvx2) != 0;
#endif
}

bool HasAvx2() {
  static const bool bHas = ProcessorHasAvx2();
  return bHas;
}
#endif

}  // namespace

bool HasChecksumUnit(EChecksumUnit eUnit) {
#if defined(ORVANE_CHECKSUM_AVX2)
  if (eUnit == EChecksumUnit::kAvx2) return HasAvx2();
#else
  if (eUnit == EChecksumUnit::kAvx2) return false;
#endif
  return true;
}

void PayloadChecksums(const unsigned char *const *payloads, std::size_t nPayloads,
                      std::size_t cbData, uint32_t *sums) {
  const EChecksumUnit eUnit =
      HasChecksumUnit(EChecksumUnit::kAvx2) ? EChecksumUnit::kAvx2 : EChecksumUnit::kBaseline;
  PayloadChecksumsOn(eUnit, payloads, nPayloads, cbData, sums);
}

void PayloadChecksumsOn(EChecksumUnit eUnit, const unsigned char *const *payloads,
                        std::size_t nPayloads, std::size_t cbData, uint32_t *sums) {
  if (nPayloads == 0) return;
  if (nPayloads > kChecksumLanes) nPayloads = kChecksumLanes;
  // Lanes beyond the payloads given run on the first one; their sums are dropped.
  const unsigned char *apby[kChecksumLanes];
  for (std::size_t k = 0; k < kChecksumLanes; ++k) {
    apby[k] = k < nPayloads ? payloads[k] : payloads[0];
  }
  uint32_t adwSum[kChecksumLanes];
  static_assert(kChecksumLanes == 4 * kGroup, "four groups make the lanes");
#if defined(ORVANE_CHECKSUM_AVX2)
  static_assert(kChecksumLanes == 2 * kWide, "two wide groups make the lanes");
  if (eUnit == EChecksumUnit::kAvx2) {
    if (nPayloads <= kWide) {
      WideSums<1>(apby, cbData, adwSum);
    } else {
      WideSums<2>(apby, cbData, adwSum);
    }
  } else
#else
  (void)eUnit;
#endif
  {
    switch ((nPayloads + kGroup - 1) / kGroup) {
      case 1: GroupSums<1>(apby, cbData, adwSum); break;
      case 2: GroupSums<2>(apby, cbData, adwSum); break;
      case 3: GroupSums<3>(apby, cbData, adwSum); break;
      default: GroupSums<4>(apby, cbData, adwSum); break;
    }
  }
  for (std::size_t k = 0; k < nPayloads; ++k) sums[k] = adwSum[k];
}

}  // namespace orvane
