// The library's working state: one context object per operation.
//
// Every record of the engine lives here, with its fields at the widths the format depends on
// (16-bit counters wrap where the stream relies on it; every 32-bit count is modulo 2^32).  The
// routines of the container, compressor and decompressor take the context explicitly.  The C
// interface runs on one process-wide context, one operation at a time; the C++ interface gives
// each call a context of its own, so that a host can pack many files on many threads at once.
//
// The error convention: a routine that meets a failure calls `record_failure` (which replaces
// any code recorded before) and returns; every caller tests `failed()` after each call that can
// record one and returns at once, so the first failure ends the operation.  No exception
// crosses the engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/result_codes.h"
#include "platform/platform.h"

namespace kelvo::engine {

using platform::HFILE;
using platform::HFILE_ERROR;

inline constexpr unsigned PATH_BUFFER_SIZE = platform::PATH_LIMIT + 1;
// A volume name is the base path and a four-character extension.
inline constexpr unsigned VOLUME_NAME_BUFFER_SIZE = PATH_BUFFER_SIZE + 8;
inline constexpr unsigned STORED_PASSWORD_SIZE = 20;
inline constexpr unsigned CHUNK_BUFFER_SIZE = 4096;

struct OperationState {
    std::uint16_t error_flag = 0;
    std::int16_t error_code = 0;
    std::uint32_t packed_count = 0;
    std::uint32_t plain_count = 0;
    std::uint32_t crc_value = 0;
    std::uint32_t volume_size = 0;
    std::uint32_t volume_mark = 0;
    std::int16_t volume_index = 0;
    // The archive path without its extension, the extension with its dot, and the name of the
    // volume built last; held whole up to the platform's path limit.
    char base_path[PATH_BUFFER_SIZE] = {};
    char saved_extension[PATH_BUFFER_SIZE] = {};
    char volume_name[VOLUME_NAME_BUFFER_SIZE] = {};
    HFILE source_handle = HFILE_ERROR;
    HFILE output_handle = HFILE_ERROR;
    HFILE input_handle = HFILE_ERROR;
    void* prompt_window = nullptr;
    const char* prompt_caption = nullptr;
    char stored_password[STORED_PASSWORD_SIZE] = {};
    std::uint8_t chunk_buffer[CHUNK_BUFFER_SIZE] = {};
};

inline constexpr unsigned FILE_BUFFER_SIZE = 8192;

struct FileBuffer {
    std::uint8_t data[FILE_BUFFER_SIZE] = {};
    std::int16_t position = 0;
    std::int16_t fill_count = 0;
};

struct CrcTable {
    std::uint32_t crc_lookup_table[256] = {};
};

struct BitWriter {
    std::uint16_t pending_byte = 0;
    std::int16_t free_bits = 8;
};

struct BitReader {
    std::uint16_t bit_window = 0;
    std::uint16_t current_byte = 0;
    std::int16_t bits_left = 0;
};

// Code lengths and tree links shared by the Huffman builder and block encoder while packing and
// by the decoder while unpacking; the two never run together.
struct SharedCodeTables {
    std::uint8_t symbol_lengths[510] = {};
    std::uint8_t small_lengths[19] = {};
    std::uint16_t zero_child[1019] = {};
    std::uint16_t one_child[1019] = {};
};

inline constexpr unsigned BLOCK_BUFFER_SIZE = 16384;

struct BlockEncoder {
    std::uint8_t block_buffer[BLOCK_BUFFER_SIZE] = {};
    std::uint16_t record_pos = 0;
    std::uint16_t flag_pos = 0;
    std::uint16_t flag_mask = 0;
    std::uint16_t symbol_freq[1019] = {};
    std::uint16_t distance_class_freq[25] = {};
    std::uint16_t length_code_freq[37] = {};
    std::uint16_t symbol_codes[510] = {};
    std::uint16_t small_codes[19] = {};
};

struct HuffmanBuilder {
    std::uint16_t node_heap[511] = {};
    std::int16_t heap_count = 0;
    std::int16_t alphabet_size = 0;
    std::uint16_t length_count[17] = {};
    std::int16_t walk_depth = 0;
    std::uint16_t* leaf_order = nullptr;
};

struct MatchFinder {
    // The seven blocks, each obtained and locked at the start of packing.
    std::uint8_t* window_buf = nullptr;
    std::uint8_t* node_depth = nullptr;
    std::uint8_t* node_fanout = nullptr;
    std::uint16_t* node_recent = nullptr;
    std::uint16_t* node_parent = nullptr;
    std::uint16_t* chain_prev = nullptr;
    std::uint16_t* chain_next = nullptr;  // non-null exactly while the blocks are held
    std::uint16_t scan_pos = 0;
    std::int16_t best_len = 0;
    std::uint16_t best_pos = 0;
    std::int16_t bytes_left = 0;
    std::uint16_t free_node = 0;
};

struct DecoderTables {
    std::uint16_t block_remaining = 0;
    std::uint16_t symbol_lookup[4096] = {};
    std::uint16_t small_lookup[256] = {};
    // The expansion's fast loop reads the current block's codes as entries that carry the whole
    // decision (literal byte or match length, code length; distance base, extra bits), so that
    // one load decodes a short code.  Derived from the tables above once per block, on first use.
    std::uint32_t symbol_entries[4096] = {};
    std::uint32_t small_entries[256] = {};
    // The literal code length that nearly all of the block's code space has (then runs of such
    // literals are decoded four at a time), or 0xFF when none has.
    std::uint8_t literal_run_length = 0xFF;
    bool entries_ready = false;
};

struct ExpansionState {
    std::int16_t copy_remaining = 0;
    std::uint16_t copy_source = 0;
};

// Optional observer of the token stream the compression loop hands to the block encoder
// (tests and tools only; null in normal operation).
struct TokenObserver {
    void (*on_token)(void* user_data, std::uint16_t symbol, std::uint16_t distance) = nullptr;
    void* user_data = nullptr;
};

struct Context {
    platform::Platform* platform = nullptr;
    OperationState op;
    FileBuffer file_buffer;
    CrcTable crc;
    BitWriter bit_writer;
    BitReader bit_reader;
    SharedCodeTables codes;
    BlockEncoder encoder;
    HuffmanBuilder huffman;
    MatchFinder finder;
    DecoderTables decoder;
    ExpansionState expansion;
    TokenObserver token_observer;

    explicit Context(platform::Platform& p) : platform(&p) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// Records a failure: replaces any code recorded before and sets the flag.
inline void record_failure(Context& ctx, ResultCode code) {
    ctx.op.error_code = static_cast<std::int16_t>(code);
    ctx.op.error_flag = 1;
}

inline bool failed(const Context& ctx) { return ctx.op.error_flag != 0; }

}  // namespace kelvo::engine
