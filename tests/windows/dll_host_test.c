/* A Windows host's view of kelvo.dll: load it with LoadLibrary, find every export by name and by
 * ordinal, and pack and unpack real files through the exports.
 *
 * Usage: windows_host_test [--floppy] [KELVO.DLL]
 *
 * The program works in the current directory, which it takes as scratch space: every case
 * removes the files it names before it starts.  --floppy says that drive A: is mapped to a
 * writable directory (the Wine prefix of the tests maps one), so that the disk prompt of a
 * floppy archive can be tested; without it those cases are reported as skipped.
 *
 * Each case is counted once; the closing line is "N passed, M failed".  The functions are called
 * through pointer types written here as a host writes them (WINAPI, 32-bit arguments), not
 * through the library's header, so that a mismatch of the calling convention shows; on 32-bit
 * Windows the stack is also measured around each call.
 *
 * The prompt for a missing volume is answered two ways: through the host prompt hook
 * (kelvo_set_prompt_handler), which records what it was asked and can put the volume back; and
 * once through the real message box, which a watcher thread finds by its caption, reads, and
 * answers with Cancel.
 */
#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelvo/kelvo.h"

/* ---- the exports, as a host declares them ---------------------------------------------------- */

typedef int16_t(WINAPI *spakuj_fn)(const char *source, const char *archive, int32_t volume_size,
                                   const char *password);
typedef int16_t(WINAPI *rozpakuj_fn)(const char *archive, const char *target, const char *password,
                                     const char *caption, HWND owner);
typedef int16_t(WINAPI *komunikat_fn)(int16_t code, char *buffer);
typedef int16_t(WINAPI *wep_fn)(int16_t exit_type);
/* The prompt handler carries no WINAPI, unlike the four calls above, so on 32-bit Windows the
   library, as its caller, takes the arguments off the stack. A handler declared WINAPI here would
   remove them a second time. */
typedef int (*prompt_fn)(void *user_data, void *owner, const char *text, const char *caption, unsigned style);
typedef void (*set_prompt_handler_fn)(prompt_fn handler, void *user_data);

/* The handle and the five pointers below belong together: load sets them all, and between
   FreeLibrary and the next load in test_reload the pointers lead nowhere and must not be called. */
static HMODULE g_library;
static spakuj_fn g_spakuj;
static rozpakuj_fn g_rozpakuj;
static komunikat_fn g_komunikat;
static wep_fn g_wep;
static set_prompt_handler_fn g_set_prompt_handler;

/* ---- counting ----------------------------------------------------------------------------------- */

static int g_passed, g_failed, g_skipped;
/* Name of the running case, printed by check, case_end and case_skip. vsnprintf cuts a longer name
   at 159 characters rather than overrunning the array. */
static char g_case[160];
static int g_case_failed;

/* Opens a case and clears the failure flag. Cases do not nest: a second case_begin before case_end
   overwrites the name and forgets the failures noted so far, so each case closes with case_end or
   case_skip first. */
static void case_begin(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_case, sizeof g_case, format, args);
    va_end(args);
    g_case_failed = 0;
}

/* Adds one to either count, however many checks failed in between: three failed checks print three
   detail lines but raise g_failed by one. */
static void case_end(void) {
    if (g_case_failed) {
        ++g_failed;
        printf("FAILED: %s\n", g_case);
    } else {
        ++g_passed;
        printf("ok: %s\n", g_case);
    }
}

/* Takes the place of case_end for a case that cannot run here. Neither the passed nor the failed
   count moves, so a skipped case does not change the exit code. */
static void case_skip(const char *why) {
    ++g_skipped;
    printf("skipped: %s (%s)\n", g_case, why);
}

/* Notes a failure and returns, so the case goes on to its remaining checks and its clean-up. Code
   after a check must therefore cope with the condition having been false. The message arguments
   are evaluated by the caller even when the condition holds. */
static void check(int ok, const char *what, ...) {
    if (ok) return;
    va_list args;
    va_start(args, what);
    printf("  %s: ", g_case);
    vprintf(what, args);
    printf("\n");
    va_end(args);
    g_case_failed = 1;
}

/* ---- files -------------------------------------------------------------------------------------- */

typedef struct {
    unsigned char *bytes;
    size_t size;
    int exists;
} file_data;

static void write_file(const char *path, const void *bytes, size_t size) {
    FILE *f = fopen(path, "wb");
    if (f == NULL) {
        check(0, "cannot write %s", path);
        return;
    }
    if (size > 0 && fwrite(bytes, 1, size, f) != size) check(0, "short write of %s", path);
    fclose(f);
}

/* Reads a whole file into a buffer that the caller frees. A missing file gives exists 0 and a null
   pointer, an empty one exists 1 and size 0, which is how the tests tell the two apart. The bytes
   carry no terminator. */
static file_data read_file(const char *path) {
    file_data d = {NULL, 0, 0};
    FILE *f = fopen(path, "rb");
    if (f == NULL) return d;
    d.exists = 1;
    size_t capacity = 0;
    for (;;) {
        /* The buffer grows before the read, so fread is never asked for zero bytes; it would
           answer 0, and the loop would take that for the end of the file. The capacity doubles
           from 65536, so 300000 bytes are read with a capacity of 524288. */
        if (d.size == capacity) {
            capacity = capacity ? capacity * 2 : 65536;
            d.bytes = realloc(d.bytes, capacity);
        }
        size_t n = fread(d.bytes + d.size, 1, capacity - d.size, f);
        if (n == 0) break;
        d.size += n;
    }
    fclose(f);
    return d;
}

/* True for a directory as well as for a file, which also makes a directory count as a volume in
   count_volumes. */
static int file_exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

/* Removes a file or an empty directory and leaves a missing path alone. The directory branch is
   needed because one failure case puts a directory where volume 1 would go. Results are not
   reported. */
static void remove_path(const char *path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryA(path);
    else DeleteFileA(path);
}

/* The name of volume n of an archive whose volume 0 is `archive` (which has an extension). */
static void volume_name(char *out, size_t size, const char *archive, int n) {
    if (n == 0) {
        snprintf(out, size, "%s", archive);
        return;
    }
    /* The number replaces whatever follows the last dot, so "packed.kar" with n = 3 gives
       "packed.003". Without a dot the number is appended to the whole name. */
    const char *dot = strrchr(archive, '.');
    int base = dot ? (int)(dot - archive) : (int)strlen(archive);
    snprintf(out, size, "%.*s.%03d", base, archive, n);
}

/* Tries all the names from volume 0 to 999 instead of stopping at the first gap, because the
   missing-volume cases leave gaps. A volume left over from an earlier, longer archive would
   otherwise be counted with the new one. */
static void remove_archive(const char *archive) {
    char name[MAX_PATH];
    for (int n = 0; n < 1000; ++n) {
        volume_name(name, sizeof name, archive, n);
        remove_path(name);
    }
}

/* Counts from volume 0 up to the first missing name: 0 when there is no volume 0, and volumes
   behind a gap are not seen. The count is exact only if remove_archive ran before packing. */
static int count_volumes(const char *archive) {
    char name[MAX_PATH];
    int n = 0;
    for (;;) {
        volume_name(name, sizeof name, archive, n);
        if (!file_exists(name)) return n;
        ++n;
    }
}

