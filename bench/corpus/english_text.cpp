// The word chain of the corpus's English prose, and the passage it is learnt from.
#include "english_text.h"

#include <cctype>
#include <sstream>

namespace kelvo::corpus {
namespace {

// Licence-like prose written for this generator: what such texts talk about, in the words and
// turns of phrase they use again and again.
const char* const kPassage =
    "This licence sets out the terms under which you may copy, change and share the work and any "
    "work based on it. Anyone may use the work for any purpose, provided that the conditions of "
    "this licence are kept. The word work in this licence means any program, text or other "
    "material that a holder of the rights has released under these terms. A modified version of "
    "the work is a work based on the work in which some part has been changed, added or removed. "
    "To share a copy of the work means to make it available to other parties, whether for a fee "
    "or free of charge, in any form and by any means. You may share verbatim copies of the "
    "source form of the work as you receive it, provided that you keep every notice of the "
    "rights intact and give each recipient a copy of this licence along with the work. You may "
    "charge any price or no price for each copy that you share, and you may offer support or "
    "a warranty in exchange for a fee. You may share a modified version of the work in source "
    "form, provided that the modified files carry notices stating that you changed them and the "
    "date of any change. Each recipient of the work automatically receives a licence from the "
    "original holders of the rights to run, change and share that work, subject to this licence. "
    "You may not impose any further restrictions on the exercise of the rights granted or "
    "affirmed under this licence. If conditions are imposed on you, whether by court order, "
    "agreement or otherwise, that contradict the conditions of this licence, they do not excuse "
    "you from the conditions of this licence. The work is provided as is, without a warranty of "
    "any kind, either expressed or implied, including the implied warranties of fitness for a "
    "particular purpose. The entire risk as to the quality and performance of the work is with "
    "you. Should the work prove defective, you assume the cost of all necessary servicing, "
    "repair or correction. In no event unless required by applicable law will any holder of the "
    "rights, or any other party who changes or shares the work as permitted above, be liable to "
    "you for damages, including any general, special, incidental or consequential damages "
    "arising out of the use or inability to use the work. The object form of a work means any "
    "form of the work that is not the source form, such as the output of a compiler or of a "
    "packer. The source form of a work means the preferred form of the work for making changes "
    "to it, including the scripts used to control its build and installation. You may share "
    "the work in object form under the terms of the sections above, provided that you also "
    "share the corresponding source form in one of the following ways. You may accompany the "
    "object form with the complete corresponding source form on a durable physical medium "
    "customarily used for the exchange of software. You may accompany the object form with a "
    "written offer, valid for at least three years, to give any third party a complete copy of "
    "the corresponding source form for a charge no more than your cost of physically performing "
    "this sharing. A product in this licence means any tangible personal property which is "
    "normally used for personal, family or household purposes. Installation information for a "
    "product means any methods, procedures, keys or other information required to install and "
    "run modified versions of the work in that product. Additional permissions are terms that "
    "supplement the terms of this licence by making exceptions from one or more of its "
    "conditions. When you share a copy of the work, you may at your option remove any "
    "additional permissions from that copy, or from any part of it. You may not propagate or "
    "modify the work except as expressly provided under this licence. Any attempt otherwise to "
    "propagate or modify it is void, and will automatically end your rights under this licence. "
    "However, if you cease all violation of this licence, then your licence from a particular "
    "holder of the rights is reinstated provisionally, unless and until the holder explicitly "
    "and finally terminates your licence. You are not required to accept this licence in order "
    "to receive or run a copy of the work. Nothing other than this licence grants you "
    "permission to propagate or modify the work or any of its parts. Each contributor grants "
    "you a non-exclusive, worldwide, royalty-free patent licence under the contributor's "
    "essential patent claims, to make, use, sell, offer for sale, import and otherwise run, "
    "modify and propagate the contents of its contributor version. If you share the work "
    "knowingly relying on a patent licence, and the corresponding source of the work is not "
    "available for anyone to copy, then you must either make the corresponding source "
    "available or arrange to deprive yourself of the benefit of the patent licence. The "
    "authors may publish revised or new versions of this licence from time to time. Such new "
    "versions will be similar in spirit to the present version, but may differ in detail to "
    "address new problems or concerns. Each version is given a distinguishing version number. "
    "If the work specifies that a certain numbered version of this licence or any later "
    "version applies to it, you have the option of following the terms and conditions either "
    "of that numbered version or of any later version published by the authors. If the "
    "disclaimer of warranty and limitation of liability provided above cannot be given local "
    "legal effect according to their terms, reviewing courts shall apply local law that most "
    "closely approximates an absolute waiver of all civil liability in connection with the "
    "work. If you develop a new program, and you want it to be of the greatest possible use to "
    "the public, the best way to achieve this is to make it free software which everyone can "
    "share and change under these terms. To do so, attach the following notices to the "
    "program. It is safest to attach them to the start of each source file to most effectively "
    "state the exclusion of warranty, and each file should have at least the copyright line and "
    "a pointer to where the full notice is found. You should also get your employer, if you "
    "work as a programmer, or your school, if any, to sign a copyright disclaimer for the "
    "program, if necessary. The volume files of an archive are written one after another, and "
    "each holds no more than the size that the caller chose. When a volume cannot be opened, "
    "the program asks for the disk that holds it and waits until the user inserts it or "
    "cancels. The header of the first volume records the sizes of the plain and the packed "
    "data, the check of the plain data and the number of volumes. A password stored in the "
    "header is only an access check, and the data itself is not encrypted.";

// Splits at whitespace alone, so punctuation and capitals stay on the words: "licence" and
// "licence," are different keys of the chain, and a word that closes a sentence keeps the full
// stop that ends_sentence looks for. No returned word is empty.
std::vector<std::string> words_of(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool ends_sentence(const std::string& w) { return !w.empty() && w.back() == '.'; }

// Keeps letters and hyphens, in lower case, and drops the rest: "contributor's" becomes
// "contributors", "royalty-free" stays whole, and a token with neither letters nor hyphens becomes
// empty.
std::string plain(std::string w) {
    std::string out;
    for (char c : w)
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A pointer to another part of the text, as licences are full of them: " (see section 7(b))".
std::string reference(Random& random) {
    static const char* const kOpenings[] = {" (see section ", " (as defined in section ", " under section ",
                                            " (paragraph ", " of clause "};
    // The bound must equal the number of entries in kOpenings, and the closing test at the end
    // depends on their order.
    const std::uint32_t opening = random.below(5);
    std::string out = kOpenings[opening];
    out += std::to_string(random.below(18));
    if (random.chance(50)) {
        out += '(';
        out += static_cast<char>('a' + random.below(6));
        out += ')';
    }
    // Openings 0, 1 and 3 contain a bracket that has to be closed; 2 and 4 do not. With number 7
    // and letter b, opening 0 gives " (see section 7(b))" and opening 2 gives " under section
    // 7(b)".
    if (opening < 2 || opening == 3) out += ')';
    return out;
}

}  // namespace

// Fills all four tables in one pass. A successor is stored again each time it occurs, so a uniform
// pick from a list follows the passage's own frequencies: a word that follows twice is twice as
// likely as one that follows once. The lists keep the order of the passage, so any edit to it
// changes the generated text.
EnglishText::EnglishText() {
    const std::vector<std::string> words = words_of(kPassage);
    const std::size_t n = words.size();
    // The passage is read as a ring, so that every pair has a successor.
    for (std::size_t i = 0; i < n; ++i) {
        const Key key{words[i], words[(i + 1) % n]};
        next_[key].push_back(words[(i + 2) % n]);
        // The same successor is filed under the second word alone. Whatever is later picked from
        // this list therefore stands right after that word somewhere in the ring, so the two
        // together are also a key of next_. This is what keeps the walk from reaching a pair
        // without a successor.
        after_word_[words[(i + 1) % n]].push_back(words[(i + 2) % n]);
        // The test for i == 0 comes first because the first word has no words[i - 1] to look at.
        if (i == 0 || ends_sentence(words[i - 1])) starts_.push_back(key);
        std::string p = plain(words[i]);
        // One-letter words such as "a" and tokens emptied by plain are left out. Repeats stay in,
        // so word() returns common words more often.
        if (p.size() > 1) plain_words_.push_back(p);
    }
}

// `key` must be two neighbouring words of the ring, spelled as in the passage, or at() throws.
// Each call takes two draws from `random`, even when the list holds a single word. The result
// refers to a string inside the tables, so it stays valid when the caller replaces its key.
const std::string& EnglishText::next_word(Random& random, const Key& key) const {
    // Mostly the word that follows the last two in the passage, sometimes one that follows the
    // last alone: phrases come back as in real text, without whole sentences of the passage
    // coming back word for word.
    if (random.chance(kLooseChoicePercent)) return random.pick(after_word_.at(key.second));
    return random.pick(next_.at(key));
}

// Walks the chain from a random sentence opening. `key` holds the last two words exactly as the
// passage has them, while `out` also receives references, which are neither looked up nor counted
// in `count`.
std::string EnglishText::sentence(Random& random) const {
    Key key = random.pick(starts_);
    std::string out = key.first + " " + key.second;
    int count = 2;
    while (true) {
        const std::string& w = next_word(random, key);
        // A sentence ends where the passage's would, once it has some length; a long one ends
        // at the next word.
        if (ends_sentence(w) && count >= 5) {
            out += " " + w;
            break;
        }
        // At 60 words the next one closes the sentence even if it has no full stop. It goes
        // through plain first, so that "rights," ends as "rights." and not as "rights,.".
        if (ends_sentence(w) || count >= 60) {
            out += ' ';
            out += plain(w);
            out += '.';
            break;
        }
        out += " " + w;
        // A reference follows only a word that ends in a letter, so it never lands after a comma.
        // The chance is drawn only for such words, so changing the test would shift all later
        // draws and the text with them.
        if (std::isalpha(static_cast<unsigned char>(w.back())) && random.chance(kReferencePercent)) out += reference(random);
        ++count;
        // Slides the pair on by one word: ("you", "may") followed by "copy," becomes ("may",
        // "copy,"). It must be the untouched `w`, punctuation included, since that is how the
        // tables spell it.
        key = {key.second, w};
    }
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// Each sentence starts from an opening of its own; nothing of the chain carries over from the one
// before. A count of zero or less gives an empty string.
std::string EnglishText::sentences(Random& random, int count) const {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += sentence(random);
    }
    return out;
}

// `most` must be at least 2, the lower end of the range drawn. Unlike sentence, the walk does not
// stop at a full stop: plain strips it, and the phrase may run on into words of the next sentence.
std::string EnglishText::phrase(Random& random, int most) const {
    const int count = static_cast<int>(random.between(2, static_cast<std::uint32_t>(most)));
    Key key = random.pick(starts_);
    std::string out = plain(key.first);
    std::string w = key.second;
    for (int n = 1; n < count; ++n) {
        const std::string p = plain(w);
        // A token that plain empties adds no word and no space, so the phrase can come out shorter
        // than `count`.
        if (!p.empty()) {
            out += ' ';
            out += p;
        }
        // The last turn draws a word that is not written. The draw still advances `random`, so
        // skipping it would change everything generated afterwards from the same generator.
        w = next_word(random, key);
        key = {key.second, w};
    }
    return out;
}

// Built on the first call, which parses the passage; later calls return the same object. It is
// const and draws through the caller's Random, so the text depends on that generator's state and
// not on who used the instance before.
const EnglishText& english() {
    static const EnglishText text;
    return text;
}

// Runs of whitespace in `text`, line breaks included, count as one space, so existing line breaks
// are lost. A word too long for the width is not split but gets a line of its own. Text without
// words gives an empty string.
std::string wrap(const std::string& text, std::size_t width, const std::string& indent) {
    std::istringstream in(text);
    std::string out, line;
    for (std::string w; in >> w;) {
        // The 1 is the space before the new word. With width 10 and an indent of 2, "aaaa" takes
        // "bbb" (2 + 4 + 1 + 3 = 10), but "cc" then starts a new line (2 + 8 + 1 + 2 = 13).
        if (!line.empty() && indent.size() + line.size() + 1 + w.size() > width) {
            out += indent + line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + w;
    }
    if (!line.empty()) out += indent + line + '\n';
    return out;
}

}  // namespace kelvo::corpus
