// The match finder's seven memory blocks, obtained at the start of packing and released at its
// end (or by WEP).
//
// Every block is tested, not only the last: when any of them cannot be obtained, those already
// obtained are released at once and the held marker stays null, so that a later `finder_free`
// has nothing left to release.
#include <cstddef>

#include "compress/match_finder.h"

namespace kelvo::engine {
namespace {

void* block_address(const MatchFinder& f, int i) {
    switch (i) {
        case 0: return f.window_buf;
        case 1: return f.node_depth;
        case 2: return f.node_fanout;
        case 3: return f.node_recent;
        case 4: return f.node_parent;
        case 5: return f.chain_prev;
        default: return f.chain_next;
    }
}

void set_block_address(MatchFinder& f, int i, void* p) {
    switch (i) {
        case 0: f.window_buf = static_cast<std::uint8_t*>(p); break;
        case 1: f.node_depth = static_cast<std::uint8_t*>(p); break;
        case 2: f.node_fanout = static_cast<std::uint8_t*>(p); break;
        case 3: f.node_recent = static_cast<std::uint16_t*>(p); break;
        case 4: f.node_parent = static_cast<std::uint16_t*>(p); break;
        case 5: f.chain_prev = static_cast<std::uint16_t*>(p); break;
        default: f.chain_next = static_cast<std::uint16_t*>(p); break;
    }
}

constexpr std::size_t kBlockBytes[7] = {
    WINDOW_BUF_SIZE,          NODE_TABLE_SIZE,         NODE_TABLE_SIZE,          NODE_TABLE_SIZE * 2,
    LINK_TABLE_SIZE * 2,      LINK_TABLE_SIZE * 2,     CHAIN_TABLE_SIZE * 2,
};

void release_block(platform::GlobalMemory& memory, MatchFinder& f, int i) {
    void* address = block_address(f, i);
    if (address == nullptr) return;
    platform::HGLOBAL h = memory.GlobalHandle(address);
    memory.GlobalUnlock(h);
    h = memory.GlobalHandle(address);
    memory.GlobalFree(h);
    set_block_address(f, i, nullptr);
}

}  // namespace

void finder_alloc(MatchFinder& f, platform::GlobalMemory& memory, ErrorState& error) {
    if (finder_blocks_held(f)) return;
    for (int i = 0; i < 7; ++i) {
        platform::HGLOBAL h = memory.GlobalAlloc(platform::GHND, kBlockBytes[i]);
        void* address = h == 0 ? nullptr : memory.GlobalLock(h);
        if (address == nullptr) {
            if (h != 0) memory.GlobalFree(h);
            for (int k = i - 1; k >= 0; --k) release_block(memory, f, k);
            record_failure(error, RESULT_OUT_OF_MEMORY);
            return;
        }
        set_block_address(f, i, address);
    }
}

void finder_free(MatchFinder& f, platform::GlobalMemory& memory) {
    if (!finder_blocks_held(f)) return;
    for (int i = 0; i < 7; ++i) release_block(memory, f, i);
}

}  // namespace kelvo::engine
