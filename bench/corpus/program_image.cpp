// program.elf: an x86-64 ELF executable image, laid out as a C++ program built by a compiler
// comes out: machine code of many functions, read-only strings and tables, call-frame records,
// initialised data full of pointers, relocations, a symbol table and its mangled names.
//
// The code is real x86-64 encodings in the proportions compiled code has them: prologues and
// epilogues, loads and stores through the frame, register moves, compares and short branches,
// calls whose displacements reach real function starts (a few functions called from
// everywhere, most from their neighbours), loads of string addresses relative to the
// instruction pointer, and alignment padding.  Nothing here is meant to run.
//
// Every random draw is a statement of its own, so that the order of the draws is the same
// whatever order a compiler evaluates arguments in.
#include <string>
#include <vector>

#include "code_words.h"
#include "corpus.h"
#include "english_text.h"

namespace kelvo::corpus {
namespace {

using namespace code_words;

constexpr std::uint64_t kBase = 0x400000;

void put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
void put16(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put32(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void align(Bytes& b, std::size_t to, std::uint8_t fill = 0) {
    while (b.size() % to != 0) b.push_back(fill);
}

// --- Names -------------------------------------------------------------------------------------

const char* const kParameters[] = {"v", "i", "j", "m", "b", "PKc", "Ph", "PKhm", "RNS0_7ContextE", "RKS0_",
                                   "RKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE", "St4spanIKhLm18446744073709551615EE"};
const char* const kImports[] = {"memcpy", "memmove", "memset", "malloc", "free", "strlen", "open", "close", "read",
                                "write", "lseek", "fstat", "rename", "unlink", "__errno_location", "strerror",
                                "fprintf", "snprintf", "pthread_create", "pthread_join", "pthread_mutex_lock",
                                "pthread_mutex_unlock", "_Znwm", "_ZdlPvm", "__cxa_atexit", "__stack_chk_fail",
                                "getenv", "isatty", "sigaction", "exit", "abort", "qsort", "iconv", "iconv_open"};

std::string length_prefixed(const std::string& s) { return std::to_string(s.size()) + s; }

std::string mangled_name(Random& random) {
    std::string name = "_ZN5kelvo" + length_prefixed(random.pick(kNamespaces));
    if (random.chance(75)) {
        std::string cls = random.pick(kRoots);
        if (random.chance(60)) cls += random.pick(kRoots);
        name += length_prefixed(cls);
    }
    std::string method = random.pick(kVerbs);
    method += "_";
    method += random.pick(kNouns);
    name += length_prefixed(method) + "E";
    const unsigned parameters = random.below(4);
    if (parameters == 0) return name + "v";
    for (unsigned p = 0; p < parameters; ++p) name += random.pick(kParameters);
    return name;
}

// --- Code --------------------------------------------------------------------------------------

// Registers by how often compiled code uses them: rax, rdi, rsi, rdx, rcx, rbx, r8 ... r15.
const std::vector<std::uint32_t> kRegisterWeights = {30, 22, 18, 14, 10, 12, 5, 3, 3, 3, 4, 5, 5, 4};
const unsigned kRegisterNumbers[] = {0, 7, 6, 2, 1, 3, 8, 9, 10, 11, 12, 13, 14, 15};

struct Fixup {
    std::size_t at;       // where the 32-bit displacement is, in the text
    std::size_t end;      // the end of its instruction, from which it counts
    enum Kind { Call, String, Import } kind;
    std::uint32_t index;  // the function, string or import it reaches
};

class CodeWriter {
public:
    CodeWriter(Random& random, std::uint32_t functions, std::uint32_t strings)
        : random_(random), functions_(functions), strings_(strings) {}

    Bytes text;
    std::vector<Fixup> fixups;
    std::vector<std::uint32_t> starts;  // of each function, in the text
    std::vector<std::uint32_t> sizes;

    void function(std::uint32_t self) {
        align(text, 16, 0xCC);
        starts.push_back(static_cast<std::uint32_t>(text.size()));
        self_ = self;
        bytes({0xF3, 0x0F, 0x1E, 0xFA});  // endbr64
        const unsigned saved = random_.below(6);
        const bool frame = random_.chance(40);
        if (frame) bytes({0x55, 0x48, 0x89, 0xE5});  // push rbp; mov rbp, rsp
        static const std::uint8_t pushes[][2] = {{0x41, 0x57}, {0x41, 0x56}, {0x41, 0x55}, {0x41, 0x54}, {0x53, 0}};
        for (unsigned k = 0; k < saved; ++k) {
            put8(text, pushes[k][0]);
            if (pushes[k][1] != 0) put8(text, pushes[k][1]);
        }
        const unsigned stack = 8 * random_.between(1, 40);
        if (random_.chance(70)) bytes({0x48, 0x83, 0xEC, static_cast<std::uint8_t>(stack & 0x78)});
        const unsigned statements = random_.chance(80) ? random_.between(3, 25) : random_.between(25, 120);
        for (unsigned s = 0; s < statements; ++s) statement(frame);
        if (random_.chance(70)) bytes({0x48, 0x83, 0xC4, static_cast<std::uint8_t>(stack & 0x78)});
        static const std::uint8_t pops[][2] = {{0x5B, 0}, {0x41, 0x5C}, {0x41, 0x5D}, {0x41, 0x5E}, {0x41, 0x5F}};
        for (unsigned k = 5 - saved; k < 5; ++k) {
            put8(text, pops[k][0]);
            if (pops[k][1] != 0) put8(text, pops[k][1]);
        }
        if (frame) put8(text, 0x5D);  // pop rbp
        put8(text, 0xC3);             // ret
        sizes.push_back(static_cast<std::uint32_t>(text.size()) - starts.back());
        // Padding to the next function: the long no-operation forms compilers use.
        while (text.size() % 16 != 0) {
            const std::size_t gap = 16 - text.size() % 16;
            if (gap >= 10) bytes({0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00});
            else if (gap >= 5) bytes({0x0F, 0x1F, 0x44, 0x00, 0x00});
            else if (gap >= 4) bytes({0x0F, 0x1F, 0x40, 0x00});
            else put8(text, 0x90);
        }
    }

private:
    void bytes(std::initializer_list<std::uint8_t> b) { text.insert(text.end(), b.begin(), b.end()); }
    unsigned reg() { return kRegisterNumbers[random_.weighted(kRegisterWeights)]; }
    // REX prefix for a 64-bit operation on reg (r) and rm (b).
    void rex_w(unsigned r, unsigned b) { put8(text, 0x48 | ((r >> 3) << 2) | (b >> 3)); }
    void rex_if_needed(unsigned r, unsigned b) {
        if (r >= 8 || b >= 8) put8(text, 0x40 | ((r >> 3) << 2) | (b >> 3));
    }
    void modrm(unsigned mod, unsigned r, unsigned m) { put8(text, (mod << 6) | ((r & 7) << 3) | (m & 7)); }
    void displacement32(Fixup::Kind kind, std::uint32_t index) {
        const std::size_t at = text.size();
        put32(text, 0);
        fixups.push_back({at, text.size(), kind, index});
    }

    // A local variable of the frame: [rbp - 8k] or [rsp + 8k].
    void local(unsigned r, bool frame) {
        const unsigned slot = random_.between(1, 12);
        if (frame) {
            modrm(1, r, 5);
            put8(text, (256 - 4 * slot) & 0xFF);
        } else {
            modrm(1, r, 4);
            put8(text, 0x24);
            put8(text, 8 * slot);
        }
    }

    std::uint32_t callee() {
        // A few functions are called from everywhere (allocation, checks, logging); most calls
        // go to the functions written near the caller.
        if (random_.chance(35)) return random_.below(40);
        const std::uint32_t spread = 64;
        const std::uint32_t low = self_ > spread ? self_ - spread : 0;
        const std::uint32_t pick = low + random_.below(2 * spread);
        return pick < functions_ ? pick : functions_ - 1;
    }

    void statement(bool frame) {
        switch (random_.weighted({22, 16, 14, 12, 10, 8, 6, 5, 4, 3})) {
            case 0: {  // load a local: mov r64, [local]
                const unsigned r = reg();
                rex_w(r, frame ? 5 : 4);
                put8(text, 0x8B);
                local(r, frame);
                break;
            }
            case 1: {  // store to a local: mov [local], r32
                const unsigned r = reg();
                rex_if_needed(r, 0);
                put8(text, 0x89);
                local(r, frame);
                break;
            }
            case 2: {  // set up arguments and call
                const unsigned arguments = random_.below(4);
                static const unsigned argument_registers[] = {7, 6, 2, 1};
                for (unsigned a = 0; a < arguments; ++a) {
                    const unsigned from = reg();
                    rex_w(from, argument_registers[a]);
                    put8(text, 0x89);
                    modrm(3, from, argument_registers[a]);
                }
                if (random_.chance(15)) {  // through the global offset table
                    bytes({0xFF, 0x15});
                    const std::uint32_t import = random_.below(sizeof kImports / sizeof kImports[0]);
                    displacement32(Fixup::Import, import);
                } else {
                    put8(text, 0xE8);
                    const std::uint32_t target = callee();
                    displacement32(Fixup::Call, target);
                }
                break;
            }
            case 3: {  // compare and branch: cmp r32, imm8 / test r, r; jcc rel8
                const unsigned r = reg();
                if (random_.chance(50)) {
                    rex_if_needed(0, r);
                    put8(text, 0x83);
                    modrm(3, 7, r);
                    put8(text, random_.chance(60) ? random_.below(16) : random_.below(256));
                } else {
                    rex_w(r, r);
                    put8(text, 0x85);
                    modrm(3, r, r);
                }
                static const std::uint8_t conditions[] = {0x74, 0x75, 0x7C, 0x7E, 0x7F, 0x7D, 0x72, 0x77};
                put8(text, random_.pick(conditions));
                put8(text, random_.between(2, 90));
                break;
            }
            case 4: {  // register to register: mov r64, r64
                const unsigned to = reg();
                const unsigned from = reg();
                rex_w(from, to);
                put8(text, 0x89);
                modrm(3, from, to);
                break;
            }
            case 5: {  // the address of a string: lea r64, [rip + disp32]
                const unsigned r = reg();
                rex_w(r, 0);
                put8(text, 0x8D);
                modrm(0, r, 5);
                const std::uint32_t s = random_.below(strings_);
                displacement32(Fixup::String, s);
                break;
            }
            case 6: {  // a small constant: mov r32, imm32
                const unsigned r = reg();
                rex_if_needed(0, r);
                put8(text, 0xB8 + (r & 7));
                const std::uint32_t v = random_.chance(80) ? random_.below(64) : static_cast<std::uint32_t>(random_.next());
                put32(text, v);
                break;
            }
            case 7: {  // arithmetic: add/sub r64, imm8; shl r64, imm8; xor r32, r32
                const unsigned r = reg();
                const std::uint32_t op = random_.below(3);
                if (op == 0) {
                    rex_w(0, r);
                    put8(text, 0x83);
                    modrm(3, random_.chance(50) ? 0 : 5, r);
                    put8(text, random_.between(1, 64));
                } else if (op == 1) {
                    rex_w(0, r);
                    put8(text, 0xC1);
                    modrm(3, 4, r);
                    put8(text, random_.between(1, 31));
                } else {
                    rex_if_needed(r, r);
                    put8(text, 0x31);
                    modrm(3, r, r);
                }
                break;
            }
            case 8: {  // a byte of a structure: movzx r32, byte [r64 + disp8]
                const unsigned r = reg();
                const unsigned base = reg();
                rex_if_needed(r, base);
                bytes({0x0F, 0xB6});
                modrm(1, r, base == 4 || base == 12 ? 3 : base);
                put8(text, random_.below(64));
                break;
            }
            default: {  // a long branch: jcc rel32 or jmp rel32
                if (random_.chance(50)) bytes({0x0F, 0x84});
                else put8(text, 0xE9);
                put32(text, random_.between(0x40, 0x2000));
                break;
            }
        }
    }

    Random& random_;
    std::uint32_t functions_;
    std::uint32_t strings_;
    std::uint32_t self_ = 0;
};

// --- Read-only data ----------------------------------------------------------------------------

std::vector<std::string> program_strings(Random& random, std::uint32_t count) {
    const EnglishText& en = english();
    static const char* const kFormats[] = {"%s: %s\n", "%s: cannot open '%s': %s\n", "%zu bytes", "%s.%03u",
                                           "volume %u of %u", "%s (%d)\n", "%-12s %10llu\n", "  %s\n"};
    std::vector<std::string> strings;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t kind = random.below(10);
        if (kind < 5) strings.push_back(en.phrase(random, 9));
        else if (kind < 7) strings.push_back(random.pick(kFormats));
        else if (kind < 9) strings.push_back(mangled_name(random));
        else strings.push_back(en.sentence(random));
    }
    return strings;
}

}  // namespace

Bytes program_image() {
    Random random(0x6B656C766F05ull);
    const std::uint32_t function_count = 12000;
    const std::uint32_t string_count = 6000;
    const std::uint32_t import_count = sizeof kImports / sizeof kImports[0];

    // Sections, in file order; offsets in the file equal addresses less kBase.
    Bytes headers(64 + 4 * 56, 0);

    Bytes interp;
    append(interp, "/lib64/ld-linux-x86-64.so.2");
    put8(interp, 0);

    // Dynamic symbols and their names: the imports.
    Bytes dynstr(1, 0), dynsym(24, 0);
    for (const char* name : kImports) {
        put32(dynsym, dynstr.size());
        put8(dynsym, 0x12);  // global function
        put8(dynsym, 0);
        put16(dynsym, 0);
        put64(dynsym, 0);
        put64(dynsym, 0);
        append(dynstr, name);
        put8(dynstr, 0);
    }

    CodeWriter code(random, function_count, string_count);
    for (std::uint32_t f = 0; f < function_count; ++f) code.function(f);

    const std::vector<std::string> strings = program_strings(random, string_count);
    Bytes rodata;
    std::vector<std::uint32_t> string_at;
    for (const auto& s : strings) {
        string_at.push_back(static_cast<std::uint32_t>(rodata.size()));
        append(rodata, s);
        put8(rodata, 0);
    }
    align(rodata, 16);
    // A CRC table and jump tables (offsets of case labels from the table), as code carries them.
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        put32(rodata, c);
    }
    for (std::uint32_t table = 0; table < 300; ++table) {
        const std::uint32_t cases = random.between(4, 40);
        std::uint32_t offset = 0xFFFF0000u + random.below(0x8000);
        for (std::uint32_t c = 0; c < cases; ++c) {
            put32(rodata, offset);
            offset += random.between(8, 120);
        }
    }

