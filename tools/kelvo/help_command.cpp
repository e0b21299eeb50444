// kelvo --help, kelvo help COMMAND, kelvo --version.
#include <cstdio>
#include <iostream>
#include <string>

#include "commands.h"
#include "exit_status.h"
#include "volume_size.h"

#ifndef KELVO_VERSION
#define KELVO_VERSION "unknown"
#endif

namespace kelvo::tool {
namespace {

const char* const kOverview =
    "Usage: kelvo COMMAND [OPTION]... FILE...\n"
    "\n"
    "Packs files into kelvo archives, which can be split into volume files of a chosen size\n"
    "(NAME.kel, NAME.001, NAME.002, ...), and unpacks them again.\n"
    "\n"
    "Commands:\n"
    "  pack FILE...       pack each FILE into FILE.kel\n"
    "  unpack ARCHIVE...  unpack each ARCHIVE (NAME.kel into NAME)\n"
    "  info ARCHIVE...    show an archive's header and which volume files are present\n"
    "  test ARCHIVE...    decode an archive in full and check its CRC; nothing is written\n"
    "  help [COMMAND]     show this help, or that of one command\n"
    "\n"
    "  -h, --help         show help (also after a command)\n"
    "  -V, --version      show the version\n";

const char* const kPasswordNote =
    "Passwords:\n"
    "  The password is an access check stored scrambled in the archive's header, not encryption:\n"
    "  the data itself is NOT encrypted, and anyone who reads the archive's bytes can unpack it.\n"
    "  It is never given on the command line (other users could see it in the process list):\n"
    "  -p asks on the terminal without echo (twice when packing), --password-file F reads the\n"
    "  first line of F, and otherwise the environment variable KELVO_PASSWORD is used when set.\n"
    "  At most 15 bytes are stored.\n";

const char* const kExitStatus =
    "Exit status:\n"
    "  0    success\n"
    "  1-14 the library's result code, negated:\n"
    "         1 cannot open the source or the archive   8 not a kelvo archive\n"
    "         2 cannot create an output file            9 out of memory\n"
    "         3 read error                             10 error closing a file\n"
    "         4 write error                            11 a volume file is too short\n"
    "         5 CRC error                              12 wrong or missing password\n"
    "         6 damaged archive                        13 a volume file was not supplied\n"
    "         7 bad header checksum                    14 other error\n"
    "  15   refused, nothing written: an output exists (use -f), an output would replace an\n"
    "       input, or the archive's name cannot carry volumes\n"
    "  16   a file or terminal operation of kelvo itself failed (temporary file, renaming into\n"
    "       place, password file, no terminal for -p, standard output)\n"
    "  64   usage error\n"
    "  With several files every file is tried, and the status is that of the first one that\n"
    "  failed. Interrupted by SIGINT, SIGTERM or SIGHUP, kelvo removes its partial output and\n"
    "  dies of that signal (status 128 + its number in the shell).\n";

std::string pack_help() {
    std::string text =
        "Usage: kelvo pack [OPTION]... FILE...\n"
        "\n"
        "Packs each FILE into an archive of its own, FILE.kel (further volumes FILE.001, ...).\n"
        "The archive gets FILE's permission bits and modification time. The volumes are written\n"
        "under a temporary name and renamed into place when complete: an interrupted or failed\n"
        "pack leaves nothing behind and no existing file changed.\n"
        "\n"
        "  -o, --output ARCHIVE   name of the archive (one FILE only); its file name needs an\n"
        "                         extension, which the further volumes replace\n"
        "  -s, --size SIZE        split into volume files of at most SIZE bytes each, header\n"
        "                         included (at least 41); suffixes k, M, G multiply by 1024,\n"
        "                         1024^2, 1024^3; without -s the archive is not split\n"
        "  -p, --password         ask for a password on the terminal (see Passwords)\n"
        "      --password-file F  read the password from the first line of F\n"
        "  -f, --force            overwrite existing archives and volume files\n"
        "  -j, --jobs N           pack N files at a time (default: the number of processors)\n"
        "  -q, --quiet            no progress bar, no notes\n"
        "  -v, --verbose          report sizes, ratio and volume count at the end\n"
        "\n"
        "Floppy disk presets for -s, sized to what a formatted disk holds:\n";
    for (const FloppyPreset& p : FLOPPY_PRESETS) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-8s %9u bytes  %s\n", p.name, static_cast<unsigned>(p.bytes), p.description);
        text += line;
    }
    text += "  (\"-s 720k\" is 737,280 bytes, more than a formatted 720 KB disk holds.)\n";
    return text;
}

const char* const kUnpackHelp =
    "Usage: kelvo unpack [OPTION]... ARCHIVE...\n"
    "\n"
    "Unpacks each ARCHIVE: NAME.kel into NAME. The output is written under a temporary name\n"
    "beside it and renamed into place only after the CRC check has passed, so a failed or\n"
    "interrupted unpack (Ctrl-C included) leaves an existing file of that name as it was; the\n"
    "incomplete output is removed. The output gets volume 0's permission bits and modification\n"
    "time. When a volume file is missing kelvo says which and where it looked, and asks on the\n"
    "terminal to retry or cancel; without a terminal the run ends with status 13.\n"
    "\n"
    "  -o, --output FILE      name of the output (one ARCHIVE only)\n"
    "  -c, --stdout           write the data to standard output\n"
    "  -p, --password         ask for the password on the terminal (see Passwords)\n"
    "      --password-file F  read the password from the first line of F\n"
    "  -f, --force            overwrite an existing output file\n"
    "      --keep-broken      keep the output of a failed unpack under the output's name\n"
    "  -q, --quiet            no progress bar, no notes\n"
    "  -v, --verbose          report sizes and volume count at the end\n"
    "\n"
    "ARCHIVE \"-\" reads volume 0 from standard input (an archive of one volume) and writes to\n"
    "standard output unless -o is given.\n";

const char* const kInfoHelp =
    "Usage: kelvo info [--json] ARCHIVE...\n"
    "\n"
    "Shows what an archive's header says (plain and packed size, ratio, volume size, CRC,\n"
    "whether a password is set) and which volume files are present, missing or of the wrong\n"
    "size. The status is 0 when the header could be read, also when volumes are missing.\n"
    "\n"
    "      --json             one JSON array on standard output, an object per archive:\n"
    "                         archive, plain_size, packed_size, ratio (archive bytes per\n"
    "                         plain byte), volume_size, crc, volume_count, password,\n"
    "                         complete, volumes (index, path, present, size,\n"
    "                         expected_size); or archive and error (code, message, gloss)\n";

const char* const kTestHelp =
    "Usage: kelvo test [OPTION]... ARCHIVE...\n"
    "\n"
    "Decodes each ARCHIVE in full and checks its CRC; nothing is written. Prints OK per\n"
    "archive unless -q. A missing volume is asked for as with unpack.\n"
    "\n"
    "  -p, --password         ask for the password on the terminal\n"
    "      --password-file F  read the password from the first line of F\n"
    "  -q, --quiet            no progress bar, no OK\n"
    "  -v, --verbose          the same as the default\n";

}  // namespace

