// The CRC of long blocks with carry-less multiplication, where the processor has it.
//
// The rule of crc32.h is not the common CRC-32 (its shifts copy bit 31), so the published
// folding constants do not apply; but it is still linear over GF(2), and that is enough to
// bring it to a polynomial form.  Fed one bit d at a time, the rule is r <- M (r + d e0): the
// data enters at bit 0, and M is one step of the rule.  The vectors e0, M e0, M^2 e0, ... span
// a subspace W of 30 dimensions, which M maps into itself, and every value lies in W once two
// bits have passed (whatever it was before).  In the coordinates of that basis, r = sum c_i
// M^i e0, M is multiplication by x modulo mu, the minimal polynomial of M on W (degree 30), and
// the data bit is added to c_0: c <- x (c + d) mod mu.  Scaled by x^31 (mu(0) = 1, so x is
// invertible), s = x^31 c follows s <- x (s + d x^31) mod mu, which is the ordinary reflected
// CRC with the generator mu.  It is run here with G = x^2 mu, of degree 32, so that the usual
// 32-bit machinery (a byte table, 128-bit folding with constants x^k mod G) serves unchanged;
// a value mod G is the same value mod mu.
//
// A block is thus: its first 8 bytes by the tables (the running value is then in W), the value
// mapped into s (the linear map J), the rest folded 16 bytes at a time with carry-less
// multiplications (four 16-byte lanes while 64 bytes remain), the folded 128 bits and the tail
// through the byte table of G, and the result mapped back (the linear map L: s -> x^-31 s mod
// mu -> sum c_i M^i e0).  Every constant is derived below at compile time from crc_bit_step.
//
// Bit order: like any reflected CRC, bit 0 of each byte is the first, and a little-endian load
// of 16 bytes puts the polynomial of a block in a 128-bit register with bit p standing for
// x^(127 - p).  A product of two such 64-bit halves lands one place short of that layout, which
// is why each folding constant is x^(k - 1) mod G rather than x^k mod G.
#include "container/crc32.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KELVO_CRC_CARRYLESS 1
#endif