    // Layout: headers, .interp, .dynsym, .dynstr, .rela.dyn, .text, .rodata, .eh_frame, then
    // the writable .got and .data; the symbol table, its names and the section headers last.
    std::size_t at = headers.size();
    auto place = [&](const Bytes& b, std::size_t alignment) {
        at = (at + alignment - 1) / alignment * alignment;
        const std::size_t here = at;
        at += b.size();
        return here;
    };
    const std::size_t interp_at = place(interp, 1);
    const std::size_t dynsym_at = place(dynsym, 8);
    const std::size_t dynstr_at = place(dynstr, 1);
    // .rela.dyn: one relative relocation per pointer of .data, sized before .data is made.
    const std::uint32_t pointer_count = 16000;
    const std::size_t rela_size = 24 * static_cast<std::size_t>(pointer_count);
    at = (at + 7) / 8 * 8;
    const std::size_t rela_at = at;
    at += rela_size;
    const std::size_t text_at = place(code.text, 4096);
    const std::size_t rodata_at = place(rodata, 4096);

    // .eh_frame: a CIE, then one FDE per function (its start relative to the record, its size,
    // and the call-frame steps of its prologue).
    Bytes eh;
    const Bytes cie = {0x14, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 1, 0x78, 0x10, 1, 0x1B, 0x0C, 7, 8, 0x90, 1, 0, 0};
    eh.insert(eh.end(), cie.begin(), cie.end());
    const std::size_t eh_at = (at + 7) / 8 * 8;
    for (std::uint32_t f = 0; f < function_count; ++f) {
        const std::size_t record = eh.size();
        put32(eh, 0);  // length, patched below
        put32(eh, record + 4);
        const std::uint64_t pc = kBase + text_at + code.starts[f];
        put32(eh, static_cast<std::uint32_t>(pc - (kBase + eh_at + eh.size())));
        put32(eh, code.sizes[f]);
        put8(eh, 0);
        const std::uint32_t steps = random.between(1, 6);
        for (std::uint32_t s = 0; s < steps; ++s) {
            put8(eh, 0x40 | random.between(1, 20));  // advance_loc
            put8(eh, 0x0E);                          // def_cfa_offset
            put8(eh, 8 * (s + 2));
        }
        align(eh, 4, 0);
        patch32(eh, record, static_cast<std::uint32_t>(eh.size() - record - 4));
    }
    put32(eh, 0);
    at = eh_at + eh.size();

