// A plain reference for the match finder and the compression loop, for differential tests of
// the engine's tuned ones.
//
// Each routine is written as directly as possible from the description of the tree (insertion
// with the longest-match search, removal of the oldest string with the carry of recorded
// positions, the window slide) and of the lazy loop: one step per line, nothing inlined,
// nothing read ahead, every array a vector of its own.  It keeps the same arrays as the engine,
// so that a test can compare not only the tokens but the whole state after any position.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "stream_reader.h"

namespace kelvo::test {

// Keeps the strings starting at the latest 4096 positions in a tree and turns a source into
// literal and match tokens by a lazy search. Strings are leaves numbered by window slot, 4096 to
// 8191, branching points are nodes 1 to 4095, and children are found through hashed chains.
// start() must come first; each advance_position() then removes the string whose slot is to be
// reused and inserts the new one. That insertion leaves best_len and best_pos both for run_loop()
// and as a head start for the next insertion.
class ReferenceFinder {
public:
    // As a parent, or in node_depth, node_fanout and node_recent, 4096 + byte is a root; in the
    // chains and as an index of node_parent, 4096 and up is a leaf.
    static constexpr std::uint16_t ROOT_BASE = 4096;
    // Set in node_recent when the next update from below must also go on to the parent. Positions
    // stay below 8192, so the bit is free.
    static constexpr std::uint16_t CARRY = 0x8000;

    explicit ReferenceFinder(const std::vector<std::uint8_t>& source)
        : source_(source), window_buf(8448), node_depth(4352), node_fanout(4352), node_recent(4352),
          node_parent(8192), chain_prev(8192), chain_next(14584) {
        for (unsigned root = 4096; root < 4352; ++root) {
            node_depth[root] = 1;
            node_recent[root] = 0;
        }
        // Unused nodes are linked through chain_next; 0 ends the list and means "no node"
        // everywhere.
        free_node = 1;
        for (unsigned i = 1; i < 4095; ++i) chain_next[i] = static_cast<std::uint16_t>(i + 1);
        chain_next[4095] = 0;
    }

    // The compression loop's first read and insertion.
    void start() {
        bytes_left = static_cast<std::int16_t>(read(4096, 4352));
        best_len = 0;
        scan_pos = 4096;
        insert_position();
    }

    void advance_position() {
        --bytes_left;
        ++scan_pos;
        if (scan_pos == 8192) {
            // The 256 bytes of lookahead move down too, so the refill starts at 4352, right behind
            // them.
            std::memmove(window_buf.data(), window_buf.data() + 4096, 4352);
            bytes_left = static_cast<std::int16_t>(bytes_left + read(4352, 4096));
            scan_pos = 4096;
        }
        // The slot still holds the string from 4096 positions ago, which must be unlinked before
        // its links are overwritten.
        drop_oldest();
        insert_position();
    }

    std::uint16_t find_child(std::uint16_t q, std::uint8_t b) {
        // Different pairs can share a chain: q 4104 with byte 0 and q 4096 with byte 1 both give
        // 12296. Within one chain the parent alone settles the byte.
        std::uint16_t r = chain_next[8192u + q + 8u * b];
        // Slot 0 serves as a sentinel, so an unsuccessful search stops there and returns 0.
        node_parent[0] = q;
        while (node_parent[r] != q) r = chain_next[r];
        return r;
    }

    void attach_child(std::uint16_t q, std::uint8_t b, std::uint16_t r) {
        const std::uint16_t h = static_cast<std::uint16_t>(8192u + q + 8u * b);
        const std::uint16_t t = chain_next[h];
        chain_next[h] = r;
        chain_next[r] = t;
        chain_prev[t] = r;
        // The head's index stands as predecessor, so unlinking the first entry needs no special
        // case.
        chain_prev[r] = h;
        node_parent[r] = q;
        ++node_fanout[q];
    }

