// The side-by-side benchmark: kelvo against zlib, libdeflate and zstd on the same files, in one run.
//
// In memory, every codec compresses and decompresses each file; each figure is the best of
// several runs, and every round trip is checked.  kelvo's exact encoder is then set against its
// yardsticks: compression against zlib level 9 with a 4 KiB window (the same window, the
// strongest setting, as kelvo always searches for the longest match), decompression against
// zlib's inflate of that stream and against libdeflate's decompression of its level-12 stream.
// kelvo's compression levels are set against the exact encoder (size) and zlib's levels 1 and 9
// with the same window (speed), file by file and over the corpus, and the levels on threads
// against one thread on a large file made of the corpus.  File to file, the kelvo command is
// timed against gzip on the same files, with the peak resident memory of each command, and
// `kelvo pack -j` on four files against `-j 1`.  --csv writes the figures for
// bench/plot_levels.sh.
// File to file, kelvo unpack is also timed against a whole-file libdeflate decompressor
// (kelvo_bench_gunzip), and every command's user and kernel time are given.
//
// Incompressible data (random.bin) gets a row of its own below the medians: libdeflate stores
// it in stored blocks, which it copies at memory speed, and this format has none (every byte is
// a Huffman-coded literal), so a ratio against it says nothing about the decoder.  A file counts
// as incompressible when libdeflate-12 cannot make it 1 % smaller.
//
// The output is Markdown, so that bench/README.md can show it as it stands.  The program
// prints what it measures and never fails on a figure; it exits non-zero only when a file
// cannot be read or a round trip does not give the data back.
#include <libdeflate.h>
#include <sys/vfs.h>
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "command_runs.h"
#include "memory_codecs.h"

namespace fs = std::filesystem;
using namespace kelvo::bench;

namespace {

// Times codecs on a list of files and prints the figures as Markdown tables. main reads each file,
// puts it through measure once per codec and collects the results in one FileFigures per file; the
// summaries, the CSV and the file-to-file part work from that vector. Figures are looked up again
// by codec name, so the names the codecs report and those level_codec builds must agree, or rows
// drop out without a message. Failures are kept as flags in the figures and in all_ok, which sets
// the exit status, while a missed target only changes the printed text.
struct Options {
    int runs = 5;
    int file_runs = 3;
    bool file_to_file = true;
    bool yardsticks = true;
    bool levels = true;
    // In units of 1,000,000 bytes, as is large_file_mb; measure_scaling and file_to_file do the
    // multiplication.
    std::size_t scaling_mb = 200;
    std::size_t large_file_mb = 200;
    // Left empty, measure_scaling chooses the counts itself, from the number of processors.
    std::vector<unsigned> scaling_threads;
    std::string csv;
    std::string kelvo_command;
    // Left empty, a new directory is made and removed at the end. A directory named by the user is
    // kept.
    std::string work_dir;
    std::string parallel_file;
    std::vector<std::string> inputs;
};

// The result of one codec on one file, filled in stages by measure. With compressed set and ok
// clear, the size and compression speed hold but the decompression figures are still zero, so
// readers must test the flag that covers what they use.
struct CodecFigures {
    std::string name;
    std::size_t packed_size = 0;
    double compress_mbs = 0;
    double decompress_mbs = 0;
    double compress_seconds = 0;
    double decompress_seconds = 0;
    bool compressed = false;  // compression worked
    bool ok = false;          // and the round trip too
};

struct FileFigures {
    std::string name;
    std::string path;
    std::size_t size = 0;
    std::vector<CodecFigures> codecs;
    // Taken over the exact encoder's packed bytes, not the plain data. The archive itself is
    // dropped after measuring, so this is what remains to compare one run's output with another's.
    std::uint32_t kelvo_archive_crc = 0;
    // Returns null when the codec was not run, as with --kelvo-only or --no-levels, so callers
    // test the pointer first. It points into codecs and does not outlast a change to that vector.
    const CodecFigures* find(const std::string& codec) const {
        for (const auto& c : codecs)
            if (c.name == codec) return &c;
        return nullptr;
    }
};

// The defaults are written out in this text, so a changed default in Options or in measure_scaling
// has to be changed here as well.
void usage(const char* argv0) {
    std::printf(
        "usage: %s [options] [FILE|DIR ...]\n"
        "Measures kelvo against zlib, libdeflate and zstd on the files given (a directory stands for\n"
        "its files; default: ./corpus, made by kelvo_make_corpus) and prints Markdown tables.\n"
        "  --runs N           runs per in-memory figure, best kept (default 5)\n"
        "  --file-runs N      runs per command in the file-to-file part (default 3)\n"
        "  --kelvo PATH       the kelvo command (default: the one of this build tree)\n"
        "  --no-files         skip the file-to-file part\n"
        "  --kelvo-only       in memory, measure kelvo alone (no yardsticks, no ratios)\n"
        "  --work-dir DIR     where the file-to-file part writes (default: a new directory in\n"
        "                     /dev/shm where it is a tmpfs, else in the temporary directory)\n"
        "  --parallel-file F  the file packed four times for -j (default: the largest input)\n"
        "  --no-levels        kelvo's exact encoder alone, not its compression levels\n"
        "  --scaling-mb N     the size of the file the levels' threads are timed on (default 200;\n"
        "                     0 skips that part)\n"
        "  --scaling-threads LIST  thread counts for it, comma-separated (default 1,2,4,8 and the\n"
        "                     number of processors)\n"
        "  --large-file-mb N  the size of the large file unpacked file to file (default 200; 0 skips\n"
        "                     it)\n"
        "  --csv FILE         also write every figure as CSV (for bench/plot_levels.sh)\n",
        argv0);
}

// Returns false after printing the usage when an argument starts with a dash and no branch accepts
// it. Options are applied from left to right, so a repeated one replaces its earlier value, while
// plain arguments add up as inputs.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it. It stands after && in the chain, so it runs
        // only once the option's name has matched. When no argument follows, the test fails, the
        // option falls through to the dash branch and the usage is shown.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // atoi gives 0 for text that is not a number, and the lower bound turns that into one run,
        // so best_seconds is not asked for zero runs.
        if (a == "--runs" && value(v)) o.runs = std::max(1, std::atoi(v.c_str()));
        else if (a == "--file-runs" && value(v)) o.file_runs = std::max(1, std::atoi(v.c_str()));
        else if (a == "--kelvo" && value(v)) o.kelvo_command = v;
        else if (a == "--work-dir" && value(v)) o.work_dir = v;
        else if (a == "--parallel-file" && value(v)) o.parallel_file = v;
        else if (a == "--no-files") o.file_to_file = false;
        else if (a == "--kelvo-only") o.yardsticks = false;
        else if (a == "--no-levels") o.levels = false;
        else if (a == "--csv" && value(v)) o.csv = v;
        else if (a == "--scaling-mb" && value(v)) o.scaling_mb = static_cast<std::size_t>(std::max(0, std::atoi(v.c_str())));
        else if (a == "--large-file-mb" && value(v))
            o.large_file_mb = static_cast<std::size_t>(std::max(0, std::atoi(v.c_str())));
        else if (a == "--scaling-threads" && value(v)) {
            o.scaling_threads.clear();
            // Cuts the list at its commas and drops pieces that are not positive numbers: "1,4,,8"
            // gives 1, 4 and 8. For the last piece comma is set to the size, so at ends one past
            // it and the loop stops. A list with nothing usable stays empty and brings back the
            // default counts.
            for (std::size_t at = 0; at < v.size();) {
                std::size_t comma = v.find(',', at);
                if (comma == std::string::npos) comma = v.size();
                const int n = std::atoi(v.substr(at, comma - at).c_str());
                if (n > 0) o.scaling_threads.push_back(static_cast<unsigned>(n));
                at = comma + 1;
            }
        }
        else if (a == "-h" || a == "--help") {
            usage(argv[0]);
            // Ends the program here with status 0, so that main does not take a request for help
            // as a usage error.
            std::exit(0);
        } else if (!a.empty() && a[0] == '-') {
            usage(argv[0]);
            return false;
        } else {
            o.inputs.push_back(a);
        }
    }
    if (o.inputs.empty()) o.inputs.push_back("corpus");
    return true;
}