/* True when the file exists and nobody holds it open: an exclusive open succeeds. */
static int file_is_closed(const char *path) {
    /* Share mode 0 makes the open fail while any other handle to the file exists, including one in
       this same process. That is how a handle the library forgot to close comes to light. A
       missing file also gives 0, so check_closed asks for existence first. */
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(h);
    return 1;
}

/* Checks that a file the operation used is there and closed. */
static void check_closed(const char *path, const char *what) {
    if (!file_exists(path)) check(0, "%s (%s) does not exist", what, path);
    else check(file_is_closed(path), "%s (%s) is still open", what, path);
}

/* ---- plain data ----------------------------------------------------------------------------------- */

typedef enum { DATA_ZEROS, DATA_TEXT, DATA_RANDOM, DATA_MIXED } data_kind;

/* A linear congruential generator modulo 2^32. The low eight bits, which repeat after short
   periods, are dropped, leaving a 24-bit value: state 1000 becomes 4003629569 and the result is
   15639178. The state belongs to the caller, so a seed gives the same sequence on each run. */
static uint32_t next_random(uint32_t *state) {
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

/* Builds size bytes that depend on nothing but kind, size and seed, so a failing case can be
   repeated exactly. The caller frees the buffer. Size 0 still allocates one byte, because
   malloc(0) may return a null pointer. */
static unsigned char *make_data(data_kind kind, size_t size, uint32_t seed) {
    static const char *const words[] = {"pakowanie ", "archiwum ", "wolumin ", "dysk ", "plik ",
                                        "dane ", "okno ", "\r\n", "kompresja ", "bajt "};
    unsigned char *out = malloc(size ? size : 1);
    uint32_t state = seed;
    size_t i = 0;
    while (i < size) {
        switch (kind) {
            case DATA_ZEROS:
                out[i++] = 0;
                break;
            case DATA_TEXT: {
                /* Words are laid end to end and the last one is cut at the requested size. Seed
                   1001, used for the one-byte round trip, picks word 8, so that file holds the
                   single letter "k". */
                const char *w = words[next_random(&state) % 10];
                while (*w && i < size) out[i++] = (unsigned char)*w++;
                break;
            }
            case DATA_RANDOM:
                out[i++] = (unsigned char)next_random(&state);
                break;
            case DATA_MIXED: {
                /* runs of one byte, copies of earlier stretches and noise, in turn */
                uint32_t r = next_random(&state);
                /* One value of r decides the whole stretch: its length from 1 to 300, its sort
                   through r % 3, and either the repeated byte or the copy distance. With r =
                   15639178 the stretch is 179 bytes long and of the copying sort. */
                size_t n = 1 + r % 300;
                for (size_t k = 0; k < n && i < size; ++k) {
                    /* r has 24 bits, so r >> 16 fits one byte. A copy reaches back between 1 and
                       5000 bytes, which the test i > 5000 keeps inside the buffer; before that
                       point a copying stretch falls through to noise. For r = 15639178 the
                       distance is 2449 throughout the stretch. */
                    if (r % 3 == 0) out[i] = (unsigned char)(r >> 16);
                    else if (r % 3 == 1 && i > 5000) out[i] = out[i - 1 - (r >> 4) % 5000];
                    else out[i] = (unsigned char)next_random(&state);
                    ++i;
                }
                break;
            }
        }
    }
    return out;
}

/* Indexed by the enum value, so the names must stay in the order of data_kind. */
static const char *kind_name(data_kind kind) {
    static const char *const names[] = {"zeros", "text", "random", "mixed"};
    return names[kind];
}

/* ---- calls with the stack measured ---------------------------------------------------------------- */

#if defined(__i386__)
/* Calls `fn` with five 32-bit arguments pushed from last to first, and returns how many bytes of
 * them were still on the stack afterwards.  A WINAPI function removes its own arguments, so the
 * result is 20 less the function's argument bytes; a function that removes nothing leaves 20. */
static unsigned stack_left_after_call(FARPROC fn, const uint32_t args[5]) {
    unsigned left;
    /* ESI holds the stack pointer from before the pushes, and the called function has to preserve
       it. After the call, ESI minus ESP is what is left: SPAKUJ takes 16 of the 20 bytes, which
       gives 4. ESP is then restored from ESI, so the test survives a function of either
       convention. */
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl 16(%%ebx)\n\t"
        "pushl 12(%%ebx)\n\t"
        "pushl 8(%%ebx)\n\t"
        "pushl 4(%%ebx)\n\t"
        "pushl (%%ebx)\n\t"
        "call *%%edi\n\t"
        "movl %%esi, %%ecx\n\t"
        "subl %%esp, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=c"(left)
        : "b"(args), "D"(fn)
        : "eax", "edx", "esi", "memory", "cc");
    return left;
}
#endif

/* ---- exports -------------------------------------------------------------------------------------- */

typedef struct {
    const char *name;
    WORD ordinal; /* 0: exported by name only */
    /* Counted as on a 32-bit stack, where an int16_t also takes four bytes: KOMUNIKAT with its
       code and its buffer comes to 8. */
    unsigned argument_bytes;
    int removes_arguments; /* WINAPI; the prompt hook is an ordinal C function */
} export_case;

/* The order of the rows is relied on elsewhere: resolve_exports assigns the pointers by index 0 to
   4, and test_calling_convention chooses its arguments by the same index. A new row needs a place
   in both, and it also raises the number of exports that the directory check expects. */
static const export_case kExports[] = {
    {"SPAKUJ", 1, 16, 1},
    {"ROZPAKUJ", 2, 20, 1},
    {"KOMUNIKAT", 3, 8, 1},
    {"WEP", 4, 4, 1},
    {"kelvo_set_prompt_handler", 0, 8, 0},
};
enum { EXPORT_COUNT = sizeof kExports / sizeof kExports[0] };

static FARPROC g_by_name[EXPORT_COUNT];

/* Looks up all the names first and then fills the typed pointers. Returns 0 if one is missing; its
   entry in g_by_name stays null. */
static int resolve_exports(void) {
    for (int i = 0; i < EXPORT_COUNT; ++i) g_by_name[i] = GetProcAddress(g_library, kExports[i].name);
    /* GetProcAddress returns one general pointer type. Storing it in p and reading it back through
       another member gives the same address under the wanted type without a cast between unlike
       function types. */
    union {
        FARPROC p;
        spakuj_fn spakuj;
        rozpakuj_fn rozpakuj;
        komunikat_fn komunikat;
        wep_fn wep;
        set_prompt_handler_fn set_prompt_handler;
    } u;
    u.p = g_by_name[0];
    g_spakuj = u.spakuj;
    u.p = g_by_name[1];
    g_rozpakuj = u.rozpakuj;
    u.p = g_by_name[2];
    g_komunikat = u.komunikat;
    u.p = g_by_name[3];
    g_wep = u.wep;
    u.p = g_by_name[4];
    g_set_prompt_handler = u.set_prompt_handler;
    return g_spakuj && g_rozpakuj && g_komunikat && g_wep && g_set_prompt_handler;
}