    void make_branch(std::uint16_t old) {
        const std::uint16_t node = free_node;
        free_node = chain_next[node];
        node_fanout[node] = 0;
        // The new node takes over the old child's place and parent first, because attach_child
        // then overwrites both.
        chain_prev[node] = chain_prev[old];
        chain_next[chain_prev[node]] = node;
        chain_next[node] = chain_next[old];
        chain_prev[chain_next[node]] = node;
        node_parent[node] = node_parent[old];
        node_depth[node] = static_cast<std::uint8_t>(best_len);
        node_recent[node] = scan_pos;
        attach_child(node, window_buf[best_pos + best_len], old);
        attach_child(node, window_buf[scan_pos + best_len], scan_pos);
    }

    // Slots from scan_pos up were filled before the last slide, so their bytes now lie 4096 lower:
    // with scan_pos 5000, slot 6000 is read at 1904.
    std::uint16_t offset(std::uint16_t v) const { return v >= scan_pos ? static_cast<std::uint16_t>(v - 4096) : v; }

    void insert_position() {
        std::uint16_t q;
        std::uint16_t r;
        if (best_len >= 4) {
            best_len = static_cast<std::int16_t>(best_len - 1);
            // Dropping the first byte of the last match leaves a string known to agree with the
            // one at best_pos + 1, so the search starts at that leaf. A leaf replaced by an equal
            // string has parent 0 and links to its successor.
            r = static_cast<std::uint16_t>((best_pos + 1) | 4096);
            while (node_parent[r] == 0) r = chain_next[r];
            q = node_parent[r];
            while (node_depth[q] >= best_len) {
                r = q;
                q = node_parent[q];
            }
            // A flagged ancestor takes the new position, loses its flag and passes the update up;
            // the first unflagged one takes it and is flagged. Roots are never flagged, which ends
            // the climb.
            std::uint16_t t = q;
            while (node_recent[t] & CARRY) {
                node_recent[t] = scan_pos;
                t = node_parent[t];
            }
            if (t < ROOT_BASE) node_recent[t] = static_cast<std::uint16_t>(scan_pos | CARRY);
        } else {
            q = static_cast<std::uint16_t>(ROOT_BASE + window_buf[scan_pos]);
            const std::uint8_t b = window_buf[scan_pos + 1];
            r = find_child(q, b);
            if (r == 0) {
                attach_child(q, b, scan_pos);
                best_len = 1;
                return;
            }
            best_len = 2;
        }
        for (;;) {
            int limit;
            if (r >= ROOT_BASE) {
                limit = 256;
                best_pos = r;
            } else {
                limit = node_depth[r];
                best_pos = static_cast<std::uint16_t>(node_recent[r] & ~CARRY);
            }
            best_pos = offset(best_pos);
            while (best_len < limit) {
                if (window_buf[scan_pos + best_len] != window_buf[best_pos + best_len]) {
                    make_branch(r);
                    return;
                }
                best_len = static_cast<std::int16_t>(best_len + 1);
            }
            if (best_len >= 256) break;
            node_recent[r] = scan_pos;
            q = r;
            const std::uint8_t b = window_buf[scan_pos + best_len];
            r = find_child(q, b);
            if (r == 0) {
                attach_child(q, b, scan_pos);
                return;
            }
            // The child was found by this byte, so it already counts as matched.
            best_len = static_cast<std::int16_t>(best_len + 1);
        }
        chain_prev[scan_pos] = chain_prev[r];
        chain_next[chain_prev[scan_pos]] = scan_pos;
        chain_next[scan_pos] = chain_next[r];
        chain_prev[chain_next[scan_pos]] = scan_pos;
        node_parent[scan_pos] = q;
        // All 256 bytes agree, so the new string replaces the old leaf, whose parent 0 and link
        // forward serve later shortcuts.
        node_parent[r] = 0;
        chain_next[r] = scan_pos;
    }