// Replaces each directory by the regular files directly in it, without going into subdirectories,
// and keeps the order of the arguments. Other names pass through unchecked; one that cannot be
// read stops main later.
std::vector<std::string> expand_inputs(const std::vector<std::string>& inputs) {
    std::vector<std::string> files;
    for (const auto& in : inputs) {
        std::error_code ec;
        if (fs::is_directory(in, ec)) {
            std::vector<std::string> here;
            for (const auto& e : fs::directory_iterator(in, ec))
                if (e.is_regular_file()) here.push_back(e.path().string());
            // A directory is listed in no particular order. Sorting fixes the order of the tables
            // and of the combined CRC, which depends on the order of the archives.
            std::sort(here.begin(), here.end());
            files.insert(files.end(), here.begin(), here.end());
        } else {
            files.push_back(in);
        }
    }
    return files;
}

// A comma goes before a digit when the number of digits left, itself included, is a multiple of 3.
// In 1234567 that holds at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The test i > 0
// keeps 123456 from starting with a comma.
std::string thousands(std::uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Given an earlier result as crc, zlib carries that sum on. main uses this to get one CRC over the
// archives as if they were a single stream.
std::uint32_t crc32_of(const Bytes& b, std::uint32_t crc = 0) {
    return static_cast<std::uint32_t>(::crc32(crc, b.data(), static_cast<uInt>(b.size())));
}

// Measures one codec on one file; false when the round trip fails.
bool measure(MemoryCodec& codec, const Bytes& plain, int runs, CodecFigures& fig, Bytes* packed_out) {
    // Clears whatever the caller passed in, so that an early return leaves zero figures and clear
    // flags beside the codec's name.
    fig = CodecFigures{};
    fig.name = codec.name();
    Bytes packed;
    // Called once, before the clock starts, so what a codec does to take in its input is not part
    // of the figure. stage_packed does the same for the other direction.
    codec.stage_plain(plain);
    // A negative time means that a run failed; decompression below reports failure in the same
    // way.
    double c = best_seconds(runs, [&] { return codec.compress(plain, packed); });
    if (c < 0) {
        std::fprintf(stderr, "%s: compression failed\n", fig.name.c_str());
        return false;
    }
    fig.packed_size = packed.size();
    fig.compress_seconds = c;
    fig.compress_mbs = mb_per_s(plain.size(), c);
    fig.compressed = true;
    // Copied before the decompression is tried, so the caller has the archive for its CRC even
    // when the round trip fails.
    if (packed_out) *packed_out = packed;
    // Given its full size before the timed runs, so that the codec finds room for the whole
    // output.
    Bytes back(plain.size());
    codec.stage_packed(packed);
    double d = best_seconds(runs, [&] { return codec.decompress(packed, back); });
    // The order matters: a failed run is ruled out first, then fetch_plain puts the output in
    // back, and only then are the bytes compared. Both steps lie outside the timed part.
    if (d < 0 || !codec.fetch_plain(back) || back != plain) {
        std::fprintf(stderr, "%s: the round trip did not give the data back\n", fig.name.c_str());
        return false;
    }
    fig.decompress_seconds = d;
    fig.decompress_mbs = mb_per_s(plain.size(), d);
    fig.ok = true;
    return true;
}

// A codec can show up in three ways: failed altogether, packed but with "failed" as its
// decompression speed, or with all its figures.
void print_file_table(const FileFigures& f) {
    std::printf("\n#### %s (%s bytes)\n\n", f.name.c_str(), thousands(f.size).c_str());
    std::printf("| codec | packed bytes | ratio | compress MB/s | decompress MB/s |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const auto& c : f.codecs) {
        if (!c.compressed) {
            std::printf("| %s | failed | | | |\n", c.name.c_str());
            continue;
        }
        // An empty archive would divide by zero, so its ratio is shown as 0.
        double ratio = c.packed_size ? static_cast<double>(f.size) / static_cast<double>(c.packed_size) : 0.0;
        char decompress[32] = "failed";
        if (c.ok) std::snprintf(decompress, sizeof decompress, "%.1f", c.decompress_mbs);
        std::printf("| %s | %s | %.3f | %.1f | %s |\n", c.name.c_str(), thousands(c.packed_size).c_str(), ratio,
                    c.compress_mbs, decompress);
    }
}

// Both arguments are speeds, so a result above 1 means that a is faster. A zero divisor gives 0
// instead of an infinity that would upset the medians and minimums.
double speed_ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

// libdeflate stores a file it cannot make 1 % smaller (stored blocks, copied at memory speed).
bool incompressible(const FileFigures& f) {
    // Without a usable libdeflate figure the answer is false. A file of 1000 bytes packed to 995
    // counts as incompressible, one packed to 980 does not.
    const CodecFigures* ld = f.find(LIBDEFLATE_YARDSTICK);
    return ld != nullptr && ld->compressed && static_cast<double>(ld->packed_size) >= 0.99 * static_cast<double>(f.size);
}

// Sorts the files into two groups, prints the compressible ones, takes the medians from these
// alone, and then adds the others for the lowest figures. The targets at the end use both sets.
void print_summary(const std::vector<FileFigures>& files) {
    std::printf("\n### The exact encoder's speed against its yardsticks\n\n");
    std::printf("| file | compress / %s | decompress / %s inflate | decompress / %s |\n", COMPRESSION_YARDSTICK,
                INFLATE_YARDSTICK, LIBDEFLATE_YARDSTICK);
    std::printf("|---|---:|---:|---:|\n");
    struct Ratios {
        std::string name;
        double comp, infl, ldef;
    };
    std::vector<Ratios> compressible, stored;
    for (const auto& f : files) {
        const CodecFigures* k = f.find(EXACT_CODEC);
        const CodecFigures* z = f.find(COMPRESSION_YARDSTICK);
        const CodecFigures* zi = f.find(INFLATE_YARDSTICK);
        const CodecFigures* ld = f.find(LIBDEFLATE_YARDSTICK);
        // A file needs a good round trip from all four codecs. With one missing it is left out of
        // the table, the medians and the targets, so each column covers the same files.
        if (!k || !z || !zi || !ld || !k->ok || !z->ok || !zi->ok || !ld->ok) continue;
        (incompressible(f) ? stored : compressible)
            .push_back({f.name, speed_ratio(k->compress_mbs, z->compress_mbs),
                        speed_ratio(k->decompress_mbs, zi->decompress_mbs), speed_ratio(k->decompress_mbs, ld->decompress_mbs)});
    }
    if (compressible.empty() && stored.empty()) return;
    std::vector<double> comp, infl, ldef, comp_all, infl_all;
    for (const auto& r : compressible) {
        std::printf("| %s | %.2f× | %.2f× | %.2f× |\n", r.name.c_str(), r.comp, r.infl, r.ldef);
        comp.push_back(r.comp);
        infl.push_back(r.infl);
        ldef.push_back(r.ldef);
    }
    // min_element on an empty list gives its end, which must not be read, so an empty list yields
    // 0 here and in mid. That happens when the files are all incompressible.
    auto lowest = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
    auto mid = [](const std::vector<double>& v) { return v.empty() ? 0.0 : median(v); };
    std::printf("| **median** | %.2f× | %.2f× | %.2f× |\n", mid(comp), mid(infl), mid(ldef));
    // The copies are made before the incompressible files are added, which keeps comp and infl fit
    // for the medians. ldef gets no such copy, as there is no lowest figure for libdeflate and its
    // cell stays blank.
    comp_all = comp;
    infl_all = infl;
    for (const auto& r : stored) {
        std::printf("| %s (incompressible: out of the medians) | %.2f× | %.2f× | %.2f× |\n", r.name.c_str(), r.comp,
                    r.infl, r.ldef);
        comp_all.push_back(r.comp);
        infl_all.push_back(r.infl);
    }
    std::printf("| **lowest, every file** | %.2f× | %.2f× | |\n", lowest(comp_all), lowest(infl_all));
    if (!stored.empty())
        std::printf("\nThe medians leave out incompressible data (libdeflate-12 cannot make it 1 %% smaller): "
                    "libdeflate stores such data in stored blocks and copies them, which this format does not "
                    "have; here every byte of it is a Huffman-coded literal.\n");

    auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("\nTargets:\n\n");
    // The verdict is taken on the unrounded value: a median of 1.496 is shown as 1.50× and still
    // counts as not met.
    std::printf("- compression ≥ 1.5× %s as the median (%.2f×): %s\n", COMPRESSION_YARDSTICK, mid(comp),
                verdict(mid(comp) >= 1.5));
    std::printf("- compression ≥ 1.0× %s on every file (lowest %.2f×): %s\n", COMPRESSION_YARDSTICK, lowest(comp_all),
                verdict(lowest(comp_all) >= 1.0));
    std::printf("- decompression ≥ 2× %s inflate on every file (lowest %.2f×): %s\n", INFLATE_YARDSTICK,
                lowest(infl_all), verdict(lowest(infl_all) >= 2.0));
    std::printf("- decompression ≥ 0.7× %s as the median (%.2f×): %s\n", LIBDEFLATE_YARDSTICK, mid(ldef),
                verdict(mid(ldef) >= 0.7));
}

// --- compression levels ------------------------------------------------------------------------

std::string level_codec(int level) { return "kelvo-" + std::to_string(level); }

// A codec over the whole corpus: its bytes, and the speed of all files at once.
struct CorpusFigures {
    std::uint64_t plain = 0, packed = 0;
    double compress_seconds = 0, decompress_seconds = 0;
    // Cleared when a file has no good figure for the codec. The sums then cover only the other
    // files and cannot be set against another codec's, so the table and the CSV leave such a codec
    // out.
    bool complete = true;
    // Total bytes over total seconds, so slow files weigh more than in a mean of speeds. 100 MB in
    // 1 s and 100 MB in 4 s give 200 / 5 = 40 MB/s, where the mean of the two speeds would be
    // 62.5.
    double compress_mbs() const { return mb_per_s(plain, compress_seconds); }
    double decompress_mbs() const { return mb_per_s(plain, decompress_seconds); }
};

// Adds up one codec's figures over the files. With no files the result is complete but has a plain
// size of 0, which is why the caller that divides by it tests for 0 as well.
CorpusFigures corpus_of(const std::vector<FileFigures>& files, const std::string& codec) {
    CorpusFigures c;
    for (const auto& f : files) {
        const CodecFigures* k = f.find(codec);
        if (!k || !k->ok) {
            c.complete = false;
            continue;
        }
        c.plain += f.size;
        c.packed += k->packed_size;
        c.compress_seconds += k->compress_seconds;
        c.decompress_seconds += k->decompress_seconds;
    }
    return c;
}

// The first file is enough, because main runs the same codecs in the same order on each file and
// records the failed ones too.
std::vector<std::string> corpus_codecs(const std::vector<FileFigures>& files) {
    std::vector<std::string> names;
    if (!files.empty())
        for (const auto& c : files.front().codecs) names.push_back(c.name);
    return names;
}

// Per level: the corpus's size and speed, its size against the exact encoder's and its speed
// against zlib's 1 and 9 with the same window (medians over the files), the files on which it
// is larger than the level below it, and the targets.
void print_levels_summary(const std::vector<FileFigures>& files) {
    const CorpusFigures exact = corpus_of(files, EXACT_CODEC);
    std::printf("\n### kelvo's levels on the corpus (one thread)\n\n");
    std::printf("Sizes and speeds of the whole corpus (its bytes over the seconds of all its files); the\n"
                "ratios are medians of the files' own.\n\n");
    std::printf("| codec | corpus bytes | %% of plain | vs exact (median) | compress MB/s | / zlib-9 4K (median) "
                "| / zlib-1 4K (median) | decompress MB/s | larger than the level below on |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
    // Prints one line of the table. The level serves only to find the level below for the last
    // column; 0 marks a codec that has none, such as the exact encoder or a yardstick.
    auto row = [&](const std::string& codec, int level) {
        const CorpusFigures c = corpus_of(files, codec);
        if (!c.complete || c.plain == 0) return;
        std::vector<double> vs_exact, vs_z9, vs_z1;
        std::string larger;
        for (const auto& f : files) {
            const CodecFigures* k = f.find(codec);
            const CodecFigures* e = f.find(EXACT_CODEC);
            const CodecFigures* z9 = f.find(COMPRESSION_YARDSTICK);
            const CodecFigures* z1 = f.find(FAST_YARDSTICK);
            if (!k || !k->ok) continue;
            // Held as a fraction above or below the exact size: 1020 bytes against 1000 give 0.02,
            // printed as +2.00 %.
            if (e && e->ok) vs_exact.push_back(static_cast<double>(k->packed_size) / static_cast<double>(e->packed_size) - 1);
            if (z9 && z9->ok) vs_z9.push_back(speed_ratio(k->compress_mbs, z9->compress_mbs));
            if (z1 && z1->ok) vs_z1.push_back(speed_ratio(k->compress_mbs, z1->compress_mbs));
            if (level > 1) {
                const CodecFigures* below = f.find(level_codec(level - 1));
                // Names the file and the bytes it lost by going up a level, so that a rise in one
                // file can be seen even when the corpus total falls.
                if (below && below->ok && k->packed_size > below->packed_size)
                    larger += (larger.empty() ? "" : ", ") + f.name + " (+" + std::to_string(k->packed_size - below->packed_size) + ")";
            }
        }
        // An empty cell stands for no comparison, as when the yardsticks were not run; the median
        // is not asked for an empty list.
        auto ratio = [](const std::vector<double>& v) {
            char t[32] = "";
            if (!v.empty()) std::snprintf(t, sizeof t, "%.2f×", median(v));
            return std::string(t);
        };
        char vs[32] = "";
        if (!vs_exact.empty()) std::snprintf(vs, sizeof vs, "%+.2f %%", 100 * median(vs_exact));
        std::printf("| %s | %s | %.2f | %s | %.1f | %s | %s | %.1f | %s |\n", codec.c_str(), thousands(c.packed).c_str(),
                    100.0 * static_cast<double>(c.packed) / static_cast<double>(c.plain), vs, c.compress_mbs(),
                    ratio(vs_z9).c_str(), ratio(vs_z1).c_str(), c.decompress_mbs(), larger.c_str());
    };
    row(EXACT_CODEC, 0);
    for (int level = 1; level <= 9; ++level) row(level_codec(level), level);
    // These names must match what the yardstick codecs report. A name that was not measured makes
    // corpus_of incomplete, and row leaves it out.
    for (const char* peer : {"zlib-1 4K", "zlib-6 4K", "zlib-9 4K", "zstd-3 4K", "zstd-19 4K"}) row(peer, 0);

    // The targets.
    auto medians = [&](const std::string& codec, const std::string& against, bool speed) {
        // Uses only files on which both codecs gave the data back. With speed set the result is a
        // ratio, where more is better; otherwise it is the relative difference in size, where less
        // is better.
        std::vector<double> v;
        for (const auto& f : files) {
            const CodecFigures* k = f.find(codec);
            const CodecFigures* a = f.find(against);
            if (!k || !a || !k->ok || !a->ok) continue;
            v.push_back(speed ? speed_ratio(k->compress_mbs, a->compress_mbs)
                              : static_cast<double>(k->packed_size) / static_cast<double>(a->packed_size) - 1);
        }
        return v.empty() ? 0.0 : median(v);
    };
    auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("\nTargets:\n\n");
    const double l6_speed = medians(level_codec(6), COMPRESSION_YARDSTICK, true);
    const double l6_size = medians(level_codec(6), EXACT_CODEC, false);
    const double l1_speed = medians(level_codec(1), FAST_YARDSTICK, true);
    const double l1_size = medians(level_codec(1), FAST_YARDSTICK, false);
    unsigned l1_larger = 0;
    for (const auto& f : files) {
        const CodecFigures* k = f.find(level_codec(1));
        const CodecFigures* z = f.find(FAST_YARDSTICK);
        if (k && z && k->ok && z->ok && k->packed_size > z->packed_size) ++l1_larger;
    }
    std::printf("- level 6 compresses ≥ 2× as fast as %s as the median (%.2f×): %s\n", COMPRESSION_YARDSTICK, l6_speed,
                verdict(l6_speed >= 2.0));
    std::printf("- level 6 is ≤ 1 %% larger than the exact encoder as the median (%+.2f %%): %s\n", 100 * l6_size,
                verdict(l6_size <= 0.01));
    std::printf("- level 1 compresses ≥ 1.5× as fast as %s as the median (%.2f×): %s\n", FAST_YARDSTICK, l1_speed,
                verdict(l1_speed >= 1.5));
    std::printf("- level 1 is no larger than %s as the median (%+.2f %%; larger on %u of %zu files): %s\n",
                FAST_YARDSTICK, 100 * l1_size, l1_larger, files.size(), verdict(l1_size <= 0));
    std::uint64_t previous = 0;
    bool ordered = true;
    for (int level = 1; level <= 9; ++level) {
        const std::uint64_t bytes = corpus_of(files, level_codec(level)).packed;
        // Level 1 has nothing to be compared with and only sets previous. Equal totals count as
        // ordered; a single rise settles the answer for all the levels.
        if (level > 1 && bytes > previous) ordered = false;
        previous = bytes;
    }
    std::printf("- each level is at least as small as the one below it on the corpus: %s\n", verdict(ordered));
    (void)exact;
}

// The large file the threads are timed on: the corpus files one after another, again and again,
// each copy with one byte in every 509 changed, so that no chunk repeats an earlier one.
Bytes scaling_file(const std::vector<std::string>& paths, std::size_t bytes) {
    Bytes out;
    out.reserve(bytes);
    std::vector<Bytes> parts;
    for (const auto& p : paths) {
        Bytes b;
        // Unreadable and empty files are left out. If nothing remains, the loop below does not
        // start, where it could otherwise go on without growing the output, and the result is
        // empty, which measure_scaling takes as nothing to do.
        if (read_file(p, b) && !b.empty()) parts.push_back(std::move(b));
    }
    for (std::uint8_t copy = 0; !parts.empty() && out.size() < bytes; ++copy)
        for (const Bytes& part : parts) {
            // The start of this part in the output. It bounds the last insert, so the result does
            // not exceed the size asked for, and it anchors the changed bytes to the part.
            const std::size_t at = out.size();
            out.insert(out.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(std::min(part.size(), bytes - at)));
            // The third repeat (copy 3) adds 3 to the bytes 3, 512, 1021 and so on of each part,
            // wrapping round at 256. In the first pass copy is 0, so the corpus goes in unchanged.
            for (std::size_t i = at + copy % 509; i < out.size(); i += 509) out[i] = static_cast<std::uint8_t>(out[i] + copy);
            if (out.size() >= bytes) break;
        }
    return out;
}

// One level on one number of threads. The speedup is against the same level on one thread, and is
// 0 when one thread was not among the counts.
struct ScalingFigure {
    int level = 0;
    unsigned threads = 1;
    double mbs = 0;
    double speedup = 0;
};

// Prints its table while it measures and returns the same figures for the CSV. An empty result
// means that the part was skipped. A failed run or an archive that varies with the number of
// threads clears all_ok, which otherwise keeps its value.
std::vector<ScalingFigure> measure_scaling(const Options& o, const std::vector<std::string>& paths, bool& all_ok) {
    std::vector<ScalingFigure> figures;
    if (o.scaling_mb == 0) return figures;
    const Bytes data = scaling_file(paths, o.scaling_mb * 1000 * 1000);
    if (data.empty()) return figures;
    std::vector<unsigned> counts = o.scaling_threads;
    // hardware_concurrency may return 0 when the number is not known, so at least 1 is assumed.
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    if (counts.empty()) {
        // With 16 processors the counts become 1, 2, 4, 8 and 16; with 6 they stay 1, 2, 4 and 8,
        // so the target on 8 threads is still measured.
        counts = {1, 2, 4, 8};
        if (processors > 8) counts.push_back(processors);
    }
    // The zeros are what is printed if the system gives no load average.
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("\n### Threads (-T) on one large file\n\n");
    std::printf("%s bytes: the corpus again and again, each copy slightly changed; packed in memory, each figure the "
                "best of 2 runs; %u processors, load average %.1f when it began.\n\n",
                thousands(data.size()).c_str(), processors, load[0]);
    std::printf("| level |");
    // The speeds of all the counts come first, then one ratio for each count other than 1. The
    // separator line and the rows below follow the same order, so a change to one needs the others
    // changed too.
    for (unsigned t : counts) std::printf(" T%u MB/s |", t);
    for (unsigned t : counts)
        if (t != 1) std::printf(" T%u / T1 |", t);
    std::printf("\n|---|");
    for (std::size_t i = 0; i < counts.size(); ++i) std::printf("---:|");
    for (unsigned t : counts)
        if (t != 1) std::printf("---:|");
    std::printf("\n");
    for (int level = 1; level <= 9; ++level) {
        std::vector<double> mbs;
        // The archive from the first count in the list, kept as the reference for the rest. The
        // number of threads may change the speed of a level but not its bytes; a difference makes
        // the program exit non-zero.
        Bytes first;
        for (unsigned t : counts) {
            auto codec = make_kelvo_codec(level, t);
            Bytes packed;
            codec->stage_plain(data);
            const double s = best_seconds(2, [&] { return codec->compress(data, packed); });
            if (s < 0) all_ok = false;
            if (first.empty()) first = packed;
            else if (packed != first) {
                std::fprintf(stderr, "level %d: the archive on %u threads differs from the one on %u\n", level, t, counts[0]);
                all_ok = false;
            }
            mbs.push_back(mb_per_s(data.size(), s));
        }
        std::printf("| %d |", level);
        for (double m : mbs) std::printf(" %.1f |", m);
        // Looked up after all the counts have been timed, since --scaling-threads may name 1 in
        // any place or leave it out. Without it the ratios are shown as 0.00×.
        double one = 0;
        for (std::size_t i = 0; i < counts.size(); ++i)
            if (counts[i] == 1) one = mbs[i];
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (counts[i] == 1) continue;
            std::printf(" %.2f× |", one > 0 ? mbs[i] / one : 0.0);
            figures.push_back({level, counts[i], mbs[i], one > 0 ? mbs[i] / one : 0.0});
        }
        for (std::size_t i = 0; i < counts.size(); ++i)
            if (counts[i] == 1) figures.push_back({level, 1, mbs[i], 1.0});
        std::printf("\n");
        // A level can take long on a file of this size; flushing shows each row as it is done,
        // also when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
    ::getloadavg(load, 3);
    std::printf("\nLoad average when it ended: %.1f.  ", load[0]);
    // Level 9 runs the exact encoder over the whole source in order, as its guard, and only its
    // own chunks go to (at most two) workers: that sequential pass bounds it, and the target is
    // of levels 1 to 8.
    bool met = true;
    // Set once a figure for 8 threads at levels 1 to 8 turns up. met starts as true, so without
    // this flag a list lacking 8 would be reported as meeting the target.
    bool measured = false;
    double best_level = 0;
    for (const auto& f : figures)
        if (f.threads == 8) {
            if (f.level == 9) {
                // Kept only to be printed beside the verdict; the continue leaves this level out
                // of it.
                best_level = f.speedup;
                continue;
            }
            measured = true;
            met = met && f.speedup >= 6.0;
        }
    if (measured)
        std::printf("Target: -T 8 ≥ 6× faster than -T 1 at every level 1 to 8: %s (level 9, bounded by its "
                    "sequential exact pass: %.2f×)\n",
                    met ? "met" : "NOT met", best_level);
    else std::printf("\n");
    return figures;
}

// A file that cannot be opened is reported and nothing more: the measurements go on and the exit
// status does not change.
void write_csv(const std::string& path, const std::vector<FileFigures>& files, const std::vector<ScalingFigure>& scaling) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        return;
    }
    // kind,name,codec,level,plain_bytes,packed_bytes,compress_mbs,decompress_mbs,threads
    std::fprintf(out, "kind,name,codec,level,plain_bytes,packed_bytes,compress_mbs,decompress_mbs,threads\n");
    // Gives the level column: the exact encoder counts as level 0, "kelvo-6" gives "6", and the
    // other codecs leave it empty. The search at position 0 tests for the prefix, whose length is
    // the 6 that is cut off.
    auto level_of = [](const std::string& codec) {
        if (codec == EXACT_CODEC) return std::string("0");
        if (codec.rfind("kelvo-", 0) == 0) return codec.substr(6);
        return std::string();
    };
    for (const auto& f : files)
        for (const auto& c : f.codecs)
            if (c.ok)
                std::fprintf(out, "file,%s,%s,%s,%zu,%zu,%.2f,%.2f,1\n", f.name.c_str(), c.name.c_str(),
                             level_of(c.name).c_str(), f.size, c.packed_size, c.compress_mbs, c.decompress_mbs);
    for (const auto& codec : corpus_codecs(files)) {
        const CorpusFigures c = corpus_of(files, codec);
        if (!c.complete) continue;
        // The casts match %llu on platforms where std::uint64_t is a different type from unsigned
        // long long.
        std::fprintf(out, "corpus,corpus,%s,%s,%llu,%llu,%.2f,%.2f,1\n", codec.c_str(), level_of(codec).c_str(),
                     static_cast<unsigned long long>(c.plain), static_cast<unsigned long long>(c.packed), c.compress_mbs(),
                     c.decompress_mbs());
    }
    // These rows leave the two size columns and the decompression speed empty, since only packing
    // is timed there. The commas keep the thread count in the last column.
    for (const auto& s : scaling)
        std::fprintf(out, "scaling,large file,%s,%d,,,%.2f,,%u\n", level_codec(s.level).c_str(), s.level, s.mbs, s.threads);
    std::fclose(out);
}