static void test_exports(void) {
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        const export_case *e = &kExports[i];
        case_begin("export %s", e->name);
        check(g_by_name[i] != NULL, "not found by name");
        if (e->ordinal != 0) {
            /* GetProcAddress takes a name pointer whose high word is zero as an ordinal, and
               MAKEINTRESOURCEA makes such a pointer from the number. */
            FARPROC by_ordinal = GetProcAddress(g_library, MAKEINTRESOURCEA(e->ordinal));
            check(by_ordinal != NULL, "ordinal %u not found", e->ordinal);
            check(by_ordinal == g_by_name[i], "ordinal %u is another function", e->ordinal);
        }
        case_end();
    }

    /* Nothing else is exported, and the hook's ordinal is none of the four. */
    case_begin("export directory: module kelvo, exactly the five names");
    /* A module handle is the address at which the image is mapped, so the relative addresses in
       its headers can be added to it directly. */
    const unsigned char *base = (const unsigned char *)g_library;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
    const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY *dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const IMAGE_EXPORT_DIRECTORY *exports = (const IMAGE_EXPORT_DIRECTORY *)(base + dir->VirtualAddress);
    const char *module = (const char *)(base + exports->Name);
    check(_stricmp(module, "kelvo.dll") == 0, "module name %s", module);
    check(exports->Base == 1, "ordinal base %lu", (unsigned long)exports->Base);
    check(exports->NumberOfNames == EXPORT_COUNT, "%lu names", (unsigned long)exports->NumberOfNames);
    /* This field counts the slots of the address table from the ordinal base on, gaps included.
       Five slots from base 1 are the ordinals 1 to 5 with no hole, which leaves 5 for the hook. */
    check(exports->NumberOfFunctions == EXPORT_COUNT, "%lu functions", (unsigned long)exports->NumberOfFunctions);
    const DWORD *names = (const DWORD *)(base + exports->AddressOfNames);
    const WORD *ordinals = (const WORD *)(base + exports->AddressOfNameOrdinals);
    /* The limit of 16 keeps the output short if the number of names is far off; the count itself
       has been checked above. */
    for (DWORD k = 0; k < exports->NumberOfNames && k < 16; ++k) {
        const char *name = (const char *)(base + names[k]);
        /* The table of name ordinals holds indexes that start at zero, so the base has to be
           added: index 0 with base 1 is ordinal 1. */
        unsigned ordinal = ordinals[k] + (unsigned)exports->Base;
        int known = 0;
        for (int i = 0; i < EXPORT_COUNT; ++i) {
            if (strcmp(name, kExports[i].name) != 0) continue;
            known = 1;
            if (kExports[i].ordinal != 0) check(ordinal == kExports[i].ordinal, "%s has ordinal %u", name, ordinal);
            else check(ordinal > 4, "%s takes ordinal %u of the four", name, ordinal);
        }
        check(known, "unexpected export %s", name);
    }
    check(GetProcAddress(g_library, "LibMain") == NULL, "LibMain is exported");
    check(GetProcAddress(g_library, "DllMain") == NULL, "DllMain is exported");
    /* A 32-bit WINAPI function may be exported as an underscore, its name and its argument bytes.
       A host that looks for plain SPAKUJ would not find that form. */
    check(GetProcAddress(g_library, "_SPAKUJ@16") == NULL, "a decorated name is exported");
    case_end();
}

static void test_calling_convention(void) {
#if defined(__i386__)
    char buffer[64];
    const char *missing = "no-such-source.dat";
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        const export_case *e = &kExports[i];
        if (e->removes_arguments) case_begin("%s removes its %u argument bytes (WINAPI)", e->name, e->argument_bytes);
        else case_begin("%s leaves its arguments to the caller (C)", e->name);
        /* Five values are pushed whichever function is called, and args[0] ends up on top as the
           first argument. A function with fewer parameters reads the first ones and never looks at
           the rest, so they can stay zero. */
        uint32_t args[5] = {0, 0, 0, 0, 0};
        switch (i) {
            case 0: /* a source that does not exist: the call ends at once with -1 */
                args[0] = (uint32_t)(uintptr_t)missing;
                args[1] = (uint32_t)(uintptr_t) "no-such-archive.kar";
                args[2] = (uint32_t)-1;
                break;
            case 1: /* an archive that does not exist: -1 */
                args[0] = (uint32_t)(uintptr_t) "no-such-archive.kar";
                args[1] = (uint32_t)(uintptr_t) "no-such-target.dat";
                break;
            case 2:
                args[0] = (uint32_t)-3;
                args[1] = (uint32_t)(uintptr_t)buffer;
                break;
            default:
                break;
        }
        unsigned left = stack_left_after_call(g_by_name[i], args); /* the hook gets (NULL, NULL) */
        /* Gives 4 for SPAKUJ, 0 for ROZPAKUJ, 12 for KOMUNIKAT, 16 for WEP and 20 for the hook. */
        unsigned expected = e->removes_arguments ? 20 - e->argument_bytes : 20;
        check(left == expected, "%u of 20 pushed bytes left on the stack, expected %u", left, expected);
        case_end();
    }
    remove_path("no-such-archive.kar");
    remove_path("no-such-target.dat");
#else
    case_begin("calling convention");
    case_skip("one convention on this architecture");
#endif
}

/* ---- KOMUNIKAT and WEP ---------------------------------------------------------------------------- */

typedef struct {
    int16_t code;
    const char *bytes; /* Windows-1250 */
    int16_t length;
} message_case;

/* Some literals are split because a hexadecimal escape takes in as many hex digits as follow:
   "\xB9" joined to "dku." would swallow the d. The codes include both ends of int16_t; 0 and the
   positive ones share one text, and those below -13 share another. */
static const message_case kMessages[] = {
    {3, "Wszystko w porz\xB9" "dku.", 20},
    {0, "Wszystko w porz\xB9" "dku.", 20},
    {32767, "Wszystko w porz\xB9" "dku.", 20},
    {-1, "K\xB3opoty z otwarciem pliku \x9F" "r\xF3" "d\xB3owego", 36},
    {-2, "K\xB3opoty ze stworzeniem pliku docelowego", 39},
    {-3, "B\xB3\xB9" "d odczytu", 12},
    {-4, "B\xB3\xB9" "d zapisu", 11},
    {-5, "B\xB3\xB9" "d CRC", 8},
    {-6, "Plik uszkodzony", 15},
    {-7, "Z\xB3" "a suma kontrolna nag\xB3\xF3wka", 27},
    {-8, "Nieznany format pliku", 21},
    {-9, "Brak pami\xEA" "ci", 12},
    {-10, "K\xB3opoty z zamkni\xEA" "ciem pliku", 27},
    {-11, "Plik za kr\xF3tki", 14},
    {-12, "Niepoprawne has\xB3o", 17},
    {-13, "U\xBFytkownik przerwa\xB3 rozpakowywanie", 34},
    {-14, "Inny b\xB3\xB9" "d", 9},
    {-15, "Inny b\xB3\xB9" "d", 9},
    {-32768, "Inny b\xB3\xB9" "d", 9},
};

