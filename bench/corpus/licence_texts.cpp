// licenses.txt: licence texts one after another, as a system's collection of them reads: a
// title and version, a preamble, numbered sections of wrapped paragraphs and lettered clauses,
// the end of the terms, and how to apply them.
//
// Every random draw is a statement of its own, so that the order of the draws (and with it the
// text) is the same whatever order a compiler evaluates arguments in.
#include <string>

#include "corpus.h"
#include "english_text.h"

namespace kelvo::corpus {
namespace {

// pick takes an array's length from its type, so an entry can be added here without touching the
// draws. The text changes all the same, because a draw may then land on another entry.
const char* const kAdjectives[] = {"GENERAL", "LESSER", "OPEN", "PUBLIC", "COMMON", "LIBRARY", "SHARED", "FREE",
                                   "DOCUMENTATION", "ARTISTIC", "PERMISSIVE", "MUTUAL"};
const char* const kNouns[] = {"LICENCE", "LICENSE", "AGREEMENT", "TERMS"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kOrganisations[] = {"the Free Archive Foundation, Inc.", "the Open Volume Society",
                                      "the Compression Commons Trust", "the Floppy Disk Preservation Group"};
// Read in this order through an index taken modulo 20, the number of entries; one_licence has to
// change with the length.
const char* const kSectionTitles[] = {
    "Definitions",          "The Source Form",        "Permissions Granted",    "The Rights of Users",
    "Sharing Exact Copies", "Sharing Modified Versions", "Sharing Object Forms", "Further Terms",
    "End of the Licence",   "No Need to Accept",      "Licences of Later Recipients", "Patents",
    "The Freedom of Others", "New Versions of this Licence", "No Warranty",
    "Limits of Liability",  "Reading These Sections", "The Law that Applies", "Trade Marks", "Contributions"};

// Pads on the left only, rounding down: "Preamble" in 72 columns gets (72 - 8) / 2 = 32 spaces.
// The length test keeps the unsigned subtraction from wrapping round on a longer line, which is
// returned as it is.
std::string centred(const std::string& line, std::size_t width) {
    return line.size() >= width ? line : std::string((width - line.size()) / 2, ' ') + line;
}

std::string one_licence(Random& random) {
    const EnglishText& en = english();
    std::string out;
    std::string adjective = random.pick(kAdjectives);
    std::string noun = random.pick(kNouns);
    const std::string title = "THE KELVO " + adjective + " " + noun;
    const unsigned version = random.between(1, 4);
    const std::string month = random.pick(kMonths);
    const unsigned year = random.between(1989, 2024);
    const std::string organisation = random.pick(kOrganisations);
    out += centred(title, 72) + "\n";
    out += centred("Version " + std::to_string(version) + ", " + month + " " + std::to_string(year), 72) + "\n\n";
    out += " Copyright (C) " + std::to_string(year) + " " + organisation + "\n";
    out += " Anyone may copy and share exact copies of this licence\n";
    out += " document, but no one may change it.\n\n";

    out += centred("Preamble", 72) + "\n\n";
    for (unsigned p = 0, n = random.between(2, 6); p < n; ++p) {
        const int count = static_cast<int>(random.between(2, 5));
        out += wrap(en.sentences(random, count), 72, "  ") + "\n";
    }
    out += centred("TERMS AND CONDITIONS", 72) + "\n\n";
    const unsigned sections = random.between(8, 17);
    // Titles start at one of the first six and move on by one or two, so neighbouring sections
    // differ and their order stays that of the list. The index can reach 35 in the seventeenth
    // section (5 + 16 * 2), hence the modulo.
    unsigned title_index = random.below(6);
    for (unsigned s = 0; s < sections; ++s) {
        out += "  " + std::to_string(s) + ". " + kSectionTitles[title_index % 20] + ".\n\n";
        title_index += random.between(1, 2);
        for (unsigned p = 0, n = random.between(1, 4); p < n; ++p) {
            const int count = static_cast<int>(random.between(1, 5));
            out += wrap(en.sentences(random, count), 72, "  ") + "\n";
            if (random.chance(20)) {
                // Two to five clauses, so the letters run from a) to e) at most.
                for (unsigned c = 0, k = random.between(2, 5); c < k; ++c) {
                    const int clause = static_cast<int>(random.between(1, 2));
                    std::string item = std::string(1, static_cast<char>('a' + c)) + ") " + en.sentences(random, clause);
                    out += wrap(item, 70, "    ") + "\n";
                }
            }
        }
    }
    out += centred("END OF TERMS AND CONDITIONS", 72) + "\n\n";
    out += centred("Applying These Terms to a New Work", 72) + "\n\n";
    out += wrap(en.sentences(random, 3), 72, "  ") + "\n";
    out += "    <the name of the work, and one line on what it is for>\n";
    out += "    Copyright (C) <year> <the authors>\n\n";
    out += wrap(en.sentences(random, 2), 72, "    ") + "\n";
    out += "Say also where the authors can be reached, by post and by electronic mail.\n\n\n";
    return out;
}

}  // namespace

// The generator has its own fixed seed, so this file does not depend on which others were made
// before it. Licences are added whole until the size reaches 300000 bytes, so the result ends with
// a complete licence and is usually somewhat larger than that.
Bytes licence_texts() {
    Random random(0x6B656C766F03ull);
    Bytes out;
    while (out.size() < 300000) append(out, one_licence(random));
    return out;
}

}  // namespace kelvo::corpus
