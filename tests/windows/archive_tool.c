/* kelvo_archive_tool: packs and unpacks one file through the library's C interface, built alike
 * for Linux and for Windows, so that archives made on either can be compared byte for byte and
 * unpacked on the other.
 *
 * Usage: kelvo_archive_tool pack SOURCE ARCHIVE VOLUME_SIZE [PASSWORD]
 *        kelvo_archive_tool unpack ARCHIVE TARGET [PASSWORD]
 *
 * Prints the result (the volume count, or the code with its message) and exits with 0 for a
 * volume count, 1 for an error code and 2 for a usage error.  A volume that cannot be opened is
 * never asked for: the prompt is answered with Cancel at once, so that the tool never waits
 * for a person.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelvo/kelvo.h"

static int cancel_prompt(void *user_data, kelvo_window owner, const char *text, const char *caption,
                         unsigned style) {
    (void)user_data;
    (void)owner;
    (void)caption;
    (void)style;
    fprintf(stderr, "prompt answered with Cancel: %s\n", text);
    return KELVO_IDCANCEL;
}

static int report(int16_t result) {
    char message[KELVO_MESSAGE_BUFFER_SIZE];
    KOMUNIKAT(result, message);
    if (result > 0) {
        printf("%d\n", result);
        return 0;
    }
    printf("%d %s\n", result, message);
    return 1;
}

int main(int argc, char **argv) {
    kelvo_set_prompt_handler(cancel_prompt, NULL);
    if (argc >= 5 && argc <= 6 && strcmp(argv[1], "pack") == 0) {
        long volume_size = strtol(argv[4], NULL, 10);
        return report(SPAKUJ(argv[2], argv[3], (int32_t)volume_size, argc == 6 ? argv[5] : NULL));
    }
    if (argc >= 4 && argc <= 5 && strcmp(argv[1], "unpack") == 0)
        return report(ROZPAKUJ(argv[2], argv[3], argc == 5 ? argv[4] : NULL, NULL, NULL));
    fprintf(stderr,
            "usage: %s pack SOURCE ARCHIVE VOLUME_SIZE [PASSWORD]\n"
            "       %s unpack ARCHIVE TARGET [PASSWORD]\n",
            argv[0], argv[0]);
    return 2;
}