int help_command(const std::string& topic) {
    std::string text;
    if (topic.empty()) text = std::string(kOverview) + "\n" + kPasswordNote + "\n" + kExitStatus;
    else if (topic == "pack") text = pack_help() + "\n" + kPasswordNote + "\n" + kExitStatus;
    else if (topic == "unpack") text = std::string(kUnpackHelp) + "\n" + kPasswordNote + "\n" + kExitStatus;
    else if (topic == "info") text = std::string(kInfoHelp) + "\n" + kExitStatus;
    else if (topic == "test") text = std::string(kTestHelp) + "\n" + kPasswordNote + "\n" + kExitStatus;
    else if (topic == "help") text = "Usage: kelvo help [COMMAND]\n";
    else {
        usage_hint("no help on '" + topic + "': the commands are pack, unpack, info and test");
        return EXIT_USAGE;
    }
    std::cout << text << "\nSee kelvo(1) for more.\n" << std::flush;
    return std::cout ? EXIT_OK : EXIT_TOOL_FAILURE;
}

int version_command() {
    std::cout << "kelvo " << KELVO_VERSION << "\n" << std::flush;
    return std::cout ? EXIT_OK : EXIT_TOOL_FAILURE;
}

void usage_hint(const std::string& error) {
    std::cerr << "kelvo: " << error << "\nTry 'kelvo --help' for more information.\n" << std::flush;
}

}  // namespace kelvo::tool