// --- file to file -----------------------------------------------------------------------------

bool same_file(const std::string& a, const std::string& b) {
    Bytes x, y;
    return read_file(a, x) && read_file(b, y) && x == y;
}

struct CommandRow {
    std::string file, command;
    // The size of the unpacked data, also on rows that decompress, so that the MB/s of all
    // commands have the same base.
    std::size_t plain_size = 0;
    CommandResult r;
    // Goes into the last, untitled column. It is filled in after the row is made, once the output
    // has been compared.
    std::string note;
};

std::string default_kelvo_command() {
#ifdef KELVO_COMMAND_PATH
    return KELVO_COMMAND_PATH;
#else
    return "kelvo";  // not built with this tree: the one on the PATH
#endif
}

// The build may set the path; otherwise the program is looked for by name. There is no option to
// name another one.
std::string gunzip_command() {
#ifdef KELVO_BENCH_GUNZIP_PATH
    return KELVO_BENCH_GUNZIP_PATH;
#else
    return "kelvo_bench_gunzip";
#endif
}

// The file system of a directory, as the table names it.
std::string file_system_of(const fs::path& dir) {
    struct statfs st;
    if (::statfs(dir.c_str(), &st) != 0) return "unknown";
    switch (static_cast<unsigned long>(st.f_type)) {
        // work_directory compares against this very string to decide on /dev/shm, so it is more
        // than a label.
        case 0x01021994UL: return "tmpfs";
        case 0xEF53UL: return "ext4";
        case 0x58465342UL: return "xfs";
        case 0x9123683EUL: return "btrfs";
        case 0x794C7630UL: return "overlayfs";
        default: return "another file system";
    }
}