static void test_messages(void) {
    for (size_t i = 0; i < sizeof kMessages / sizeof kMessages[0]; ++i) {
        const message_case *m = &kMessages[i];
        case_begin("KOMUNIKAT(%d)", m->code);
        char buffer[48];
        /* The filler shows how far the function wrote. The longest text takes 39 bytes and its
           terminator, so even then eight bytes of the 48 must still hold 0x5A. */
        memset(buffer, 0x5A, sizeof buffer);
        int16_t n = g_komunikat(m->code, buffer);
        check(n == m->length, "returned %d, expected %d", n, m->length);
        /* Compares the result with the text in the table too, so a wrong length typed into a row
           does not pass unnoticed. */
        check(n == (int16_t)strlen(m->bytes), "length is not the byte count of the text");
        /* The extra byte takes the terminating zero into the comparison. */
        check(memcmp(buffer, m->bytes, (size_t)m->length + 1) == 0, "bytes differ");
        int untouched = 1;
        for (size_t k = (size_t)m->length + 1; k < sizeof buffer; ++k) untouched &= buffer[k] == 0x5A;
        check(untouched, "wrote beyond the terminator");
        case_end();
    }
}

/* Run once before any archive is touched and once after all the operations, with the moment named
   in the case title, since the answer must not depend on what happened in between. */
static void test_wep(const char *when) {
    static const int16_t kExitTypes[] = {0, 1, -1};
    for (size_t i = 0; i < sizeof kExitTypes / sizeof kExitTypes[0]; ++i) {
        case_begin("WEP(%d) returns 1 %s", kExitTypes[i], when);
        check(g_wep(kExitTypes[i]) == 1, "did not return 1");
        case_end();
    }
}

/* ---- packing and unpacking ------------------------------------------------------------------------ */

/* Checks the volume files of an archive packed with `volume_size` and reported as `count` volumes:
 * they are exactly `count` files, each full but the last, none larger than a volume, all closed. */
static void check_volumes(const char *archive, int32_t volume_size, int count) {
    check(count_volumes(archive) == count, "%d volume files on disk, %d reported", count_volumes(archive), count);
    for (int n = 0; n < count; ++n) {
        char name[MAX_PATH];
        volume_name(name, sizeof name, archive, n);
        file_data v = read_file(name);
        check(v.exists, "%s missing", name);
        /* A volume size of -1 asks for one volume without a limit, so there is no size to compare
           with. For 5000 and three volumes, volumes 0 and 1 must hold exactly 5000 bytes and
           volume 2 at most 5000. */
        if (volume_size > 40) {
            if (n + 1 < count) check(v.size == (size_t)volume_size, "%s holds %u bytes", name, (unsigned)v.size);
            else check(v.size <= (size_t)volume_size, "last volume %s holds %u bytes", name, (unsigned)v.size);
        }
        if (n == 0) check(v.size >= 40, "volume 0 has no room for the header");
        check(file_is_closed(name), "%s is still open", name);
        free(v.bytes);
    }
}

/* A missing file is never the same, not even as empty data. For size 0 the comparison of bytes is
   left out, since existence and length already settle it. */
static int same_file(const char *path, const unsigned char *bytes, size_t size) {
    file_data d = read_file(path);
    int same = d.exists && d.size == size && (size == 0 || memcmp(d.bytes, bytes, size) == 0);
    free(d.bytes);
    return same;
}

typedef struct {
    data_kind kind;
    size_t size;
    int32_t volume_size; /* 0: split into `parts` volumes, sized from the packed size */
    int parts;           /* at least this many volume files */
} round_trip_case;

/* The position in the table is part of the seed, so moving a row changes its data. The parts
   column is a lower bound; the exact number of volumes is taken from what SPAKUJ returns and then
   compared with the disk. */
static const round_trip_case kRoundTrips[] = {
    {DATA_ZEROS, 0, -1, 1},
    {DATA_TEXT, 1, -1, 1},
    {DATA_RANDOM, 4095, -1, 1},
    {DATA_TEXT, 4097, 0, 3},
    {DATA_ZEROS, 100000, 100, 2},
    {DATA_TEXT, 70000, 0, 5},
    {DATA_RANDOM, 100000, 10000, 10},
    {DATA_MIXED, 300000, 0, 4},
    {DATA_MIXED, 1000000, -1, 1},
};

/* The size of the single-volume archive of `source`: what a split into volumes divides. */
static size_t packed_size(const char *source) {
    /* Packs under a name of its own, so that measuring leaves the archive under test alone, and
       removes the result again. Any return value but 1 gives size 0, which volume_size_for reports
       as a failed check. */
    remove_archive("measure.kar");
    if (g_spakuj(source, "measure.kar", -1, NULL) != 1) return 0;
    file_data d = read_file("measure.kar");
    free(d.bytes);
    remove_archive("measure.kar");
    return d.size;
}

/* A volume size that splits the archive of `source` into at least `parts` volumes. */
static int32_t volume_size_for(const char *source, int parts) {
    size_t size = packed_size(source);
    check(size > 40, "cannot measure the packed size");
    /* The division rounds down, so that many volumes never hold more than the archive: 1003 bytes
       in 5 parts gives volumes of 200, hence five full ones and a sixth of 3 bytes. The lower
       limit of 41 keeps a volume larger than the 40-byte header. */
    size_t volume = size / (size_t)parts;
    return (int32_t)(volume > 41 ? volume : 41);
}

static void test_round_trips(void) {
    for (size_t i = 0; i < sizeof kRoundTrips / sizeof kRoundTrips[0]; ++i) {
        const round_trip_case *c = &kRoundTrips[i];
        if (c->volume_size == 0)
            case_begin("round trip: %u bytes of %s in %d volumes or more", (unsigned)c->size, kind_name(c->kind), c->parts);
        else
            case_begin("round trip: %u bytes of %s, volumes of %ld", (unsigned)c->size, kind_name(c->kind),
                       (long)c->volume_size);
        unsigned char *data = make_data(c->kind, c->size, 1000 + (uint32_t)i);
        write_file("source.dat", data, c->size);
        int32_t volume_size = c->volume_size != 0 ? c->volume_size : volume_size_for("source.dat", c->parts);
        /* Both outputs go before each case. An old target could otherwise pass for a fresh one,
           and old volumes would upset the count. */
        remove_archive("packed.kar");
        remove_path("target.dat");
        int16_t packed = g_spakuj("source.dat", "packed.kar", volume_size, NULL);
        /* Error codes are negative, so this one comparison catches both a failure and too few
           volumes. */
        check(packed >= c->parts, "SPAKUJ returned %d", packed);
        if (packed > 0) check_volumes("packed.kar", volume_size, packed);
        check_closed("source.dat", "the source");
        int16_t unpacked = g_rozpakuj("packed.kar", "target.dat", NULL, NULL, NULL);
        /* Both calls report the number of volumes, so a successful unpack has to repeat the number
           that packing gave. */
        check(unpacked == packed, "ROZPAKUJ returned %d after SPAKUJ's %d", unpacked, packed);
        check(same_file("target.dat", data, c->size), "the unpacked file differs");
        check_closed("target.dat", "the target");
        check_closed("packed.kar", "volume 0");
        free(data);
        case_end();
    }
}

typedef struct {
    const char *label;
    const char *pack_password;
    const char *unpack_password;
    int16_t expected; /* 0: the unpack succeeds */
} password_case;