    // .got (the imports' slots) and .data: pointers to functions and strings, as vtables and
    // tables of callbacks hold them, with some counters and flags between them.
    at = (at + 4095) / 4096 * 4096;
    const std::size_t got_at = at;
    Bytes got(8 * static_cast<std::size_t>(import_count), 0);
    at += got.size();
    at = (at + 15) / 16 * 16;
    const std::size_t data_at = at;
    Bytes data, rela;
    for (std::uint32_t p = 0; p < pointer_count; ++p) {
        if (random.chance(10)) put64(data, random.below(4) == 0 ? random.next() : random.below(1000));
        std::uint64_t target;
        if (random.chance(70)) {
            const std::uint32_t f = random.below(function_count);
            target = kBase + text_at + code.starts[f];
        } else {
            const std::uint32_t s = random.below(string_count);
            target = kBase + rodata_at + string_at[s];
        }
        put64(rela, kBase + data_at + data.size());
        put64(rela, 8);  // R_X86_64_RELATIVE
        put64(rela, target);
        put64(data, target);
    }
    at += data.size();

    // The displacements of the code, now that everything has its address.
    for (const Fixup& x : code.fixups) {
        std::uint64_t target = 0;
        if (x.kind == Fixup::Call) target = text_at + code.starts[x.index];
        else if (x.kind == Fixup::String) target = rodata_at + string_at[x.index];
        else target = got_at + 8 * static_cast<std::uint64_t>(x.index);
        patch32(code.text, x.at, static_cast<std::uint32_t>(target - (text_at + x.end)));
    }

