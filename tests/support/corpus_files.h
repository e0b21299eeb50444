// Test support: the files of the benchmark corpus, each made once per test program.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"

namespace kelvo::test {

// A file of the benchmark corpus, made on first use.
inline const std::vector<std::uint8_t>& corpus_file(const std::string& name) {
    static std::map<std::string, std::vector<std::uint8_t>> made;
    auto it = made.find(name);
    if (it == made.end()) it = made.emplace(name, corpus::make_corpus_file(name)).first;
    return it->second;
}

}  // namespace kelvo::test