/* Success is written as 0 because the number of volumes is not known in advance. Where no password
   was stored, whatever is given on unpacking is accepted; where one was stored, a missing or empty
   one counts as wrong. */
static const password_case kPasswords[] = {
    {"no password, none given", NULL, NULL, 0},
    {"no password, one given", NULL, "cokolwiek", 0},
    {"empty password stores none", "", "", 0},
    {"the right password", "tajne", "tajne", 0},
    {"a Polish password (Windows-1250)", "has\xB3o \xBF\xF3\xB3w", "has\xB3o \xBF\xF3\xB3w", 0},
    {"15 characters", "abcdefghijklmno", "abcdefghijklmno", 0},
    {"a longer one counts for its first 15", "abcdefghijklmno", "abcdefghijklmnoXYZ", 0},
    {"none given", "tajne", NULL, KELVO_WRONG_PASSWORD},
    {"empty given", "tajne", "", KELVO_WRONG_PASSWORD},
    {"letter case differs", "tajne", "Tajne", KELVO_WRONG_PASSWORD},
    {"a prefix", "tajne", "tajn", KELVO_WRONG_PASSWORD},
    {"a character added", "tajne", "tajne1", KELVO_WRONG_PASSWORD},
    {"Polish letter replaced by its base", "has\xB3o", "haslo", KELVO_WRONG_PASSWORD},
};

static void test_passwords(void) {
    static const char kKeep[] = "an existing file that a refused unpack must leave alone";
    /* Noise does not shrink, so that 20000 bytes take several volumes of 5000. */
    unsigned char *data = make_data(DATA_RANDOM, 20000, 77);
    write_file("source.dat", data, 20000);
    for (size_t i = 0; i < sizeof kPasswords / sizeof kPasswords[0]; ++i) {
        const password_case *c = &kPasswords[i];
        case_begin("password: %s", c->label);
        remove_archive("secret.kar");
        /* The target exists beforehand in each case. A refused password must leave these bytes
           alone, which requires the library to decide before it opens the target for writing; an
           accepted one must replace them completely. */
        write_file("target.dat", kKeep, sizeof kKeep);
        int16_t packed = g_spakuj("source.dat", "secret.kar", 5000, c->pack_password);
        check(packed >= 2, "SPAKUJ returned %d", packed);
        int16_t unpacked = g_rozpakuj("secret.kar", "target.dat", c->unpack_password, NULL, NULL);
        if (c->expected == 0) {
            check(unpacked == packed, "ROZPAKUJ returned %d", unpacked);
            check(same_file("target.dat", data, 20000), "the unpacked file differs");
        } else {
            check(unpacked == c->expected, "ROZPAKUJ returned %d, expected %d", unpacked, c->expected);
            check(same_file("target.dat", (const unsigned char *)kKeep, sizeof kKeep), "the existing target was touched");
        }
        check_closed("secret.kar", "volume 0");
        case_end();
    }
    free(data);
}

/* A file name in Windows-1250 ("żółw"), passed as ANSI text all the way to the file system. */
static void test_ansi_names(void) {
    /* The code page is part of the title because the same bytes stand for other letters under
       another one, which helps to read a failure from a differently configured machine. */
    case_begin("ANSI path names (code page %u)", GetACP());
    const char *source = "\xBF\xF3\xB3w.txt";
    const char *archive = "\xBF\xF3\xB3w.kar";
    const char *target = "\xBF\xF3\xB3w-rozpakowany.txt";
    unsigned char *data = make_data(DATA_RANDOM, 9000, 5);
    write_file(source, data, 9000);
    remove_archive(archive);
    int16_t packed = g_spakuj(source, archive, 2000, NULL);
    check(packed >= 2, "SPAKUJ returned %d", packed);
    /* The number must replace the extension without disturbing the non-ASCII bytes in front of it. */
    check(file_exists("\xBF\xF3\xB3w.001"), "volume 1 was not named after the archive");
    int16_t unpacked = g_rozpakuj(archive, target, NULL, NULL, NULL);
    check(unpacked == packed, "ROZPAKUJ returned %d", unpacked);
    check(same_file(target, data, 9000), "the unpacked file differs");
    remove_archive(archive);
    remove_path(source);
    remove_path(target);
    free(data);
    case_end();
}

/* ---- failures on the real file system ------------------------------------------------------------- */

