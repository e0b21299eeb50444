// The benchmark corpus: six generated files of the kinds a compressor meets, the same bytes on
// every machine.
//
// The files are made here from seeded generators rather than gathered from the machine (its
// licence texts, its programs, its headers), which differ from one machine to the next: only a
// corpus that never changes lets the checksum of kelvo's packed output be pinned, so that work
// on speed can prove it changed no bit of it.  Each generator writes the structure of its kind,
// so that the files compress roughly as their real counterparts do:
//
//   licenses.txt  licence texts in English (sections, numbered clauses, wrapped lines)
//   mime.xml      an XML catalogue of file types (tags, attributes, comments in many languages)
//   program.elf   an x86-64 ELF executable image (code, strings, symbol and relocation tables)
//   random.bin    bytes with no structure at all
//   runs.bin      long runs of single bytes and of short patterns, and zero-filled stretches
//   source.tar    a ustar archive of C++ sources and headers
#pragma once

#include <string>
#include <vector>

#include "corpus_random.h"

namespace kelvo::corpus {

struct CorpusFile {
    const char* name;
    Bytes (*make)();
};

// The files in the order of their names (the order in which the benchmark reads a directory).
const std::vector<CorpusFile>& corpus_files();

// The contents of the corpus file `name`; empty for a name that is not one of them.
Bytes make_corpus_file(const std::string& name);

Bytes licence_texts();
Bytes type_catalogue();
Bytes program_image();
Bytes random_noise();
Bytes long_runs();
Bytes source_archive();

}  // namespace kelvo::corpus
