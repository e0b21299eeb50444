// source.tar: a ustar archive of a C++ code base: headers and sources in module directories,
// each opening with the same notice, with include lists, classes, functions of statements that
// come back in many variations, and comments in English; the build files and a README beside
// them.  The archive's own headers (names, modes, owners, sizes, times, checksums) are written
// here, with fixed owners and times.
//
// Every random draw is a statement of its own, so that the order of the draws is the same
// whatever order a compiler evaluates arguments in.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "code_words.h"
#include "corpus.h"
#include "english_text.h"

namespace kelvo::corpus {
namespace {

using namespace code_words;

// Source text is generated first and packed second. source_archive walks the modules, and for each
// file pair draws a class name, a Vocabulary and a list of Members, which header_file and
// source_file both receive so that declarations and definitions agree. Both build on notice,
// comment_block and the word pickers, and tar_entry appends the finished string to the growing
// byte vector. One Random runs through this whole chain by reference, so adding, dropping or
// reordering a single draw changes what comes after it. The licence text alone has a generator of
// its own.
const char* const kTypes[] = {"std::uint8_t", "std::uint16_t", "std::uint32_t", "std::size_t", "int", "bool",
                              "std::int16_t", "unsigned"};
const char* const kStandardHeaders[] = {"<algorithm>", "<array>",   "<cstddef>", "<cstdint>", "<cstring>",
                                        "<memory>",    "<optional>", "<span>",   "<string>",  "<string_view>",
                                        "<utility>",   "<vector>",  "<mutex>",   "<atomic>"};

std::string snake(Random& random) {
    std::string name = random.pick(kVerbs);
    name += "_";
    name += random.pick(kNouns);
    return name;
}

std::string lower(std::string s) {
    // Only ASCII capitals change, and no locale is consulted, so the result cannot differ between
    // machines.
    for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

std::string class_name(Random& random) {
    std::string name = random.pick(kRoots);
    name += random.pick(kRoots);
    return name;
}

// Returns whole lines, each ending in a newline, so callers can append code or a bare "//" line
// directly after it.
std::string comment_block(Random& random, const std::string& indent, int sentences) {
    std::string text = english().sentences(random, sentences);
    std::string out;
    // The width leaves room for the indent and the three characters of "// ". With an indent of 4
    // the text gets 96 - 4 - 3 = 89 columns, and the finished line is at most 96 wide if wrap
    // keeps to its width.
    const std::string wrapped = wrap(text, 96 - indent.size() - 3);
    for (std::size_t start = 0; start < wrapped.size();) {
        // Relies on wrap ending its last line with a newline too. Without one, find would give
        // npos, end + 1 would wrap round to 0, and the loop would start over without end.
        const std::size_t end = wrapped.find('\n', start);
        out += indent + "// " + wrapped.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

// The notice every file opens with: its name and what it is, then the same licence lines.
std::string notice(const std::string& path, Random& random, const std::string& licence) {
    std::string out = "// " + path + ": " + english().phrase(random, 8) + ".\n//\n";
    // The optional block closes with its own "//" line, so the licence is set off from what
    // precedes it whether or not the block is there.
    if (random.chance(40)) out += comment_block(random, "", static_cast<int>(random.between(1, 3))) + "//\n";
    out += licence + "\n";
    return out;
}

std::string licence_notice() {
    // A separate generator with a fixed seed: the licence stays the same when the main sequence of
    // draws changes, and making it takes nothing from that sequence.
    Random random(0x6B656C766F07ull);
    std::string out = "// Copyright (C) 2019-2024 The Kelvo Sample Authors.\n//\n";
    out += comment_block(random, "", 5);
    out += "//\n// Shared under the terms in the file LICENCE at the top of this tree.\n";
    return out;
}

// The names one file uses: a few variables and functions, which its code uses again and again.
struct Vocabulary {
    std::vector<std::string> variables;
    std::vector<std::string> calls;
};

// Neither list is ever empty, which statement and members_of need because they pick from them
// without a check. Names are not compared with each other, so one may occur twice and is then
// picked more often.
Vocabulary vocabulary_of(Random& random) {
    Vocabulary v;
    // The count is drawn in the loop's initialiser, once. Drawn in the condition it would be a new
    // limit, and one more draw, on each pass.
    for (unsigned i = 0, n = random.between(5, 9); i < n; ++i) {
        std::string name = random.pick(kNouns);
        if (random.chance(30)) name += "_count";
        v.variables.push_back(name);
    }
    for (unsigned i = 0, n = random.between(4, 8); i < n; ++i) v.calls.push_back(snake(random));
    return v;
}

// Appends one statement to out, or a whole block by calling itself with a deeper indent. The
// eleven weights add up to 94, so case 0 comes up about 14 times in 94, and the last weight, index
// 10, lands in default.
void statement(Random& random, const Vocabulary& names, std::string& out, const std::string& indent, int depth) {
    // Both names are drawn before the kind is known, even for kinds that use one or neither. They
    // may be the same name.
    const std::string a = random.pick(names.variables);
    const std::string b = random.pick(names.variables);
    switch (random.weighted({14, 12, 10, 10, 9, 8, 8, 7, 6, 5, 5})) {
        case 0: {
            const std::string type = random.pick(kTypes);
            out += indent + "const " + type + " " + a + " = " + b + "_[index & mask];\n";
            break;
        }
        case 1:
            out += indent + "if (" + a + " == 0) return " + (random.chance(50) ? "false" : "0") + ";\n";
            break;
        case 2: {
            const std::string call = random.pick(names.calls);
            out += indent + call + "(" + a + ", " + b + ");\n";
            break;
        }
        case 3:
            out += indent + a + "_ += " + b + ";\n";
            break;
        case 4: {
            const std::string type = random.pick(kTypes);
            // The shift is a whole number of bytes: 0, 8, 16 or 24.
            out += indent + "buffer_.push_back(static_cast<" + type + ">(" + a + " >> " +
                   std::to_string(8 * random.between(0, 3)) + "));\n";
            break;
        }
        case 5:
            // Blocks open only at depths 0 and 1, which bounds the recursion. A loop at depth 0
            // may hold an if at depth 1, but a loop drawn inside that if, at depth 2, becomes a
            // plain increment.
            if (depth < 2) {
                out += indent + "for (std::size_t i = 0; i < " + a + ".size(); ++i) {\n";
                for (unsigned k = 0, n = random.between(1, 4); k < n; ++k) statement(random, names, out, indent + "    ", depth + 1);
                out += indent + "}\n";
            } else {
                out += indent + "++" + a + "_;\n";
            }
            break;
        case 6:
            if (depth < 2) {
                out += indent + "if (" + a + " > " + b + ") {\n";
                for (unsigned k = 0, n = random.between(1, 3); k < n; ++k) statement(random, names, out, indent + "    ", depth + 1);
                if (random.chance(40)) {
                    out += indent + "} else {\n";
                    // An else branch holds one call's worth of statement, while the branch above
                    // it may hold several.
                    statement(random, names, out, indent + "    ", depth + 1);
                }
                out += indent + "}\n";
            } else {
                out += indent + a + " = " + b + ";\n";
            }
            break;
        case 7:
            out += comment_block(random, indent, 1);
            break;
        case 8:
            out += indent + "std::memcpy(" + a + "_.data() + position_, " + b + ".data(), " + b + ".size());\n";
            break;
        case 9:
            out += indent + "assert(" + a + " <= " + b + "_limit);\n";
            break;
        default:
            out += indent + "return " + a + ";\n";
            break;
    }
}

struct Member {
    std::string type;
    std::string name;
    std::string parameters;
};

// The parameters are kept as finished text, ready to stand between parentheses, so the header and
// the source print the same signature without drawing it again. With no parameters the string
// stays empty.
std::vector<Member> members_of(Random& random, const Vocabulary& names) {
    std::vector<Member> members;
    for (unsigned m = 0, n = random.between(3, 12); m < n; ++m) {
        Member x;
        x.type = random.pick(kTypes);
        x.name = snake(random);
        for (unsigned p = 0, k = random.below(4); p < k; ++p) {
            if (p > 0) x.parameters += ", ";
            const std::string type = random.pick(kTypes);
            x.parameters += type + " " + random.pick(names.variables);
        }
        members.push_back(x);
    }
    return members;
}

std::string header_file(Random& random, const Vocabulary& names, const std::string& licence, const std::string& path, const std::string& module, const std::string& cls,
                        const std::vector<Member>& members, const std::vector<std::string>& siblings) {
    std::string out = notice(path, random, licence);
    out += "#pragma once\n\n";
    for (unsigned i = 0, n = random.between(2, 6); i < n; ++i) out += "#include " + std::string(random.pick(kStandardHeaders)) + "\n";
    // The emptiness test must come first: pick needs something to choose from, and the first
    // header of a module has no siblings yet. In that case the chance is not drawn either.
    if (!siblings.empty() && random.chance(60)) out += "\n#include \"" + module + "/" + random.pick(siblings) + ".h\"\n";
    out += "\nnamespace kelvo::" + module + " {\n\n";
    out += comment_block(random, "", static_cast<int>(random.between(1, 3)));
    out += "class " + cls + " {\npublic:\n";
    out += "    explicit " + cls + "(std::size_t capacity);\n";
    out += "    ~" + cls + "();\n";
    out += "    " + cls + "(const " + cls + "&) = delete;\n";
    out += "    " + cls + "& operator=(const " + cls + "&) = delete;\n\n";
    for (const Member& m : members) {
        if (random.chance(40)) out += comment_block(random, "    ", 1);
        out += "    " + m.type + " " + m.name + "(" + m.parameters + ");\n";
    }
    out += "\nprivate:\n";
    for (unsigned f = 0, n = random.between(2, 7); f < n; ++f) {
        const std::string type = random.pick(kTypes);
        out += "    " + type + " " + random.pick(names.variables) + "_ = 0;\n";
    }
    out += "    std::vector<std::uint8_t> buffer_;\n};\n\n}  // namespace kelvo::" + module + "\n";
    return out;
}

std::string source_file(Random& random, const Vocabulary& names, const std::string& licence, const std::string& path, const std::string& module, const std::string& cls,
                        const std::string& stem, const std::vector<Member>& members) {
    std::string out = notice(path, random, licence);
    out += "#include \"" + module + "/" + stem + ".h\"\n\n";
    for (unsigned i = 0, n = random.between(1, 4); i < n; ++i) out += "#include " + std::string(random.pick(kStandardHeaders)) + "\n";
    out += "\nnamespace kelvo::" + module + " {\n\n";
    out += cls + "::" + cls + "(std::size_t capacity) : buffer_(capacity) {}\n\n";
    out += cls + "::~" + cls + "() = default;\n\n";
    for (const Member& m : members) {
        if (random.chance(50)) out += comment_block(random, "", static_cast<int>(random.between(1, 2)));
        out += m.type + " " + cls + "::" + m.name + "(" + m.parameters + ") {\n";
        for (unsigned s = 0, n = random.between(2, 14); s < n; ++s) statement(random, names, out, "    ", 0);
        // A closing return is written whatever the random statements before it did, with a value
        // that suits the member's type.
        out += "    return " + std::string(m.type == "bool" ? "true" : "0") + ";\n}\n\n";
    }
    out += "}  // namespace kelvo::" + module + "\n";
    return out;
}

// --- ustar -------------------------------------------------------------------------------------

void octal(char* field, std::size_t width, std::uint64_t value) {
    // Writes width - 1 octal digits, zero-padded, and a terminating null: 0644 in a field of 8
    // becomes "0000644". The value must fit, since snprintf would cut off the lowest digits. A
    // 12-byte size field thus holds sizes below 8 GiB.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

void tar_entry(Bytes& out, const std::string& name, const std::string& content, bool directory, std::uint64_t mtime) {
    char h[512];
    std::memset(h, 0, sizeof h);
    // At most 99 bytes are copied when the name has 100 or more, so the field keeps a closing
    // null; a longer path is cut short.
    std::memcpy(h, name.data(), name.size() < 100 ? name.size() : 99);
    octal(h + 100, 8, directory ? 0755 : 0644);
    octal(h + 108, 8, 1000);
    octal(h + 116, 8, 1000);
    // A directory has no content blocks after its header, so its size has to be 0 or a reader
    // would skip into the next entry.
    octal(h + 124, 12, directory ? 0 : content.size());
    octal(h + 136, 12, mtime);
    // The checksum is defined over the header with its own field read as eight spaces, so this
    // fill must come before the sum, and the other fields must be final by then.
    std::memset(h + 148, ' ', 8);
    h[156] = directory ? '5' : '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memcpy(h + 265, "kelvo", 5);
    std::memcpy(h + 297, "kelvo", 5);
    unsigned sum = 0;
    // Bytes are added as unsigned values, whether or not plain char is signed. The largest
    // possible sum, 512 * 255 = 130560, is 377000 in octal and fits the six digits.
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    out.insert(out.end(), h, h + 512);
    if (!directory) {
        append(out, content);
        // Rounds the whole archive, not just the content, up to a block boundary. This works
        // because out is at a multiple of 512 on entry: a first file of 700 bytes gives 512 + 700
        // = 1212, padded to 1536. Empty content adds nothing.
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
}

}  // namespace

Bytes source_archive() {
    Random random(0x6B656C766F06ull);
    const std::string top = "kelvo-sample-2.4.1/";
    const std::uint64_t release_time = 1717171717;  // the sources' modification times, fixed
    const std::string licence = licence_notice();
    Bytes out;
    tar_entry(out, top, "", true, release_time);
    std::string readme = "Kelvo sample code base\n======================\n\n";
    for (int p = 0; p < 6; ++p) readme += wrap(english().sentences(random, 4), 78) + "\n";
    tar_entry(out, top + "README.md", readme, false, release_time - 86400);

    std::string top_cmake = "cmake_minimum_required(VERSION 3.25)\nproject(kelvo_sample LANGUAGES CXX)\n\n";
    // Declared outside the module loop, so the times keep rising from one file to the next across
    // modules.
    std::uint64_t mtime = release_time - 90 * 86400;
    for (const char* module : kNamespaces) {
        const std::string dir = top + "src/" + module + "/";
        tar_entry(out, dir, "", true, release_time);
        top_cmake += "add_subdirectory(src/" + std::string(module) + ")\n";
        std::string cmake = "add_library(kelvo_" + std::string(module) + " STATIC\n";
        std::vector<std::string> stems;
        const unsigned files = random.between(38, 56);
        for (unsigned f = 0; f < files; ++f) {
            const std::string cls = class_name(random);
            // The first letter is lowered beforehand so that the loop below puts no underscore in
            // front: BlockReader turns into blockReader, then block_reader.
            std::string stem = lower(cls.substr(0, 1)) + cls.substr(1);
            std::string snake_stem;
            for (char c : stem) {
                if (c >= 'A' && c <= 'Z') snake_stem += std::string("_") + static_cast<char>(c - 'A' + 'a');
                else snake_stem += c;
            }
            // The file's index makes a clash less likely when a class name is drawn again. Only
            // the file name gets it; the class name stays as it was.
            if (random.chance(30)) snake_stem += std::to_string(f);
            const Vocabulary names = vocabulary_of(random);
            const std::vector<Member> members = members_of(random, names);
            const std::string h = header_file(random, names, licence, "src/" + std::string(module) + "/" + snake_stem + ".h", module, cls,
                                              members, stems);
            mtime += random.between(60, 4 * 86400);
            tar_entry(out, dir + snake_stem + ".h", h, false, mtime);
            const std::string cpp = source_file(random, names, licence, "src/" + std::string(module) + "/" + snake_stem + ".cpp", module,
                                                cls, snake_stem, members);
            mtime += random.between(60, 4 * 86400);
            tar_entry(out, dir + snake_stem + ".cpp", cpp, false, mtime);
            cmake += "  " + snake_stem + ".cpp\n";
            // Added after the header is made, so the siblings offered to a header are the stems of
            // files written before it.
            stems.push_back(snake_stem);
        }
        cmake += ")\ntarget_include_directories(kelvo_" + std::string(module) + " PUBLIC ${PROJECT_SOURCE_DIR}/src)\n";
        // The module's build file can be stored only now, once the loop has listed its sources.
        // The top-level one waits for the last module for the same reason.
        tar_entry(out, dir + "CMakeLists.txt", cmake, false, release_time - 7 * 86400);
    }
    tar_entry(out, top + "CMakeLists.txt", top_cmake, false, release_time - 7 * 86400);
    // The end of the archive: two empty blocks, then whole records of 20 blocks.
    out.resize(out.size() + 1024, 0);
    // For example, entries of 20480 bytes grow to 21504 with the two empty blocks, and then to
    // 30720, three full records.
    out.resize((out.size() + 10239) / 10240 * 10240, 0);
    return out;
}

}  // namespace kelvo::corpus
