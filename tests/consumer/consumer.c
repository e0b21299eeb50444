/* A host of the installed library: packs a file into volumes, unpacks it and compares. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kelvo/kelvo.h>

/* Returns 1 so that main can report and exit in one statement; callers pass 0 as the code when the
   failing step has no library result to show. */
static int fail(const char *what, int code) {
    char message[KELVO_MESSAGE_BUFFER_SIZE];
    KOMUNIKAT((int16_t)code, message);
    fprintf(stderr, "consumer: %s: %d (%s)\n", what, code, message);
    return 1;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: consumer DIRECTORY\n");
        return 2;
    }
    char source[4096], archive[4096], target[4096];
    snprintf(source, sizeof source, "%s/source.txt", argv[1]);
    snprintf(archive, sizeof archive, "%s/source.kel", argv[1]);
    snprintf(target, sizeof target, "%s/copy.txt", argv[1]);

    static char data[20000];
    /* Letters at random: they compress, but not into a single volume of 1000 bytes. */
    uint32_t x = 12345;
    for (size_t i = 0; i < sizeof data; ++i) {
        /* Unsigned arithmetic wraps modulo 2^32, so each run gets the same letters. The first step
           gives x = 3554416254, whose top byte 211 leaves 3 modulo 26, a 'd'. */
        x = x * 1103515245u + 12345u;
        data[i] = (char)('a' + (x >> 24) % 26);
    }
    FILE *f = fopen(source, "wb");
    /* fclose is checked too, since buffered bytes may fail to reach the file only then. */
    if (!f || fwrite(data, 1, sizeof data, f) != sizeof data || fclose(f) != 0) return fail("write the source", 0);

    int16_t packed = SPAKUJ(source, archive, 1000, "secret");
    /* One volume counts as a failure too: the archive must really be split. */
    if (packed < 2) return fail("SPAKUJ into volumes of 1000 bytes", packed);
    int16_t refused = ROZPAKUJ(archive, target, "wrong", NULL, NULL);
    if (refused != KELVO_WRONG_PASSWORD) return fail("ROZPAKUJ with a wrong password", refused);
    int16_t unpacked = ROZPAKUJ(archive, target, "secret", NULL, NULL);
    if (unpacked != packed) return fail("ROZPAKUJ", unpacked);

    /* The spare byte exposes an overlong copy: fread then returns 20001, not 20000. */
    static char back[sizeof data + 1];
    f = fopen(target, "rb");
    size_t n = f ? fread(back, 1, sizeof back, f) : 0;
    if (f) fclose(f);
    if (n != sizeof data || memcmp(back, data, sizeof data) != 0) return fail("compare the unpacked file", 0);

    char message[KELVO_MESSAGE_BUFFER_SIZE];
    /* Only the return value is compared; the message text is not. */
    if (KOMUNIKAT(KELVO_CRC_ERROR, message) != 8) return fail("KOMUNIKAT", 0);
    printf("consumer: %d volumes packed and unpacked\n", packed);
    return 0;
}
