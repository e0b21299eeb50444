// A whole-file gzip decompressor on libdeflate, the yardstick of `kelvo unpack` file to file:
//
//     kelvo_bench_gunzip IN.gz OUT
//
// It does what a whole-file libdeflate program does and nothing more: reads all of IN, makes a
// buffer of the size the gzip trailer gives, decompresses in one call, writes the result in one
// write (looped over short writes) and closes.  Exit status 0, or 1 with a line on standard
// error.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "kelvo_bench_gunzip: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: kelvo_bench_gunzip IN.gz OUT");
    const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0) return fail("cannot open the input");
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(st.st_size));
    for (std::size_t done = 0; done < packed.size();) {
        const ssize_t n = ::read(in, packed.data() + done, packed.size() - done);
        if (n <= 0) return fail("cannot read the input");
        done += static_cast<std::size_t>(n);
    }
    ::close(in);
    if (packed.size() < 18) return fail("not a gzip file");
    const std::size_t end = packed.size();
    const std::size_t size = packed[end - 4] | packed[end - 3] << 8 | packed[end - 2] << 16 |
                             static_cast<std::size_t>(packed[end - 1]) << 24;
    std::vector<std::uint8_t> plain(size);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr) return fail("out of memory");
    const libdeflate_result r = libdeflate_gzip_decompress(d, packed.data(), packed.size(), plain.data(), size, nullptr);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS) return fail("damaged input");
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return fail("cannot create the output");
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(out, plain.data() + done, size - done);
        if (n <= 0) return fail("cannot write the output");
        done += static_cast<std::size_t>(n);
    }
    if (::close(out) != 0) return fail("cannot close the output");
    return 0;
}