// Where the file-to-file part works: the directory given, or a new one on tmpfs (/dev/shm) where
// there is one, so that the figures are of the programs and the file layer rather than of a disk.
fs::path work_directory(const Options& o) {
    if (!o.work_dir.empty()) return o.work_dir;
    // The process number keeps the directories of two benchmarks running at once apart.
    const fs::path name = "kelvo-bench-" + std::to_string(getpid());
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && file_system_of("/dev/shm") == "tmpfs") return fs::path("/dev/shm") / name;
    return fs::temp_directory_path() / name;
}

// Handed to best_of_runs to clear an output between runs. Errors are swallowed, because before the
// first run there is usually nothing to remove.
void remove_path(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// libdeflate's gzip form of the data (at level 12 unless told otherwise): the input of the
// whole-file decompressor.
bool write_gzip(const Bytes& plain, const std::string& path, int level = 12) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (c == nullptr) return false;
    // The bound is the largest size that this input can take, so the output fits; packed is cut to
    // the true length before it is written.
    Bytes packed(libdeflate_gzip_compress_bound(c, plain.size()));
    const std::size_t n = libdeflate_gzip_compress(c, plain.data(), plain.size(), packed.data(), packed.size());
    // Freed before the result is tested, so that success and failure both release it.
    libdeflate_free_compressor(c);
    if (n == 0) return false;
    packed.resize(n);
    return write_file(path, packed);
}

