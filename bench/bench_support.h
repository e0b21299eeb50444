// Small helpers of the benchmark programs: byte buffers, whole-file reads, best-of timing.
//
// Every figure the benchmark prints is the best of several runs: on a shared machine the
// fastest run is the one least disturbed by other work, so it is the most repeatable measure
// of the code itself.  Times are wall-clock (steady_clock); the work measured is single-threaded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::bench {

using Bytes = std::vector<std::uint8_t>;

// Reads a whole file; false when it cannot be read.
bool read_file(const std::string& path, Bytes& out);
bool write_file(const std::string& path, const Bytes& bytes);

// Seconds of the fastest of `runs` calls of `f` (at least one call).  `f` returns false on a
// failure, which ends the runs; the result is then negative.
template <class F>
double best_seconds(int runs, F&& f) {
    double best = -1.0;
    for (int i = 0; i < (runs < 1 ? 1 : runs); ++i) {
        auto start = std::chrono::steady_clock::now();
        bool ok = f();
        auto stop = std::chrono::steady_clock::now();
        if (!ok) return -1.0;
        double s = std::chrono::duration<double>(stop - start).count();
        if (best < 0 || s < best) best = s;
    }
    return best;
}

// Megabytes (10^6 bytes) of plain data per second.
inline double mb_per_s(std::size_t plain_bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(plain_bytes) / seconds / 1e6 : 0.0;
}

double median(std::vector<double> values);

}  // namespace kelvo::bench