    // .symtab and .strtab: every function by its mangled name.
    Bytes strtab(1, 0), symtab(24, 0);
    for (std::uint32_t f = 0; f < function_count; ++f) {
        put32(symtab, strtab.size());
        put8(symtab, random.chance(80) ? 0x12 : 0x02);  // global or local function
        put8(symtab, 0);
        put16(symtab, 6);  // .text
        put64(symtab, kBase + text_at + code.starts[f]);
        put64(symtab, code.sizes[f]);
        append(strtab, f == 0 ? std::string("main") : mangled_name(random));
        put8(strtab, 0);
    }
    const std::size_t symtab_at = place(symtab, 8);
    const std::size_t strtab_at = place(strtab, 1);
    Bytes shstrtab(1, 0);
    const char* const section_names[] = {".interp", ".dynsym", ".dynstr", ".rela.dyn", ".text", ".rodata",
                                         ".eh_frame", ".got", ".data", ".symtab", ".strtab", ".shstrtab"};
    std::vector<std::uint32_t> name_at;
    for (const char* n : section_names) {
        name_at.push_back(static_cast<std::uint32_t>(shstrtab.size()));
        append(shstrtab, n);
        put8(shstrtab, 0);
    }
    const std::size_t shstrtab_at = place(shstrtab, 1);
    at = (at + 7) / 8 * 8;
    const std::size_t sections_at = at;

