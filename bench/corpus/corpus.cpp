// The list of corpus files and their generators.
#include "corpus.h"

namespace kelvo::corpus {

const std::vector<CorpusFile>& corpus_files() {
    static const std::vector<CorpusFile> files = {
        {"licenses.txt", licence_texts}, {"mime.xml", type_catalogue}, {"program.elf", program_image},
        {"random.bin", random_noise},    {"runs.bin", long_runs},      {"source.tar", source_archive},
    };
    return files;
}

// Compares the text of the names, not pointers. Only the matching generator runs, and it runs anew
// on each call, so a caller that needs the bytes twice should keep them.
Bytes make_corpus_file(const std::string& name) {
    for (const auto& f : corpus_files())
        if (name == f.name) return f.make();
    return {};
}

}  // namespace kelvo::corpus