void print_command_rows(const std::vector<CommandRow>& rows) {
    std::printf("| file | command | seconds | MB/s | user ms | kernel ms | kernel share | peak RSS KiB | |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---|\n");
    for (const auto& row : rows) {
        // A command that did not start or ended with an error has no meaningful times. Its row
        // shows the exit status and keeps the note.
        if (!row.r.started || row.r.exit_status != 0) {
            std::printf("| %s | %s | failed (exit %d) | | | | | | %s |\n", row.file.c_str(), row.command.c_str(),
                        row.r.exit_status, row.note.c_str());
            continue;
        }
        // A very short run may be charged no CPU time at all, and the share is then printed as 0
        // instead of dividing by zero.
        const double cpu = row.r.user_seconds + row.r.system_seconds;
        std::printf("| %s | %s | %.4f | %.1f | %.2f | %.2f | %.0f %% | %ld%s | %s |\n", row.file.c_str(),
                    row.command.c_str(), row.r.seconds, mb_per_s(row.plain_size, row.r.seconds), row.r.user_seconds * 1e3,
                    row.r.system_seconds * 1e3, cpu > 0 ? 100.0 * row.r.system_seconds / cpu : 0.0, row.r.peak_rss_kib,
                    row.r.rss_of_command_alone ? "" : " (fork)", row.note.c_str());
    }
}

