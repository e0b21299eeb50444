/* A host's view: load the shared library at run time and read every message through it. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef int16_t (*komunikat_fn)(int16_t, char *);
typedef int16_t (*wep_fn)(int16_t);

/* length leaves out the terminating zero: "B\xB3\xB9" "d CRC" counts 8. */
struct expected { int16_t code; const char *bytes; int16_t length; };

/* Literals are split after some escapes because a hex escape takes in every hex digit that
   follows: "\xB9dku" would read the d as part of the number. Codes 5 and 0 share one text, and -15
   and -32768 expect the same text as -14. */
static const struct expected cases[] = {
    {5, "Wszystko w porz\xB9" "dku.", 20},
    {0, "Wszystko w porz\xB9" "dku.", 20},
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

int main(int argc, char **argv) {
    if (argc < 2) { fprintf(stderr, "usage: %s LIBRARY\n", argv[0]); return 2; }
    /* RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
       and not a later call. */
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) { fprintf(stderr, "dlopen: %s\n", dlerror()); return 1; }
    komunikat_fn komunikat;
    wep_fn wep;
    /* POSIX guarantees that a function's address survives the trip through void *. */
    void *sym = dlsym(lib, "KOMUNIKAT");
    memcpy(&komunikat, &sym, sizeof komunikat);
    sym = dlsym(lib, "WEP");
    memcpy(&wep, &sym, sizeof wep);
    if (!komunikat || !wep) { fprintf(stderr, "missing export\n"); return 1; }
    int failures = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* The longest text, 39 bytes for code -2, fills this exactly with its terminator. */
        char buffer[40];
        /* A nonzero fill keeps a stray zero on the stack from passing for the terminator. */
        memset(buffer, 0x5A, sizeof buffer);
        int16_t n = komunikat(cases[i].code, buffer);
        /* The length is compared first, so a wrong or negative n never reaches memcmp; n + 1 takes
           in the terminator. */
        if (n != cases[i].length || memcmp(buffer, cases[i].bytes, (size_t)n + 1) != 0) {
            fprintf(stderr, "code %d: got length %d\n", cases[i].code, n);
            ++failures;
        }
    }
    if (wep(0) != 1) { fprintf(stderr, "WEP did not return 1\n"); ++failures; }
    /* Both function pointers may dangle from here on, so every call comes before it. */
    dlclose(lib);
    printf("%zu passed, %d failed\n", sizeof cases / sizeof cases[0] - (size_t)failures, failures);
    return failures == 0 ? 0 : 1;
}
