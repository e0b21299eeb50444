// kelvo_make_corpus: writes the benchmark corpus (corpus.h) into a directory, one file per
// kind, the same bytes on every machine.
//
//   kelvo_make_corpus DIRECTORY      (the directory is created; existing corpus files are replaced)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "corpus.h"

namespace {

void usage(std::FILE* to, const char* argv0) {
    std::fprintf(to,
                 "usage: %s DIRECTORY\n"
                 "Writes the benchmark corpus into DIRECTORY (created if missing):", argv0);
    for (const auto& f : kelvo::corpus::corpus_files()) std::fprintf(to, " %s", f.name);
    std::fprintf(to, ".\n");
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout, argv[0]);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        usage(stderr, argv[0]);
        return 64;
    }
    const fs::path dir(argv[1]);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) {
        std::fprintf(stderr, "%s: cannot create the directory %s\n", argv[0], dir.c_str());
        return 1;
    }
    for (const auto& f : kelvo::corpus::corpus_files()) {
        const kelvo::corpus::Bytes bytes = f.make();
        // Written beside its place and renamed into it, so that an interrupted run leaves no
        // half-written corpus file for the benchmark to measure.
        const fs::path target = dir / f.name;
        const fs::path scratch = dir / (std::string(".") + f.name + ".partial");
        {
            std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            out.close();
            if (!out) {
                std::fprintf(stderr, "%s: cannot write %s\n", argv[0], scratch.c_str());
                fs::remove(scratch, ec);
                return 1;
            }
        }
        fs::rename(scratch, target, ec);
        if (ec) {
            std::fprintf(stderr, "%s: cannot rename %s to %s: %s\n", argv[0], scratch.c_str(), target.c_str(),
                         ec.message().c_str());
            fs::remove(scratch, ec);
            return 1;
        }
        std::printf("%s: %zu bytes\n", target.c_str(), bytes.size());
    }
    return 0;
}