    void drop_oldest() {
        // Parent 0 means the slot was never filled or its string was already replaced.
        if (node_parent[scan_pos] == 0) return;
        chain_next[chain_prev[scan_pos]] = chain_next[scan_pos];
        chain_prev[chain_next[scan_pos]] = chain_prev[scan_pos];
        const std::uint16_t r = node_parent[scan_pos];
        node_parent[scan_pos] = 0;
        if (r >= ROOT_BASE) return;
        node_fanout[r] = static_cast<std::uint8_t>(node_fanout[r] - 1);
        if (node_fanout[r] > 1) return;
        // Only one child is left, so the node will go; its recorded position is first passed up,
        // keeping the newer at each step. offset() makes the comparison follow age, and | 4096
        // restores the slot number.
        const std::uint16_t t = offset(static_cast<std::uint16_t>(node_recent[r] & ~CARRY));
        std::uint16_t s = t;
        std::uint16_t q = node_parent[r];
        std::uint16_t u;
        for (;;) {
            u = node_recent[q];
            if (!(u & CARRY)) break;
            u = offset(static_cast<std::uint16_t>(u & ~CARRY));
            if (u > s) s = u;
            node_recent[q] = static_cast<std::uint16_t>(s | 4096);
            q = node_parent[q];
        }
        if (q < ROOT_BASE) {
            u = offset(u);
            if (u > s) s = u;
            node_recent[q] = static_cast<std::uint16_t>(s | 4096 | CARRY);
        }
        // Relies on the recorded position lying under the remaining child, whose byte at this
        // depth finds it.
        const std::uint16_t c = find_child(r, window_buf[t + node_depth[r]]);
        // The child leaves its own chain first, since it may be the node's neighbour in the same
        // one.
        chain_next[chain_prev[c]] = chain_next[c];
        chain_prev[chain_next[c]] = chain_prev[c];
        chain_next[chain_prev[r]] = c;
        chain_prev[c] = chain_prev[r];
        chain_prev[chain_next[r]] = c;
        chain_next[c] = chain_next[r];
        node_parent[c] = node_parent[r];
        node_parent[r] = 0;
        chain_next[r] = free_node;
        free_node = r;
    }

    // The lazy loop over the whole source, from start(): the tokens it hands to the block
    // encoder.  The finder is left as the loop leaves it.
    std::vector<Token> run_loop() {
        std::vector<Token> tokens;
        start();
        // Bytes past the end of the source are leftovers, so a match may not reach into them.
        if (best_len > bytes_left) best_len = bytes_left;
        while (bytes_left > 0) {
            std::int16_t held_len = best_len;
            const std::uint16_t held_pos = best_pos;
            advance_position();
            if (best_len > bytes_left) best_len = bytes_left;
            // The held match gives way only to a strictly longer one at the next position.
            if (best_len > held_len || held_len < 3) {
                tokens.push_back({window_buf[scan_pos - 1u], 0});
            } else {
                // Length 3 becomes symbol 256. scan_pos is already one past the match start, so a
                // match from 5000 back to 4990 gives 5001 - 4990 - 2 = 9, one less than the
                // distance; the mask covers a slide in between.
                tokens.push_back({static_cast<std::uint16_t>(held_len + 253),
                                  static_cast<std::uint16_t>((scan_pos - held_pos - 2) & 0x0FFF)});
                // One position was already advanced, so held_len - 1 remain; each is still
                // inserted for later matches.
                for (--held_len; held_len > 0; --held_len) advance_position();
                if (best_len > bytes_left) best_len = bytes_left;
            }
        }
        return tokens;
    }

    static std::vector<Token> tokens_of(const std::vector<std::uint8_t>& source) {
        ReferenceFinder f(source);
        return f.run_loop();
    }

    std::vector<std::uint8_t> source_;
    std::size_t read_at_ = 0;
    std::vector<std::uint8_t> window_buf;
    std::vector<std::uint8_t> node_depth;
    std::vector<std::uint8_t> node_fanout;
    std::vector<std::uint16_t> node_recent;
    std::vector<std::uint16_t> node_parent;
    std::vector<std::uint16_t> chain_prev;
    std::vector<std::uint16_t> chain_next;
    std::uint16_t scan_pos = 0;
    std::int16_t best_len = 0;
    std::uint16_t best_pos = 0;
    std::int16_t bytes_left = 0;
    std::uint16_t free_node = 0;

private:
    // Returns fewer bytes than asked at the end of the source, then 0, leaving the rest of the
    // window as it was.
    unsigned read(unsigned at, unsigned count) {
        const std::size_t n = std::min<std::size_t>(count, source_.size() - read_at_);
        if (n > 0) std::memcpy(window_buf.data() + at, source_.data() + read_at_, n);
        read_at_ += n;
        return static_cast<unsigned>(n);
    }
};

}  // namespace kelvo::test