namespace kelvo::engine {

#if defined(KELVO_CRC_CARRYLESS)

namespace {

// Polynomials over GF(2) as integers: bit i is the coefficient of x^i.
constexpr std::uint64_t poly_mul(std::uint64_t a, std::uint64_t b) {  // degrees add to below 64
    std::uint64_t r = 0;
    for (; b != 0; b >>= 1, a <<= 1)
        if (b & 1u) r ^= a;
    return r;
}

constexpr int poly_degree(std::uint64_t a) { return 63 - std::countl_zero(a); }

constexpr std::uint64_t poly_mod(std::uint64_t a, std::uint64_t m) {
    const int dm = poly_degree(m);
    while (a != 0 && poly_degree(a) >= dm) a ^= m << (poly_degree(a) - dm);
    return a;
}

constexpr std::uint64_t reflect(std::uint64_t v, int bits) {
    std::uint64_t r = 0;
    for (int i = 0; i < bits; ++i)
        if ((v >> i) & 1u) r |= std::uint64_t{1} << (bits - 1 - i);
    return r;
}

constexpr int SUBSPACE = 30;

struct CarrylessConstants {
    std::uint32_t krylov[SUBSPACE];  // M^i e0
    std::uint64_t mu;
    std::uint64_t g;                 // x^2 mu
    std::uint32_t to_s[32];          // J: column j is the image of bit j of a value in W
    std::uint32_t from_s[32];        // L: column i is the image of bit i of s (x^(31 - i))
    std::uint32_t g_table[256];      // the reflected byte table of G
    std::uint64_t fold_16[2];        // x^191, x^127 mod G, reflected: one 128-bit step
    std::uint64_t fold_64[2];        // x^575, x^511 mod G, reflected: one 512-bit step
    // The wide folding's steps: four 64-byte lanes (2048 bits), and a 64-byte register's first
    // three 16-byte parts brought to its last (384 and 256 bits; 128 is fold_16).
    std::uint64_t fold_256[2];       // x^2111, x^2047 mod G
    std::uint64_t fold_48[2];        // x^447, x^383 mod G
    std::uint64_t fold_32[2];        // x^319, x^255 mod G
};

// Gaussian elimination over GF(2) with the combination of the inputs tracked beside each row.
struct Row {
    std::uint32_t vector;
    std::uint64_t combination;
};

constexpr bool reduce_by(const Row* rows, int count, std::uint32_t& vector, std::uint64_t& combination) {
    for (int k = 0; k < count; ++k) {
        const std::uint32_t lead = std::bit_floor(rows[k].vector);
        if (vector & lead) {
            vector ^= rows[k].vector;
            combination ^= rows[k].combination;
        }
    }
    return vector == 0;
}

// Keeps the rows with distinct leading bits, in decreasing order of them.
constexpr void insert_row(Row* rows, int& count, Row r) {
    int k = count++;
    while (k > 0 && rows[k - 1].vector < r.vector) {
        rows[k] = rows[k - 1];
        --k;
    }
    rows[k] = r;
}

constexpr std::uint64_t x_power_mod(unsigned k, std::uint64_t m) {
    std::uint64_t r = 1;
    for (unsigned i = 0; i < k; ++i) r = poly_mod(r << 1, m);
    return r;
}

constexpr CarrylessConstants make_constants() {
    CarrylessConstants c{};
    std::uint32_t v = 1;
    for (int i = 0; i < SUBSPACE; ++i, v = crc_bit_step(v)) c.krylov[i] = v;

    // mu: M^30 e0 as a combination of the basis.
    Row rows[32] = {};
    int count = 0;
    for (int i = 0; i < SUBSPACE; ++i) {
        std::uint32_t vec = c.krylov[i];
        std::uint64_t comb = std::uint64_t{1} << i;
        reduce_by(rows, count, vec, comb);
        insert_row(rows, count, Row{vec, comb});
    }
    std::uint32_t top = v;  // M^30 e0
    std::uint64_t comb = 0;
    reduce_by(rows, count, top, comb);
    c.mu = (std::uint64_t{1} << SUBSPACE) | comb;
    c.g = c.mu << 2;

    // Two unit vectors complete the basis of all values; their share is dropped, since J is only
    // ever applied to values in W.
    for (int j = 0; j < 32 && count < 32; ++j) {
        std::uint32_t vec = std::uint32_t{1} << j;
        std::uint64_t cb = std::uint64_t{1} << count;  // count is 30 or 31: outside the basis of W
        if (!reduce_by(rows, count, vec, cb)) insert_row(rows, count, Row{vec, cb});
    }
    const std::uint64_t x31 = x_power_mod(31, c.mu);
    for (int j = 0; j < 32; ++j) {
        std::uint32_t vec = std::uint32_t{1} << j;
        std::uint64_t coordinates = 0;
        reduce_by(rows, count, vec, coordinates);
        coordinates &= (std::uint64_t{1} << SUBSPACE) - 1;
        c.to_s[j] = static_cast<std::uint32_t>(reflect(poly_mod(poly_mul(coordinates, x31), c.mu), 32));
    }

    // L: bit i of s stands for x^(31 - i); x^-31 of that is x^-i.  x^-1 = (mu + 1) / x.
    const std::uint64_t x_inverse = (c.mu ^ 1u) >> 1;
    std::uint64_t power = 1;
    for (int i = 0; i < 32; ++i) {
        std::uint32_t r = 0;
        for (int k = 0; k < SUBSPACE; ++k)
            if ((power >> k) & 1u) r ^= c.krylov[k];
        c.from_s[i] = r;
        power = poly_mod(poly_mul(power, x_inverse), c.mu);
    }

    const std::uint32_t g_reflected = static_cast<std::uint32_t>(reflect(c.g & 0xFFFFFFFFu, 32));
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t s = i;
        for (int b = 0; b < 8; ++b) s = (s & 1u) ? (s >> 1) ^ g_reflected : s >> 1;
        c.g_table[i] = s;
    }
    c.fold_16[0] = reflect(x_power_mod(191, c.g), 64);
    c.fold_16[1] = reflect(x_power_mod(127, c.g), 64);
    c.fold_64[0] = reflect(x_power_mod(575, c.g), 64);
    c.fold_64[1] = reflect(x_power_mod(511, c.g), 64);
    c.fold_256[0] = reflect(x_power_mod(2111, c.g), 64);
    c.fold_256[1] = reflect(x_power_mod(2047, c.g), 64);
    c.fold_48[0] = reflect(x_power_mod(447, c.g), 64);
    c.fold_48[1] = reflect(x_power_mod(383, c.g), 64);
    c.fold_32[0] = reflect(x_power_mod(319, c.g), 64);
    c.fold_32[1] = reflect(x_power_mod(255, c.g), 64);
    return c;
}

constexpr CarrylessConstants K = make_constants();
static_assert(K.mu == 0x61A864DBu, "the minimal polynomial of the rule on the subspace of its data");

// A linear map as four byte-sliced tables, so that applying it takes four lookups.
struct ByteSlicedMap {
    std::uint32_t byte[4][256];
};

constexpr ByteSlicedMap slice_map(const std::uint32_t (&columns)[32]) {
    ByteSlicedMap m{};
    for (int j = 0; j < 4; ++j)
        for (std::uint32_t x = 1; x < 256; ++x) m.byte[j][x] = m.byte[j][x & (x - 1)] ^ columns[8 * j + std::countr_zero(x)];
    return m;
}

constexpr ByteSlicedMap TO_S = slice_map(K.to_s);
constexpr ByteSlicedMap FROM_S = slice_map(K.from_s);

std::uint32_t apply(const ByteSlicedMap& m, std::uint32_t v) {
    return m.byte[0][v & 0xFFu] ^ m.byte[1][(v >> 8) & 0xFFu] ^ m.byte[2][(v >> 16) & 0xFFu] ^ m.byte[3][v >> 24];
}

std::uint32_t g_crc(std::uint32_t s, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) s = K.g_table[(s ^ bytes[i]) & 0xFFu] ^ (s >> 8);
    return s;
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __attribute__((target("pclmul,sse2"))) __m128i constant_pair(const std::uint64_t (&k)[2]) {
    return _mm_set_epi32(static_cast<int>(k[1] >> 32), static_cast<int>(k[1] & 0xFFFFFFFFu),
                         static_cast<int>(k[0] >> 32), static_cast<int>(k[0] & 0xFFFFFFFFu));
}

// The 128 bits left by folding blocks*16 bytes (at least one block), s XORed into the first four.
__attribute__((target("pclmul,sse2"))) void fold_blocks(std::uint32_t s, const std::uint8_t* p, std::size_t blocks,
                                                         std::uint8_t out[16]) {
    const __m128i k16 = constant_pair(K.fold_16);
    __m128i x = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(s)));
    std::size_t b = 1;
    if (blocks >= 8) {
        const __m128i k64 = constant_pair(K.fold_64);
        __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
        for (b = 4; blocks - b >= 4; b += 4) {
            const std::uint8_t* q = p + 16 * b;
            x = _mm_xor_si128(fold(x, k64), load(q));
            x1 = _mm_xor_si128(fold(x1, k64), load(q + 16));
            x2 = _mm_xor_si128(fold(x2, k64), load(q + 32));
            x3 = _mm_xor_si128(fold(x3, k64), load(q + 48));
        }
        x = _mm_xor_si128(fold(x, k16), x1);
        x = _mm_xor_si128(fold(x, k16), x2);
        x = _mm_xor_si128(fold(x, k16), x3);
    }
    for (; b < blocks; ++b) x = _mm_xor_si128(fold(x, k16), load(p + 16 * b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

// The same folding with 512-bit registers, each four 16-byte lanes multiplied at once: four
// registers (256 bytes) per step while whole steps remain, then one register per 64 bytes, and
// the register's four lanes folded into one.  Needs at least 16 blocks.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i fold_add(__m512i x, __m512i k, __m512i data) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), data,
                                     0x96);  // the XOR of all three
}

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i load_wide(const std::uint8_t* p) {
    return _mm512_loadu_si512(p);
}

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i constant_lanes(const std::uint64_t (&k)[2]) {
    const auto lo = static_cast<long long>(k[0]), hi = static_cast<long long>(k[1]);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

constexpr std::size_t WIDE_STEP_BLOCKS = 16;  // four registers of four 16-byte blocks

// One 16-byte lane of a register (the masked form, whose unselected result is zero rather than
// undefined).
template <int LANE>
__attribute__((target("avx512f,vpclmulqdq"))) inline __m128i lane(__m512i x) {
    return _mm512_maskz_extracti32x4_epi32(0xF, x, LANE);
}

__attribute__((target("avx512f,vpclmulqdq"))) void fold_blocks_wide(std::uint32_t s, const std::uint8_t* p,
                                                                     std::size_t blocks, std::uint8_t out[16]) {
    const __m512i k64 = constant_lanes(K.fold_64);
    __m512i x = _mm512_xor_si512(load_wide(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(s))));
    std::size_t b = 4;
    if (blocks >= 2 * WIDE_STEP_BLOCKS) {
        const __m512i k256 = constant_lanes(K.fold_256);
        __m512i x1 = load_wide(p + 64), x2 = load_wide(p + 128), x3 = load_wide(p + 192);
        for (b = WIDE_STEP_BLOCKS; blocks - b >= WIDE_STEP_BLOCKS; b += WIDE_STEP_BLOCKS) {
            const std::uint8_t* q = p + 16 * b;
            x = fold_add(x, k256, load_wide(q));
            x1 = fold_add(x1, k256, load_wide(q + 64));
            x2 = fold_add(x2, k256, load_wide(q + 128));
            x3 = fold_add(x3, k256, load_wide(q + 192));
        }
        x = fold_add(x, k64, x1);
        x = fold_add(x, k64, x2);
        x = fold_add(x, k64, x3);
    }
    for (; blocks - b >= 4; b += 4) x = fold_add(x, k64, load_wide(p + 16 * b));
    __m128i r = _mm_xor_si128(fold(lane<0>(x), constant_pair(K.fold_48)),
                              fold(lane<1>(x), constant_pair(K.fold_32)));
    r = _mm_xor_si128(r, fold(lane<2>(x), constant_pair(K.fold_16)));
    r = _mm_xor_si128(r, lane<3>(x));
    const __m128i k16 = constant_pair(K.fold_16);
    for (; b < blocks; ++b) r = _mm_xor_si128(fold(r, k16), load(p + 16 * b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
}

// One CPUID leaf, asked once on first use.  The compiler's own feature test would link a
// constructor that asks many leaves at the start of every process, and under a hypervisor
// each CPUID is a trip out of the guest.
bool detect_carryless() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    return (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}

// The 512-bit registers and their carry-less multiplication, asked once on first use of a long
// block: the processor's leaf 7, and whether the system saves the registers' state (XCR0: the
// SSE, AVX and AVX-512 parts).
bool detect_wide_carryless() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!crc_carryless_available() || __get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    if ((b & bit_AVX512F) == 0 || (c & bit_VPCLMULQDQ) == 0) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    constexpr unsigned SAVED = 0x2u | 0x4u | 0x20u | 0x40u | 0x80u;
    return (xcr0_low & SAVED) == SAVED;
}

std::uint32_t fold_carryless(std::uint32_t v, const std::uint8_t* bytes, std::size_t count, bool wide) {
    static_assert(CRC_CARRYLESS_MIN >= 8 + 16);
    static_assert(CRC_CARRYLESS_WIDE_MIN >= 8 + 16 * WIDE_STEP_BLOCKS);
    const std::uint32_t in_w = crc_fold_8(v, bytes);  // two bits suffice to bring any value into W
    const std::size_t blocks = (count - 8) / 16;
    std::uint8_t folded[16];
    if (wide)
        fold_blocks_wide(apply(TO_S, in_w), bytes + 8, blocks, folded);
    else
        fold_blocks(apply(TO_S, in_w), bytes + 8, blocks, folded);
    std::uint32_t s = g_crc(0, folded, sizeof folded);
    s = g_crc(s, bytes + 8 + 16 * blocks, count - 8 - 16 * blocks);
    return apply(FROM_S, s);
}

}  // namespace

bool crc_carryless_available() {
    static const bool available = detect_carryless();
    return available;
}

bool crc_carryless_wide_available() {
    static const bool available = detect_wide_carryless();
    return available;
}

std::uint32_t crc_fold_carryless_128(std::uint32_t v, const std::uint8_t* bytes, std::size_t count) {
    return fold_carryless(v, bytes, count, false);
}

std::uint32_t crc_fold_carryless(std::uint32_t v, const std::uint8_t* bytes, std::size_t count) {
    return fold_carryless(v, bytes, count, count >= CRC_CARRYLESS_WIDE_MIN && crc_carryless_wide_available());
}

#else

bool crc_carryless_available() { return false; }
bool crc_carryless_wide_available() { return false; }

std::uint32_t crc_fold_carryless_128(std::uint32_t v, const std::uint8_t* bytes, std::size_t count) {
    return crc_fold_sliced(v, bytes, count);
}

std::uint32_t crc_fold_carryless(std::uint32_t v, const std::uint8_t* bytes, std::size_t count) {
    return crc_fold_sliced(v, bytes, count);
}

#endif

}  // namespace kelvo::engine