static HANDLE hold_open(const char *path, DWORD access, DWORD share) {
    /* Windows checks sharing for each handle, not for each process, so a handle opened here
       hinders the library just as another program's would. The caller closes it. */
    HANDLE h = CreateFileA(path, access, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    check(h != INVALID_HANDLE_VALUE, "cannot hold %s open", path);
    return h;
}

typedef struct {
    const char *label;
    DWORD access, share; /* how another program holds the source open */
    int16_t expected;    /* 0: packing succeeds */
} shared_source_case;

/* Sharing has to suit both sides. The writer's handle permits everything, so the refusal expected
   there must come from the library's own open, which does not allow others to write. In the last
   row the other handle itself shuts everyone out. */
static const shared_source_case kSharedSources[] = {
    {"held by a reader that shares reading", GENERIC_READ, FILE_SHARE_READ, 0},
    {"held by a writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, KELVO_SOURCE_OPEN_ERROR},
    {"held exclusively", GENERIC_READ, 0, KELVO_SOURCE_OPEN_ERROR},
};

static void test_sharing(void) {
    unsigned char *data = make_data(DATA_TEXT, 30000, 9);
    write_file("source.dat", data, 30000);
    for (size_t i = 0; i < sizeof kSharedSources / sizeof kSharedSources[0]; ++i) {
        const shared_source_case *c = &kSharedSources[i];
        case_begin("pack a source %s", c->label);
        remove_archive("shared.kar");
        HANDLE other = hold_open("source.dat", c->access, c->share);
        int16_t packed = g_spakuj("source.dat", "shared.kar", -1, NULL);
        if (c->expected == 0) check(packed == 1, "SPAKUJ returned %d", packed);
        else {
            check(packed == c->expected, "SPAKUJ returned %d, expected %d", packed, c->expected);
            check(!file_exists("shared.kar"), "an archive was created");
        }
        CloseHandle(other);
        case_end();
    }

    case_begin("unpack an archive whose volume 0 another program holds open");
    remove_archive("shared.kar");
    check(g_spakuj("source.dat", "shared.kar", -1, NULL) == 1, "SPAKUJ failed");
    remove_path("target.dat");
    /* This handle lets others read and write, so a refusal shows that the library asks for the
       volume exclusively. For volume 0 the error code is expected at once, without a prompt. */
    HANDLE other = hold_open("shared.kar", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    int16_t unpacked = g_rozpakuj("shared.kar", "target.dat", NULL, NULL, NULL);
    check(unpacked == KELVO_SOURCE_OPEN_ERROR, "ROZPAKUJ returned %d", unpacked);
    check(!file_exists("target.dat"), "the target was created");
    CloseHandle(other);
    /* The same call must work as soon as the handle is gone, so the failed attempt may not have
       left a lock or a changed file behind. */
    check(g_rozpakuj("shared.kar", "target.dat", NULL, NULL, NULL) == 1, "ROZPAKUJ failed once the volume was free");
    check(same_file("target.dat", data, 30000), "the unpacked file differs");
    case_end();
    free(data);
}

static void test_file_system_failures(void) {
    unsigned char *data = make_data(DATA_RANDOM, 12000, 3);
    write_file("source.dat", data, 12000);

    case_begin("pack a source that does not exist");
    remove_archive("failed.kar");
    check(g_spakuj("missing.dat", "failed.kar", -1, NULL) == KELVO_SOURCE_OPEN_ERROR, "not -1");
    check(!file_exists("failed.kar"), "an archive was created");
    case_end();

    case_begin("pack into a directory that does not exist");
    check(g_spakuj("source.dat", "no-such-dir\\failed.kar", -1, NULL) == KELVO_TARGET_CREATE_ERROR, "not -2");
    check_closed("source.dat", "the source");
    case_end();

    case_begin("pack when volume 1 cannot be created");
    remove_archive("failed.kar");
    /* A directory under the name of volume 1 makes creating that file fail, while volume 0 can
       still be written. The 12000 bytes of noise do not fit in 5000, so packing is sure to reach
       volume 1. */
    CreateDirectoryA("failed.001", NULL);
    int16_t packed = g_spakuj("source.dat", "failed.kar", 5000, NULL);
    check(packed == KELVO_TARGET_CREATE_ERROR, "SPAKUJ returned %d", packed);
    file_data v0 = read_file("failed.kar");
    /* The finished first volume stays on disk after the failure; the library does not clear it
       away. */
    check(v0.exists && v0.size == 5000, "volume 0 is not the full first volume");
    free(v0.bytes);
    check_closed("failed.kar", "volume 0");
    check_closed("source.dat", "the source");
    DWORD attributes = GetFileAttributesA("failed.001");
    /* Packing must not remove an obstacle that it did not create. */
    check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY), "the directory is gone");
    remove_path("failed.001");
    remove_archive("failed.kar");
    case_end();

    case_begin("unpack an archive that does not exist");
    remove_path("target.dat");
    check(g_rozpakuj("missing.kar", "target.dat", NULL, NULL, NULL) == KELVO_SOURCE_OPEN_ERROR, "not -1");
    check(!file_exists("target.dat"), "the target was created");
    case_end();

    case_begin("unpack into a directory that does not exist");
    remove_archive("good.kar");
    check(g_spakuj("source.dat", "good.kar", -1, NULL) == 1, "SPAKUJ failed");
    check(g_rozpakuj("good.kar", "no-such-dir\\target.dat", NULL, NULL, NULL) == KELVO_TARGET_CREATE_ERROR, "not -2");
    check_closed("good.kar", "volume 0");
    case_end();

    case_begin("unpack a file that is no archive");
    write_file("plain.kar", data, 12000);
    remove_path("target.dat");
    check(g_rozpakuj("plain.kar", "target.dat", NULL, NULL, NULL) == KELVO_UNKNOWN_FORMAT, "not -8");
    check(!file_exists("target.dat"), "the target was created");
    case_end();

    case_begin("unpack an archive whose last volume is cut short");
    remove_archive("short.kar");
    packed = g_spakuj("source.dat", "short.kar", 5000, NULL);
    check(packed >= 3, "SPAKUJ returned %d", packed);
    char last[MAX_PATH];
    volume_name(last, sizeof last, "short.kar", packed - 1);
    file_data tail = read_file(last);
    /* Takes ten bytes off the end and leaves the earlier volumes whole, so the loss shows up only
       at the very end of unpacking. */
    if (tail.size > 10) write_file(last, tail.bytes, tail.size - 10);
    free(tail.bytes);
    check(g_rozpakuj("short.kar", "target.dat", NULL, NULL, NULL) == KELVO_FILE_TOO_SHORT, "not -11");
    check_closed(last, "the last volume");
    /* This also requires the target to exist: what was unpacked before the end was reached stays
       on disk, closed. */
    check_closed("target.dat", "the target");
    case_end();
    free(data);
}

/* ---- the prompt for a missing volume, through the host hook --------------------------------------- */

typedef struct {
    int calls;
    char text[512];
    char caption[128];
    unsigned style;
    void *owner;
    const int *answers; /* one per call; the last is repeated */
    int answer_count;
    const char *restore_from; /* put this file back ... */
    const char *restore_to;   /* ... under this name, on the call numbered restore_on */
    int restore_on;
    HANDLE release_on_first; /* or close this handle on the first call */
} prompt_record;

/* Stands in for the person at the prompt: records the question, carries out the planned change to
   the files, then answers. Text, caption, style and owner are those of the last call, while calls
   counts them all. */
static int recording_prompt(void *user_data, void *owner, const char *text, const char *caption, unsigned style) {
    prompt_record *r = user_data;
    ++r->calls;
    snprintf(r->text, sizeof r->text, "%s", text ? text : "(null)");
    snprintf(r->caption, sizeof r->caption, "%s", caption ? caption : "(null)");
    r->style = style;
    r->owner = owner;
    /* The file is moved before the answer is returned, so that Retry or OK finds it in place.
       Calls are numbered from 1, so a restore_on of 0 never matches and the volume stays away. */
    if (r->restore_from != NULL && r->calls == r->restore_on) MoveFileA(r->restore_from, r->restore_to);
    if (r->release_on_first != NULL && r->calls == 1) {
        CloseHandle(r->release_on_first);
        /* A null here tells the test that the handle is already closed, so it is not closed twice. */
        r->release_on_first = NULL;
    }
    /* With two answers, calls 1, 2 and 3 take entries 0, 1 and 1. At least one answer must be
       given, or the index would be -1. */
    int k = r->calls <= r->answer_count ? r->calls - 1 : r->answer_count - 1;
    return r->answers[k];
}

typedef struct {
    const char *label;
    const char *archive;      /* volume 0 */
    const char *caption;      /* passed to ROZPAKUJ */
    const char *text;         /* expected prompt, Windows-1250 */
    const char *shown_caption;
    unsigned style;
    int answers[3];
    int answer_count;
    int restore_on;           /* 0: the volume never comes back */
    int expected_calls;
    int16_t expected;         /* 0: the unpack succeeds */
    int on_floppy;
} missing_volume_case;

/* The pieces are joined by the compiler, so the name has to be a string literal and not a
   variable. */
#define OPEN_FAILED(name) "B\xB3\xB9" "d przy pr\xF3" "bie otwarcia pliku " name
/* The drive is named apart from the path: for A:\FLOPPY.001 the name is \FLOPPY.001 and the drive
   is A:. */
#define INSERT_DISK(name, drive) "Prosz\xEA w\xB3o\xBFy\xE6 dysk z plikiem " name " do stacji " drive

/* Rows of style 0x35 are answered with Retry or Cancel, those of 0x41 with OK or Cancel. A row
   with restore_on 0 has to end in Cancel, since its volume never returns and any other answer
   would be asked for again. The lower-case row needs the mapped drive too, although it expects the
   ordinary prompt. */
static const missing_volume_case kMissingVolumes[] = {
    {"Retry once the volume is back", "missing.kar", "Rozpakowanie", OPEN_FAILED("missing.001"), "Rozpakowanie",
     0x35, {KELVO_IDRETRY}, 1, 1, 1, 0, 0},
    {"a null caption shows the default", "missing.kar", NULL, OPEN_FAILED("missing.001"), "Dekompresja", 0x35,
     {KELVO_IDRETRY}, 1, 1, 1, 0, 0},
    {"an empty caption shows the default", "missing.kar", "", OPEN_FAILED("missing.001"), "Dekompresja", 0x35,
     {KELVO_IDRETRY}, 1, 1, 1, 0, 0},
    {"a failed prompt (0) asks again", "missing.kar", "K", OPEN_FAILED("missing.001"), "K", 0x35, {0, 0, KELVO_IDRETRY},
     3, 3, 3, 0, 0},
    {"Retry while the volume is still missing asks again", "missing.kar", "K", OPEN_FAILED("missing.001"), "K", 0x35,
     {KELVO_IDRETRY, KELVO_IDCANCEL}, 2, 0, 2, KELVO_USER_ABORTED, 0},
    {"Cancel ends the unpack", "missing.kar", "K", OPEN_FAILED("missing.001"), "K", 0x35, {KELVO_IDCANCEL}, 1, 0, 1,
     KELVO_USER_ABORTED, 0},
    {"drive A: asks for the disk, OK once it is in", "A:\\FLOPPY.KAR", "Dyskietka",
     INSERT_DISK("\\FLOPPY.001", "A:"), "Dyskietka", 0x41, {KELVO_IDOK}, 1, 1, 1, 0, 1},
    {"drive A: Cancel", "A:\\FLOPPY.KAR", NULL, INSERT_DISK("\\FLOPPY.001", "A:"), "Dekompresja", 0x41,
     {KELVO_IDCANCEL}, 1, 0, 1, KELVO_USER_ABORTED, 1},
    {"drive a: in lower case is no floppy", "a:\\floppy.kar", "K", OPEN_FAILED("a:\\floppy.001"), "K", 0x35,
     {KELVO_IDRETRY}, 1, 1, 1, 0, 1},
};

static int g_floppy;

static void test_missing_volume_prompts(void) {
    unsigned char *data = make_data(DATA_RANDOM, 16000, 11);
    write_file("source.dat", data, 16000);
    HWND owner = (HWND)(uintptr_t)0x1234; /* passed through untouched to the hook */
    for (size_t i = 0; i < sizeof kMissingVolumes / sizeof kMissingVolumes[0]; ++i) {
        const missing_volume_case *c = &kMissingVolumes[i];
        case_begin("missing volume: %s", c->label);
        /* Decided before drive A: is touched at all. The continue leaves out case_end, as
           case_skip has closed the case. */
        if (c->on_floppy && !g_floppy) {
            case_skip("drive A: is not mapped");
            continue;
        }
        remove_archive(c->archive);
        remove_path("target.dat");
        int16_t packed = g_spakuj("source.dat", c->archive, 4000, NULL);
        check(packed >= 4, "SPAKUJ returned %d", packed);
        char volume1[MAX_PATH], aside[MAX_PATH];
        volume_name(volume1, sizeof volume1, c->archive, 1);
        snprintf(aside, sizeof aside, "%s.aside", volume1);
        /* MoveFileA does not overwrite, so a file left here by an interrupted run would make the
           move below fail. */
        remove_path(aside);
        check(MoveFileA(volume1, aside) != 0, "cannot move %s aside", volume1);

        prompt_record r;
        memset(&r, 0, sizeof r);
        r.answers = c->answers;
        r.answer_count = c->answer_count;
        r.restore_from = aside;
        r.restore_to = volume1;
        r.restore_on = c->restore_on;
        g_set_prompt_handler(recording_prompt, &r);
        int16_t unpacked = g_rozpakuj(c->archive, "target.dat", NULL, c->caption, owner);
        /* The handler was given the address of r, which lives only for this turn of the loop, so
           it is taken out before r goes. Clearing it also lets the later message box test meet the
           library's own prompt. */
        g_set_prompt_handler(NULL, NULL);

        check(r.calls == c->expected_calls, "asked %d times, expected %d", r.calls, c->expected_calls);
        check(strcmp(r.text, c->text) == 0, "text \"%s\"", r.text);
        check(strcmp(r.caption, c->shown_caption) == 0, "caption \"%s\"", r.caption);
        check(r.style == c->style, "style 0x%02X", r.style);
        check(r.owner == (void *)owner, "the owner window was not passed on");
        if (c->expected == 0) {
            check(unpacked == packed, "ROZPAKUJ returned %d", unpacked);
            check(same_file("target.dat", data, 16000), "the unpacked file differs");
        } else {
            check(unpacked == c->expected, "ROZPAKUJ returned %d", unpacked);
            file_data t = read_file("target.dat");
            /* Volume 0 was unpacked before the prompt came up, so after Cancel an incomplete
               target remains. It is expected to exist and to be shorter than the 16000 bytes of
               the source. */
            check(t.exists && t.size < 16000, "the partial target is not there");
            free(t.bytes);
        }
        check_closed(c->archive, "volume 0");
        check_closed("target.dat", "the target");
        /* Needed where the volume was never put back: remove_archive looks for numbered names and
           would leave the .aside file lying. */
        remove_path(aside);
        remove_archive(c->archive);
        case_end();
    }

    /* Volumes are opened exclusively: one that another program holds open counts as missing
       until it lets go. */
    case_begin("missing volume: held open by another program until the prompt");
    remove_archive("held.kar");
    int16_t packed = g_spakuj("source.dat", "held.kar", 4000, NULL);
    check(packed >= 3, "SPAKUJ returned %d", packed);
    prompt_record r;
    memset(&r, 0, sizeof r);
    static const int kRetry[] = {KELVO_IDRETRY};
    r.answers = kRetry;
    r.answer_count = 1;
    /* Reading is shared here, but an exclusive open still fails. Volume 1 is free, so the one
       prompt must name held.002, and it comes up in the middle of unpacking. */
    r.release_on_first = hold_open("held.002", GENERIC_READ, FILE_SHARE_READ);
    g_set_prompt_handler(recording_prompt, &r);
    int16_t unpacked = g_rozpakuj("held.kar", "target.dat", NULL, NULL, NULL);
    g_set_prompt_handler(NULL, NULL);
    check(r.calls == 1, "asked %d times", r.calls);
    check(strcmp(r.text, OPEN_FAILED("held.002")) == 0, "text \"%s\"", r.text);
    check(unpacked == packed, "ROZPAKUJ returned %d", unpacked);
    check(same_file("target.dat", data, 16000), "the unpacked file differs");
    /* The handle is still there if the prompt never came; left open, it would keep the volume from
       being deleted at the end. */
    if (r.release_on_first != NULL) CloseHandle(r.release_on_first);
    case_end();
    free(data);
}

/* ---- the prompt through the real message box ------------------------------------------------------ */

typedef struct {
    /* Shared by two threads. The test fills in the caption and the time limit before the watcher
       starts, and reads the findings after waiting for it; while both run, the stop flag is what
       the test writes. */
    const char *caption;
    DWORD give_up_ms;
    volatile LONG stop; /* set once ROZPAKUJ has returned: no box can appear any more */
    int found;
    HWND owner;
    char text[512];
    int has_retry, has_cancel;
} box_watch;

/* Finds the message box by its caption, reads it, and presses its Cancel button. */
static DWORD WINAPI answer_box_with_cancel(LPVOID parameter) {
    box_watch *w = parameter;
    DWORD start = GetTickCount();
    /* The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
       32 ms. Comparing with 0 and exchanging for 0 leaves the flag as it is and reads it
       atomically. */
    while (GetTickCount() - start < w->give_up_ms && !InterlockedCompareExchange(&w->stop, 0, 0)) {
        /* The class name is the one Windows gives to dialog boxes, message boxes among them. The
           caption then picks out the right one. */
        HWND box = FindWindowA("#32770", w->caption);
        if (box != NULL) {
            w->owner = GetWindow(box, GW_OWNER);
            GetDlgItemTextA(box, 0xFFFF, w->text, sizeof w->text); /* the box's text control */
            HWND cancel = GetDlgItem(box, IDCANCEL);
            w->has_retry = GetDlgItem(box, IDRETRY) != NULL;
            w->has_cancel = cancel != NULL;
            w->found = 1;
            /* Posted last, because the box and its controls vanish once Cancel is handled, and
               everything to be checked must have been read by then. Posting does not wait for the
               box's thread. */
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
            return 0;
        }
        Sleep(20);
    }
    return 1;
}

static void test_real_message_box(void) {
    unsigned char *data = make_data(DATA_RANDOM, 12000, 13);
    write_file("source.dat", data, 12000);

    case_begin("missing volume: the real message box, answered with Cancel");
    remove_archive("boxed.kar");
    remove_path("target.dat");
    int16_t packed = g_spakuj("source.dat", "boxed.kar", 4000, NULL);
    check(packed >= 3, "SPAKUJ returned %d", packed);
    remove_path("boxed.001");
    HWND owner = CreateWindowExA(0, "STATIC", "kelvo host", WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL,
                                 GetModuleHandleA(NULL), NULL);
    check(owner != NULL, "cannot create an owner window");
    char caption[64];
    /* The process number in the caption keeps the watcher from answering the box of another copy
       of this test running at the same time. */
    snprintf(caption, sizeof caption, "kelvo test %lu", (unsigned long)GetCurrentProcessId());
    box_watch w;
    memset(&w, 0, sizeof w);
    w.caption = caption;
    w.give_up_ms = 30000;
    /* The watcher must be started first: the unpack call below does not return while its box is
       open, and nobody else would press Cancel. */
    HANDLE watcher = CreateThread(NULL, 0, answer_box_with_cancel, &w, 0, NULL);
    int16_t unpacked = g_rozpakuj("boxed.kar", "target.dat", NULL, caption, owner);
    /* The owner goes before the wait: a window whose thread waits without taking its messages
       would hold up every other program that sends it one. */
    if (owner != NULL) DestroyWindow(owner);
    InterlockedExchange(&w.stop, 1);
    /* Five seconds longer than the watcher's own limit of 30 seconds, so it has ended before its
       findings are read and before w, which it writes to, goes out of scope. */
    WaitForSingleObject(watcher, 35000);
    CloseHandle(watcher);
    check(w.found, "no message box appeared");
    check(unpacked == KELVO_USER_ABORTED, "ROZPAKUJ returned %d", unpacked);
    check(strcmp(w.text, OPEN_FAILED("boxed.001")) == 0, "the box said \"%s\"", w.text);
    check(w.owner == owner, "the box is not owned by the caller's window");
    check(w.has_retry && w.has_cancel, "the box lacks Retry or Cancel");
    check_closed("boxed.kar", "volume 0");
    case_end();

    /* A box that cannot be shown is taken as Cancel, not asked again for ever. */
    case_begin("missing volume: a message box that cannot be shown ends the unpack");
    remove_path("target.dat");
    /* No window has this handle, so the box cannot open, and no watcher is running to help: the
       call has to return by itself. This differs from a host handler that answers 0, which is
       asked again. */
    unpacked = g_rozpakuj("boxed.kar", "target.dat", NULL, caption, (HWND)(uintptr_t)0x7FFF0001);
    check(unpacked == KELVO_USER_ABORTED, "ROZPAKUJ returned %d", unpacked);
    case_end();
    remove_archive("boxed.kar");
    free(data);
}

/* ---- loading -------------------------------------------------------------------------------------- */

static int load(const char *path) {
    /* Used at the start and again by test_reload. The exports are looked up anew each time, since
       the library may be mapped at another address. */
    g_library = LoadLibraryA(path);
    if (g_library == NULL) {
        printf("LoadLibrary(%s) failed: error %lu\n", path, (unsigned long)GetLastError());
        return 0;
    }
    if (!resolve_exports()) {
        printf("an export is missing from %s\n", path);
        return 0;
    }
    return 1;
}

static void test_reload(const char *path) {
    case_begin("FreeLibrary and LoadLibrary again");
    check(FreeLibrary(g_library) != 0, "FreeLibrary failed");
    /* FreeLibrary also succeeds when it merely lowers the reference count, so the module is looked
       up to see that it has really gone. */
    check(GetModuleHandleA("kelvo.dll") == NULL, "the library stayed loaded");
    check(load(path), "cannot load it again");
    char buffer[48];
    /* The test of g_library comes first and stops the expression if loading failed, so that no
       pointer into the unloaded library is called. */
    check(g_library && g_komunikat(-5, buffer) == 8 && strcmp(buffer, "B\xB3\xB9" "d CRC") == 0,
          "KOMUNIKAT does not work after reloading");
    case_end();
}

int main(int argc, char **argv) {
    const char *path = "kelvo.dll";
    for (int i = 1; i < argc; ++i) {
        /* Any other argument is taken as the path of the library; if several are given, the last
           one counts. */
        if (strcmp(argv[i], "--floppy") == 0) g_floppy = 1;
        else path = argv[i];
    }
    /* Without buffering, the lines printed so far are kept if a call into the library brings the
       process down, and the last one shows how far it got. */
    setvbuf(stdout, NULL, _IONBF, 0);
    /* Keeps Windows from putting up its own error box, for an empty drive for instance, which
       would halt an unattended run. */
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (!load(path)) {
        /* Failing to load still ends with a summary line, so whoever reads the output finds a
           count in this case too. */
        printf("0 passed, 1 failed\n");
        return 1;
    }
    printf("kelvo host test, %d-bit, ANSI code page %u\n", (int)(sizeof(void *) * 8), GetACP());
    test_exports();
    test_calling_convention();
    test_messages();
    test_wep("before any operation");
    test_round_trips();
    test_passwords();
    test_ansi_names();
    test_sharing();
    test_file_system_failures();
    test_missing_volume_prompts();
    test_real_message_box();
    test_wep("after the operations");
    /* Has to come last, because it unloads the library that the other tests call through the
       shared pointers. */
    test_reload(path);
    remove_path("source.dat");
    remove_path("target.dat");
    remove_path("plain.kar");
    remove_archive("packed.kar");
    remove_archive("secret.kar");
    remove_archive("shared.kar");
    remove_archive("good.kar");
    remove_archive("short.kar");
    remove_archive("held.kar");
    if (g_skipped > 0) printf("%d passed, %d failed, %d skipped\n", g_passed, g_failed, g_skipped);
    else printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