    struct Section {
        std::uint32_t type;
        std::uint64_t flags;
        std::size_t offset;
        std::size_t size;
        std::uint32_t link;
        std::uint64_t alignment;
        std::uint64_t entry_size;
    };
    const Section sections[] = {
        {1, 2, interp_at, interp.size(), 0, 1, 0},          {11, 2, dynsym_at, dynsym.size(), 3, 8, 24},
        {3, 2, dynstr_at, dynstr.size(), 0, 1, 0},          {4, 2, rela_at, rela.size(), 2, 8, 24},
        {1, 6, text_at, code.text.size(), 0, 16, 0},        {1, 2, rodata_at, rodata.size(), 0, 16, 0},
        {1, 2, eh_at, eh.size(), 0, 8, 0},                  {1, 3, got_at, got.size(), 0, 8, 8},
        {1, 3, data_at, data.size(), 0, 16, 0},             {2, 0, symtab_at, symtab.size(), 11, 8, 24},
        {3, 0, strtab_at, strtab.size(), 0, 1, 0},          {3, 0, shstrtab_at, shstrtab.size(), 0, 1, 0},
    };
    Bytes section_headers(64, 0);
    for (std::size_t s = 0; s < sizeof sections / sizeof sections[0]; ++s) {
        const Section& x = sections[s];
        const bool loaded = (x.flags & 2) != 0;
        put32(section_headers, name_at[s]);
        put32(section_headers, x.type);
        put64(section_headers, x.flags);
        put64(section_headers, loaded ? kBase + x.offset : 0);
        put64(section_headers, x.offset);
        put64(section_headers, x.size);
        put32(section_headers, x.link);
        put32(section_headers, 0);
        put64(section_headers, x.alignment);
        put64(section_headers, x.entry_size);
    }
    const std::uint16_t section_count = static_cast<std::uint16_t>(sizeof sections / sizeof sections[0] + 1);

