// English prose for the corpus: sentences walked from a word chain over a fixed passage.
//
// Real text compresses the way it does because words and whole phrases come back; a chain of
// word pairs learnt from a passage of licence-like prose (written for this generator) gives
// sentences with the same habit, in any amount, from a seed.  The text, the licence notices in
// the source files and the strings of the program image all come from here.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "corpus_random.h"

namespace kelvo::corpus {

class EnglishText {
public:
    EnglishText();

    // One sentence, capitalised, ending in a full stop: between about 6 and 60 words.
    std::string sentence(Random& random) const;
    // `count` sentences, separated by spaces.
    std::string sentences(Random& random, int count) const;
    // A short phrase without a full stop (a title, a message): 2 to `most` words.
    std::string phrase(Random& random, int most) const;
    // A word of the passage, lower case, without punctuation.
    const std::string& word(Random& random) const { return random.pick(plain_words_); }

private:
    using Key = std::pair<std::string, std::string>;
    static constexpr std::uint32_t kLooseChoicePercent = 50;
    static constexpr std::uint32_t kReferencePercent = 4;
    const std::string& next_word(Random& random, const Key& key) const;
    std::map<Key, std::vector<std::string>> next_;                   // after two words
    std::map<std::string, std::vector<std::string>> after_word_;     // after one
    std::vector<Key> starts_;
    std::vector<std::string> plain_words_;
};

// The shared instance (built once; it holds no random state of its own).
const EnglishText& english();

// `text` broken into lines of at most `width` columns, each starting with `indent`, every line
// ending in '\n'.
std::string wrap(const std::string& text, std::size_t width, const std::string& indent = "");

}  // namespace kelvo::corpus
