// The expansion's fast loop (see fast_expansion.h for when it runs and why it is exact).
#include "decompress/fast_expansion.h"

#include <cstring>

#include "compress/stream_constants.h"
#include "decompress/decoder_tables.h"

namespace kelvo::engine {
namespace {

constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;

// The refill loads 8 bytes at once; one token takes at most 43 bits (a 16-bit symbol code, a
// 16-bit class code, 11 extra bits), so a refill to 56 bits before each token is enough, and
// the loop goes on only while 8 more bytes may be loaded.
constexpr unsigned REFILL_BYTES = 8;
static_assert(16 + 16 + 11 <= 56);

inline std::uint64_t load_big_endian_64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// buffer[dst .. dst + len) = the bytes from src on, one at a time and oldest first (a source
// that overlaps the bytes produced repeats them; the index wraps at the window's end).  Where
// the source lies wholly before the window's end and at least 8 bytes behind the destination,
// or anywhere ahead of it, 8-byte moves give the same bytes.
inline void copy_match(std::uint8_t* buffer, unsigned dst, unsigned src, unsigned len) {
    if (src + len <= WINDOW_SIZE && (src > dst || dst - src >= 8)) {
        std::uint8_t* d = buffer + dst;
        const std::uint8_t* s = buffer + src;
        unsigned k = 0;
        for (; k + 8 <= len; k += 8) {
            std::uint64_t v;
            std::memcpy(&v, s + k, 8);
            std::memcpy(d + k, &v, 8);
        }
        for (; k < len; ++k) d[k] = s[k];
    } else if (src + 1 == dst) {
        std::memset(buffer + dst, buffer[src], len);  // distance value 0: the last byte repeated
    } else {
        for (unsigned k = 0; k < len; ++k) {
            buffer[dst + k] = buffer[src];
            src = (src + 1) & WINDOW_MASK;
        }
    }
}

constexpr unsigned ENTRY_SYMBOL_MASK = 0x3FF;  // symbols and tree nodes are below 1024
constexpr unsigned ENTRY_LENGTH_SHIFT = 10;
static_assert(2 * SYMBOL_COUNT - 1 <= ENTRY_SYMBOL_MASK + 1);

// Puts each lookup entry's code length beside it; tree nodes keep length 0 (their codes' lengths
// are known only at the leaf).
void build_entries(Context& ctx) {
    DecoderTables& t = ctx.decoder;
    const std::uint8_t* symbol_lengths = ctx.codes.symbol_lengths;
    const std::uint8_t* small_lengths = ctx.codes.small_lengths;
    for (unsigned k = 0; k < (1u << SYMBOL_TABLE_BITS); ++k) {
        const unsigned j = t.symbol_lookup[k];
        const unsigned len = j < SYMBOL_COUNT ? symbol_lengths[j] : 0;
        t.symbol_entries[k] = static_cast<std::uint16_t>(j | len << ENTRY_LENGTH_SHIFT);
    }
    for (unsigned k = 0; k < (1u << SMALL_TABLE_BITS); ++k) {
        const unsigned j = t.small_lookup[k];
        const unsigned len = j < DISTANCE_CLASS_COUNT ? small_lengths[j] : 0;
        t.small_entries[k] = static_cast<std::uint16_t>(j | len << ENTRY_LENGTH_SHIFT);
    }
    t.entries_ready = true;
}

}  // namespace

unsigned expand_fast(Context& ctx, unsigned n, std::uint8_t* buffer, unsigned i, unsigned& remaining,
                     unsigned& source) {
    OperationState& op = ctx.op;
    FileBuffer& fb = ctx.file_buffer;
    BitReader& reader = ctx.bit_reader;
    DecoderTables& tables = ctx.decoder;
    if (op.error_flag != 0 || tables.block_remaining == 0) return i;

    // Bytes that may be fetched with no effect but the counts: those in the buffer (a position
    // at the end means a refill is due), and those before the volume mark and the stream's end.
    const int position = fb.position;
    if (position >= fb.fill_count) return i;
    std::uint32_t budget = static_cast<std::uint32_t>(fb.fill_count - position);
    const std::uint32_t count = op.packed_count;
    const std::uint32_t before_mark = op.volume_mark < count ? count - op.volume_mark - 1 : count;
    if (before_mark < budget) budget = before_mark;
    if (budget < 2 * REFILL_BYTES) return i;
    if (!tables.entries_ready) build_entries(ctx);

    // The reader's look-ahead: the 16-bit window, then the unread low bits of the last byte.
    const unsigned pending = static_cast<unsigned>(reader.bits_left);
    std::uint64_t bits = static_cast<std::uint64_t>(reader.bit_window) << 48;
    if (pending > 0)
        bits |= static_cast<std::uint64_t>(reader.current_byte & ((1u << pending) - 1)) << (48 - pending);
    unsigned bit_count = 16 + pending;
    const std::uint8_t* const base = fb.data + position;
    const std::uint8_t* p = base;
    const std::uint8_t* const load_end = base + budget - REFILL_BYTES;

    const std::uint16_t* symbol_entries = tables.symbol_entries;
    const std::uint16_t* small_entries = tables.small_entries;
    const std::uint8_t* symbol_lengths = ctx.codes.symbol_lengths;
    const std::uint8_t* small_lengths = ctx.codes.small_lengths;
    const std::uint16_t* zero_child = ctx.codes.zero_child;
    const std::uint16_t* one_child = ctx.codes.one_child;
    std::uint16_t block_remaining = tables.block_remaining;

    auto refill = [&] {
        // Bits beyond bit_count already hold the next byte's leading bits; OR-ing the same byte
        // in again at the same place leaves them as they are.
        bits |= load_big_endian_64(p) >> bit_count;
        p += (63 - bit_count) >> 3;
        bit_count |= 56;
    };
    auto next_symbol = [&] {
        --block_remaining;
        const unsigned entry = symbol_entries[bits >> (64 - SYMBOL_TABLE_BITS)];
        unsigned symbol = entry & ENTRY_SYMBOL_MASK;
        unsigned used = entry >> ENTRY_LENGTH_SHIFT;
        if (symbol >= SYMBOL_COUNT) {
            std::uint64_t test_bit = std::uint64_t{1} << (63 - SYMBOL_TABLE_BITS);
            do {
                symbol = (bits & test_bit) != 0 ? one_child[symbol] : zero_child[symbol];
                test_bit >>= 1;
            } while (symbol >= SYMBOL_COUNT);
            used = symbol_lengths[symbol];
        }
        bits <<= used;
        bit_count -= used;
        return symbol;
    };

    while (block_remaining != 0 && i < n && p <= load_end) {
        refill();
        unsigned symbol = next_symbol();
        if (symbol < FIRST_MATCH_SYMBOL) {
            buffer[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        unsigned used;

        const unsigned length = symbol - (FIRST_MATCH_SYMBOL - MATCH_MIN);
        const unsigned small_entry = small_entries[bits >> (64 - SMALL_TABLE_BITS)];
        unsigned distance_class = small_entry & ENTRY_SYMBOL_MASK;
        used = small_entry >> ENTRY_LENGTH_SHIFT;
        if (distance_class >= DISTANCE_CLASS_COUNT) {
            std::uint64_t test_bit = std::uint64_t{1} << (63 - SMALL_TABLE_BITS);
            do {
                distance_class = (bits & test_bit) != 0 ? one_child[distance_class] : zero_child[distance_class];
                test_bit >>= 1;
            } while (distance_class >= DISTANCE_CLASS_COUNT);
            used = small_lengths[distance_class];
        }
        bits <<= used;
        bit_count -= used;
        unsigned distance = distance_class;
        if (distance_class >= 2) {
            const unsigned extra = distance_class - 1;
            distance = (1u << extra) + static_cast<unsigned>(bits >> (64 - extra));
            bits <<= extra;
            bit_count -= extra;
        }

        unsigned src = (i - distance - 1u) & WINDOW_MASK;
        const unsigned room = n - i;
        const unsigned take = length < room ? length : room;
        copy_match(buffer, i, src, take);
        i += take;
        if (take < length) {  // cut by the end of the chunk: the rest waits, as in the plain loop
            remaining = length - take;
            source = (src + take) & WINDOW_MASK;
            break;
        }
    }

    // Back to the plain reader's state.  It keeps 16 + (0 to 7) bits fetched ahead of what was
    // consumed, and fetches no byte sooner than it needs it.  A token leaves at least 13 bits,
    // so one more byte (there is room for it) makes 16.
    if (bit_count < 16) {
        bits |= static_cast<std::uint64_t>(*p) << (56 - bit_count);
        ++p;
        bit_count += 8;
    }
    const unsigned ahead = (bit_count - 16) >> 3;  // bytes loaded that the plain reader has not fetched
    const unsigned fetched = static_cast<unsigned>(p - base) - ahead;
    reader.bit_window = static_cast<std::uint16_t>(bits >> 48);
    reader.bits_left = static_cast<std::int16_t>(bit_count - 16 - 8 * ahead);
    if (fetched > 0) reader.current_byte = base[fetched - 1];
    fb.position = static_cast<std::int16_t>(position + static_cast<int>(fetched));
    op.packed_count = count - fetched;
    tables.block_remaining = block_remaining;
    return i;
}

}  // namespace kelvo::engine