// Runs three parts in turn: each input through the commands, one large file, and four copies
// packed in parallel. Rows are collected first and printed together. The result is false when a
// command fails or kelvo's output differs; a missed target does not affect it.
bool file_to_file(const Options& o, const std::vector<FileFigures>& files, const std::string& kelvo) {
    std::error_code ec;
    // A trial run before anything is written. A kelvo command that will not run skips this part
    // and returns true, so the figures in memory can still end with status 0.
    if (run_command({kelvo, "--version"}).exit_status != 0) {
        std::printf("\n### File to file\n\nThe kelvo command (%s) does not run: part skipped.\n", kelvo.c_str());
        return true;
    }
    const fs::path dir = work_directory(o);
    fs::create_directories(dir, ec);
    // The exact encoder has an option of its own where the command has compression levels.
    bool has_exact = false;
    {
        // The help text is sent to a file in the work directory and searched there, so the option
        // is found by what the command says of itself.
        const std::string help = (dir / "pack-help.txt").string();
        Bytes text;
        if (run_command({kelvo, "pack", "--help"}, {}, help).exit_status == 0 && read_file(help, text))
            has_exact = std::string(text.begin(), text.end()).find("--exact") != std::string::npos;
        fs::remove(help, ec);
    }
    const std::string gunzip = gunzip_command();
    bool all_ok = true;
    std::vector<CommandRow> rows;
    long kelvo_peak = 0;
    // Kept apart from kelvo_peak because the 4096 KiB target is for the exact encoder and the
    // unpacking only; a pack at the default level is reported without a verdict.
    long level_peak = 0;
    // The value -1 means that nothing has been compared yet: the first file is then taken whatever
    // its ratio, and without one the target line is left out.
    double lowest_against_libdeflate = -1, highest_kernel_share = 0;
    std::string lowest_file, highest_file;
    for (const auto& f : files) {
        // Each input is copied into the work directory, so that the commands read and write on the
        // same file system, the one named in the heading.
        fs::path plain = dir / f.name;
        fs::copy_file(f.path, plain, fs::copy_options::overwrite_existing, ec);
        std::string archive = plain.string() + ".kel";
        std::string unpacked = plain.string() + ".out";
        std::string gz = plain.string() + ".gz";
        std::string gunz = plain.string() + ".gunz";
        std::string ldout = plain.string() + ".ldout";
        // Records a row and hands the result back. A note is set through rows.back(), so the
        // comparison must follow its own add before the next one is made.
        auto add = [&](const std::string& cmd, CommandResult r) {
            rows.push_back({f.name, cmd, f.size, r, {}});
            if (!r.started || r.exit_status != 0) all_ok = false;
            return r;
        };
        // Every output is removed before each run, so that no run pays for freeing the last one.
        CommandResult p = add("kelvo pack", best_of_runs(o.file_runs, {kelvo, "pack", "-q", "-o", archive, plain.string()},
                                                         {}, {}, remove_path, archive));
        if (p.exit_status == 0 && has_exact) level_peak = std::max(level_peak, p.peak_rss_kib);
        // The unpack reads the exact encoder's archive, the one the format fixes byte for byte
        // (and the only one a command without levels makes).
        std::string unpacked_from = archive;
        // Decides which archive is unpacked: the one from --exact where the command has it,
        // otherwise the plain pack's.
        if (has_exact) {
            unpacked_from = plain.string() + ".exact.kel";
            CommandResult e = add("kelvo pack --exact", best_of_runs(o.file_runs, {kelvo, "pack", "--exact", "-q", "-o",
                                                                                    unpacked_from, plain.string()},
                                                                     {}, {}, remove_path, unpacked_from));
            if (e.exit_status == 0) kelvo_peak = std::max(kelvo_peak, e.peak_rss_kib);
        }
        CommandResult u = add("kelvo unpack", best_of_runs(o.file_runs, {kelvo, "unpack", "-q", "-o", unpacked, unpacked_from},
                                                           {}, {}, remove_path, unpacked));
        if (p.exit_status == 0 && u.exit_status == 0) {
            // With compression levels the default pack is not the exact encoder, whose bound this is.
            kelvo_peak = std::max({kelvo_peak, has_exact ? 0L : p.peak_rss_kib, u.peak_rss_kib});
            if (!same_file(plain.string(), unpacked)) {
                rows.back().note = "**unpacked data differs**";
                all_ok = false;
            }
            // The share is kernel time over the whole: 2 ms in the kernel and 6 ms in user code
            // give 25 %, just within the target.
            const double cpu = u.user_seconds + u.system_seconds;
            if (cpu > 0 && u.system_seconds / cpu > highest_kernel_share) {
                highest_kernel_share = u.system_seconds / cpu;
                highest_file = f.name;
            }
        }
        // gzip writes to its standard output, which goes to gz. The decompression below needs that
        // file, so it must run before write_gzip puts libdeflate's form in its place.
        add("gzip -9", best_of_runs(o.file_runs, {"gzip", "-9", "-c", plain.string()}, {}, gz));
        add("gzip -d", best_of_runs(o.file_runs, {"gzip", "-d", "-c", gz}, {}, gunz));
        if (!same_file(plain.string(), gunz)) rows.back().note = "**unpacked data differs**";
        Bytes data;
        if (read_file(f.path, data) && write_gzip(data, gz)) {
            CommandResult l = add("libdeflate whole file", best_of_runs(o.file_runs, {gunzip, gz, ldout}, {}, {},
                                                                         remove_path, ldout));
            if (!same_file(plain.string(), ldout)) rows.back().note = "**unpacked data differs**";
            if (l.exit_status == 0 && u.exit_status == 0 && u.seconds > 0) {
                // Seconds are divided the other way round from speeds: 0.020 s for libdeflate and
                // 0.016 s for kelvo give 1.25×, so above 1 kelvo is the faster one.
                const double against = l.seconds / u.seconds;
                if (lowest_against_libdeflate < 0 || against < lowest_against_libdeflate) {
                    lowest_against_libdeflate = against;
                    lowest_file = f.name;
                }
            }
        } else {
            all_ok = false;
        }
        // Outputs are removed before the next file, so that they do not pile up in the work
        // directory, which may be held in memory. The copied input and the default archive stay
        // until the end, and remain if the directory was named by the user.
        fs::remove(unpacked, ec);
        fs::remove(gunz, ec);
        fs::remove(gz, ec);
        fs::remove(ldout, ec);
        if (unpacked_from != archive) fs::remove(unpacked_from, ec);
    }
    // A large file, where a few milliseconds of starting a process no longer hide what the file
    // layer costs: unpacked only (its archive is made once, untimed), against the whole-file
    // libdeflate program on a level-6 gzip form (level 12 would take minutes to make; the
    // decompressor's speed hardly depends on the level).
    double large_against_libdeflate = -1, large_kernel_share = -1;
    std::string large_name;
    std::size_t large_bytes = 0;
    if (o.large_file_mb > 0) {
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(f.path);
        const Bytes data = scaling_file(paths, o.large_file_mb * 1000 * 1000);
        large_bytes = data.size();
        large_name = "corpus × " + thousands(large_bytes);
        const std::string plain = (dir / "large.bin").string();
        const std::string archive = plain + ".kel", unpacked = plain + ".out", gz = plain + ".gz", ldout = plain + ".ldout";
        std::vector<std::string> pack = {kelvo, "pack", "-q", "-f", "-o", archive, plain};
        // Inserted at position 2, right behind "pack", so that the large file is packed by the
        // same encoder as the archives unpacked above.
        if (has_exact) pack.insert(pack.begin() + 2, "--exact");
        // Each step needs the one before it, and the chain stops at the first failure. One message
        // in the else branch covers all three.
        if (write_file(plain, data) && run_command(pack).exit_status == 0 && write_gzip(data, gz, 6)) {
            auto add = [&](const std::string& cmd, CommandResult r) {
                rows.push_back({large_name, cmd, data.size(), r, {}});
                if (!r.started || r.exit_status != 0) all_ok = false;
                return r;
            };
            CommandResult u = add("kelvo unpack", best_of_runs(o.file_runs, {kelvo, "unpack", "-q", "-o", unpacked, archive},
                                                               {}, {}, remove_path, unpacked));
            if (u.exit_status == 0 && !same_file(plain, unpacked)) {
                rows.back().note = "**unpacked data differs**";
                all_ok = false;
            }
            fs::remove(unpacked, ec);
            CommandResult l = add("libdeflate whole file (level 6)",
                                  best_of_runs(o.file_runs, {gunzip, gz, ldout}, {}, {}, remove_path, ldout));
            if (l.exit_status == 0 && !same_file(plain, ldout)) rows.back().note = "**unpacked data differs**";
            fs::remove(ldout, ec);
            // Set only when both commands worked. Otherwise it stays at -1 and the paragraph on
            // the large file is not printed.
            if (u.exit_status == 0 && l.exit_status == 0 && u.seconds > 0) large_against_libdeflate = l.seconds / u.seconds;
            const double cpu = u.user_seconds + u.system_seconds;
            if (u.exit_status == 0 && cpu > 0) large_kernel_share = u.system_seconds / cpu;
        } else {
            std::printf("\nThe large file could not be made or packed: its rows are left out.\n");
            all_ok = false;
        }
        // Runs after success and failure alike, since a step that failed may leave the files of
        // the earlier ones behind.
        for (const std::string& path : {plain, archive, gz}) fs::remove(path, ec);
    }

    std::printf("\n### File to file (on %s; best of %d runs; MB/s of plain data)\n\n", file_system_of(dir).c_str(),
                o.file_runs);
    std::printf("Seconds and MB/s are of the fastest run; user and kernel time are the means over all the runs "
                "(the kernel divides a process's CPU time between the two by sampling on its clock tick, "
                "so one run of a few milliseconds tells little); the kernel share is kernel / (user + kernel). "
                "\"libdeflate whole file\" is kelvo_bench_gunzip: the whole gzip file (libdeflate level 12) "
                "read, decompressed in one call and written in one write.\n\n");
    print_command_rows(rows);
    std::printf("\nTargets:\n\n");
    std::printf("- peak RSS of kelvo pack%s and unpack ≤ 4096 KiB on every file (highest %ld KiB): %s\n",
                has_exact ? " --exact" : "", kelvo_peak, kelvo_peak <= 4096 ? "met" : "NOT met");
    if (lowest_against_libdeflate >= 0)
        std::printf("- kelvo unpack ≥ 1.0× the whole-file libdeflate program on every file (lowest %.2f×, %s): %s\n",
                    lowest_against_libdeflate, lowest_file.c_str(), lowest_against_libdeflate >= 1.0 ? "met" : "NOT met");
    std::printf("- kernel time of kelvo unpack ≤ 25 %% of its CPU time on every file (highest %.0f %%, %s): %s\n",
                100.0 * highest_kernel_share, highest_file.c_str(), highest_kernel_share <= 0.25 ? "met" : "NOT met");
    if (large_against_libdeflate >= 0 && large_kernel_share >= 0)
        std::printf("\nThe large file (%s bytes), outside the targets: kelvo unpack %.2f× the whole-file libdeflate "
                    "program, kernel share %.0f %%.\n",
                    thousands(large_bytes).c_str(), large_against_libdeflate,
                    100.0 * large_kernel_share);
    if (has_exact)
        std::printf("\nPeak RSS of kelvo pack at its default level (one 1 MiB chunk in flight) on every file: at most %ld KiB\n",
                    level_peak);

    // Parallel packing: four copies of one file, so that the four jobs are of equal size.
    std::string pfile = o.parallel_file;
    // With no file named, the loop below keeps the largest input; the >= lets a later file win a
    // tie and lets even an empty file be chosen.
    std::size_t psize = 0;
    if (pfile.empty()) {
        for (const auto& f : files)
            if (f.size >= psize) {
                psize = f.size;
                pfile = f.path;
            }
    } else {
        psize = static_cast<std::size_t>(fs::file_size(pfile, ec));
    }
    if (!pfile.empty()) {
        std::vector<std::string> copies;
        for (int i = 0; i < 4; ++i) {
            // The number in front keeps the four copies of one file from overwriting each other.
            fs::path c = dir / ("parallel-" + std::to_string(i) + "-" + fs::path(pfile).filename().string());
            fs::copy_file(pfile, c, fs::copy_options::overwrite_existing, ec);
            copies.push_back(c.string());
        }
        std::vector<CommandRow> prow;
        // Zero stands for a failed run, and the target line is printed only when both times are
        // above zero.
        double t1 = 0, t4 = 0;
        for (const char* jobs : {"1", "4"}) {
            // No output name is given: the archives appear beside the copies with .kel added,
            // which is what the clean-up below removes. They are not cleared between runs, unlike
            // the outputs timed earlier.
            std::vector<std::string> argv = {kelvo, "pack", "-f", "-q", "-j", jobs};
            argv.insert(argv.end(), copies.begin(), copies.end());
            CommandResult r = best_of_runs(o.file_runs, argv);
            prow.push_back({"4 × " + fs::path(pfile).filename().string(), std::string("kelvo pack -j ") + jobs,
                            4 * psize, r, {}});
            if (r.exit_status != 0) all_ok = false;
            (jobs[0] == '1' ? t1 : t4) = r.exit_status == 0 ? r.seconds : 0.0;
        }
        std::printf("\n### Parallel packing (%u cores)\n\n", std::max(1u, std::thread::hardware_concurrency()));
        print_command_rows(prow);
        // Times are divided, so 0.90 s on one job and 0.25 s on four give 3.60×, which meets the
        // target.
        if (t1 > 0 && t4 > 0)
            std::printf("\nTarget: -j 4 ≥ 3× faster than -j 1 (%.2f×): %s\n", t1 / t4, t1 / t4 >= 3.0 ? "met" : "NOT met");
        for (const auto& c : copies) {
            fs::remove(c, ec);
            fs::remove(c + ".kel", ec);
        }
    }
    // Only a directory made for this run is deleted as a whole; one given with --work-dir may hold
    // other files of the user's.
    if (o.work_dir.empty()) fs::remove_all(dir, ec);
    return all_ok;
}

}  // namespace