    // The ELF header and the program headers: the program headers, the read-only and code
    // segment, the writable segment, the interpreter.
    Bytes h;
    const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    h.insert(h.end(), ident, ident + 16);
    put16(h, 2);     // executable
    put16(h, 0x3E);  // x86-64
    put32(h, 1);
    put64(h, kBase + text_at + code.starts[0]);
    put64(h, 64);
    put64(h, sections_at);
    put32(h, 0);
    put16(h, 64);
    put16(h, 56);
    put16(h, 4);
    put16(h, 64);
    put16(h, section_count);
    put16(h, section_count - 1);
    auto segment = [&](std::uint32_t type, std::uint32_t flags, std::uint64_t offset, std::uint64_t size,
                       std::uint64_t alignment) {
        put32(h, type);
        put32(h, flags);
        put64(h, offset);
        put64(h, kBase + offset);
        put64(h, kBase + offset);
        put64(h, size);
        put64(h, size);
        put64(h, alignment);
    };
    segment(6, 4, 64, 4 * 56, 8);
    segment(1, 5, 0, eh_at + eh.size(), 4096);
    segment(1, 6, got_at, data_at + data.size() - got_at, 4096);
    segment(3, 4, interp_at, interp.size(), 1);
    std::copy(h.begin(), h.end(), headers.begin());

    Bytes out(sections_at + section_headers.size(), 0);
    auto put_at = [&](const Bytes& b, std::size_t offset) { std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(offset)); };
    put_at(headers, 0);
    put_at(interp, interp_at);
    put_at(dynsym, dynsym_at);
    put_at(dynstr, dynstr_at);
    put_at(rela, rela_at);
    put_at(code.text, text_at);
    put_at(rodata, rodata_at);
    put_at(eh, eh_at);
    put_at(got, got_at);
    put_at(data, data_at);
    put_at(symtab, symtab_at);
    put_at(strtab, strtab_at);
    put_at(shstrtab, shstrtab_at);
    put_at(section_headers, sections_at);
    return out;
}

}  // namespace kelvo::corpus