// Ends with 0 when all went well, 1 when a codec, a command or a comparison failed, and 2 for
// wrong arguments, no inputs or an unreadable file.
int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    std::vector<std::string> paths = expand_inputs(o.inputs);
    // Reached when the inputs were directories without a regular file in them; parse has already
    // put in the default name if none was given.
    if (paths.empty()) {
        std::fprintf(stderr, "no input files (make the corpus with kelvo_make_corpus corpus, or name files)\n");
        return 2;
    }

    // The codecs are made once and used for all the files, so making them is not part of a
    // measurement.
    std::unique_ptr<MemoryCodec> kelvo = make_kelvo_codec();
    std::vector<std::unique_ptr<MemoryCodec>> levels;
    if (o.levels)
        for (int level = 1; level <= 9; ++level) levels.push_back(make_kelvo_codec(level));
    // Stays empty with --kelvo-only. The lookups by name then find nothing, and the comparisons
    // with yardsticks are left blank.
    std::vector<std::unique_ptr<MemoryCodec>> yardsticks;
    if (o.yardsticks) yardsticks = make_yardstick_codecs();

    std::printf("### In memory (best of %d runs; MB/s of plain data, MB = 10^6 bytes; ratio = plain / packed)\n",
                o.runs);
    bool all_ok = true;
    std::vector<FileFigures> files;
    std::uint32_t corpus_crc = 0;
    for (const auto& path : paths) {
        FileFigures f;
        f.path = path;
        f.name = fs::path(path).filename().string();
        Bytes plain;
        // Ends the run at once, before the summaries, because medians and CRCs over part of the
        // corpus would not compare with those of a full run.
        if (!read_file(path, plain)) {
            std::fprintf(stderr, "%s: cannot read\n", path.c_str());
            return 2;
        }
        f.size = plain.size();
        CodecFigures k;
        Bytes archive;
        // The &= always evaluates its right side, so a codec is still measured after an earlier
        // one has failed; && would skip it.
        all_ok &= measure(*kelvo, plain, o.runs, k, &archive);
        f.kelvo_archive_crc = crc32_of(archive);
        // Each archive continues the sum of those before it, so this value depends on the order of
        // the files as well as on their archives.
        corpus_crc = crc32_of(archive, corpus_crc);
        // The exact encoder goes in first, then the levels, then the yardsticks. The tables for
        // each file and the corpus rows of the CSV keep this order.
        f.codecs.push_back(k);
        for (auto& l : levels) {
            CodecFigures fig;
            all_ok &= measure(*l, plain, o.runs, fig, nullptr);
            f.codecs.push_back(fig);
        }
        for (auto& y : yardsticks) {
            CodecFigures fig;
            all_ok &= measure(*y, plain, o.runs, fig, nullptr);
            f.codecs.push_back(fig);
        }
        print_file_table(f);
        std::fflush(stdout);
        // The figures are moved out of f, so the table has to be printed before this.
        files.push_back(std::move(f));
    }
    if (o.yardsticks) print_summary(files);
    if (o.levels) print_levels_summary(files);
    std::vector<ScalingFigure> scaling;
    // The thread test belongs to the levels, so --no-levels turns it off whatever --scaling-mb
    // says.
    if (o.levels) scaling = measure_scaling(o, paths, all_ok);
    // Written before the commands are run, so the CSV holds the figures from memory only and is
    // there even if the last part is interrupted.
    if (!o.csv.empty()) write_csv(o.csv, files, scaling);

    std::printf("\n### kelvo's archives (CRC-32 of each archive's bytes)\n\n| file | archive bytes | CRC-32 |\n|---|---:|---|\n");
    for (const auto& f : files) {
        const CodecFigures* k = f.find(EXACT_CODEC);
        // Asks only whether packing worked: an archive whose round trip failed is still listed,
        // since its bytes and CRC exist.
        if (!k || !k->compressed) {
            std::printf("| %s | failed | |\n", f.name.c_str());
            continue;
        }
        std::printf("| %s | %s | %08" PRIx32 " |\n", f.name.c_str(), thousands(k->packed_size).c_str(),
                    f.kelvo_archive_crc);
    }
    std::printf("| **all, in this order** | | %08" PRIx32 " |\n", corpus_crc);
    std::fflush(stdout);

    if (o.file_to_file) {
        std::string cmd = o.kelvo_command.empty() ? default_kelvo_command() : o.kelvo_command;
        all_ok &= file_to_file(o, files, cmd);
    }
    // Missed targets do not reach this flag; it records failed runs, unreadable or differing data
    // and archives that vary with the threads.
    return all_ok ? 0 : 1;
}
