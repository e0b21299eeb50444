// kelvo --help, kelvo help COMMAND, kelvo --version.
//
// The help is built from short translated pieces (a paragraph, or one option and what it
// does) that are wrapped here to the width of a terminal, so that a translation never has to
// count columns and adding an option adds one text to translate rather than changing a block.
#include <cstdio>
#include <string>

#include "commands.h"
#include "console.h"
#include "display_text.h"
#include "exit_status.h"
#include "shown_name.h"
#include "standard_output.h"
#include "translation.h"
#include "volume_size.h"

#ifndef KELVO_VERSION
// Used when the build does not define KELVO_VERSION. A definition from the build has to be a
// quoted string, since version_command joins it to other text.
#define KELVO_VERSION "unknown"
#endif

namespace kelvo::tool {
namespace {

// The width is fixed, not asked from the terminal. At 79 a full line leaves the last column of an
// 80-column terminal free.
constexpr std::size_t kWidth = 79;
// Counted from 0, so 25 columns lie before a description. An option text of up to 21 columns fits
// beside it: 2 for the indent, 21, and 2 spaces between.
constexpr std::size_t kDescriptionColumn = 25;

std::string paragraph(const char* text) { return wrap_text(text, 0, 0, kWidth); }

std::string indented(const char* text) {
    std::string t = "  ";
    // The two spaces already in the string are passed as columns used, and further lines get the
    // same indent, so the whole block stands two columns in.
    return t.append(wrap_text(text, 2, 2, kWidth));
}

// "  -o, --output ARCHIVE   what it does", the description wrapped in its column.
std::string entry(const std::string& left, const char* description, std::size_t column = kDescriptionColumn) {
    std::string line = "  " + left;
    // The left part may be translated, so its width is measured in columns; counting bytes would
    // shift the description wherever a letter takes two bytes in UTF-8.
    std::size_t used = 2 + display_width(left);
    // "-o, --output ARCHIVE" has 20 columns, so 22 are used and 3 spaces follow. At 22 columns or
    // more the description moves to the next line, which keeps at least two spaces between the
    // parts and keeps the subtraction below from going under zero.
    if (used + 2 > column) {
        line += "\n";
        used = 0;
    }
    line.append(column - used, ' ');
    return line + wrap_text(description, column, column, kWidth);
}

// The left parts of the status list have at most 4 columns, so a narrower column is enough: "1-14"
// uses 6 with its indent and is followed by 3 spaces.
constexpr std::size_t kStatusColumn = 9;

// Not wrapped, so a translated heading has to fit on one line by itself.
std::string heading(const char* text) { return std::string(text) + "\n"; }

std::string overview() {
    // The usage line is kept out of the wrapping as well. Its command part is a text of its own,
    // so that words such as COMMAND and FILE can be translated while the frame is shared by all
    // pages.
    std::string t = format(_("Usage: %s\n"), _("kelvo COMMAND [OPTION]... [FILE]...")) + "\n";
    // The adjacent literals join into one text, which is also the key for its translation. Each
    // piece needs its own space at the join, and changing any word leaves the catalogue's entry
    // unmatched until it is updated too.
    t += paragraph(_("Packs files into kelvo archives, which can be split into volume files of a chosen size "
                     "(NAME.kel, NAME.001, NAME.002, ...), and unpacks them again."));
    t += "\n";
    t += heading(_("Commands:"));
    t += entry(_("pack [FILE]..."), _("pack each FILE into FILE.kel (standard input to standard output without "
                                      "a FILE)"));
    t += entry(_("unpack [ARCHIVE]..."), _("unpack each ARCHIVE (NAME.kel into NAME; standard input to standard "
                                           "output without an ARCHIVE)"));
    t += entry(_("info ARCHIVE..."), _("show an archive's header and which volume files are present"));
    t += entry(_("test [ARCHIVE]..."), _("decode an archive in full and check its CRC; nothing is written"));
    t += entry(_("help [COMMAND]"), _("show this help, or that of one command"));
    t += "\n";
    // Options without an argument are left untranslated, since they have to be typed as they
    // stand. Those with a word such as DIR or SIZE go through the catalogue for the sake of that
    // word.
    t += entry("-h, --help", _("show help (also after a command)"));
    t += entry("-V, --version", _("show the version"));
    return t;
}

// Added to the general page and to those of the commands that take a password, so the options
// there can just point to "Passwords". The info page goes without it.
std::string password_note() {
    std::string t = heading(_("Passwords:"));
    t += indented(_("The password is an access check stored scrambled in the archive's header, not encryption: "
                    "the data itself is NOT encrypted, and anyone who reads the archive's bytes can unpack it."));
    t += indented(_("It is never given on the command line (other users could see it in the process list): "
                    "-p asks on the terminal without echo (twice when packing), --password-file F reads the "
                    "first line of F, and otherwise the environment variable KELVO_PASSWORD is used when set. "
                    "At most 15 bytes are stored."));
    return t;
}

// The numbers here are written out, not taken from exit_status.h, so a change to a status there
// has to be repeated in this text.
std::string exit_status_note() {
    std::string t = heading(_("Exit status:"));
    t += entry("0", _("success"), kStatusColumn);
    t += entry("1-14", _("the library's result code, negated:"), kStatusColumn);
    // The position gives the status: entry i describes i + 1, as index 11, the wrong password, is
    // status 12. An entry put in the middle would shift all those after it. The texts are only
    // marked here and translated in the loop.
    const char* const codes[] = {
        N_("cannot open the source or the archive"), N_("cannot create an output file"),
        N_("read error"), N_("write error"), N_("CRC error"), N_("damaged archive"), N_("bad header checksum"),
        N_("not a kelvo archive"), N_("out of memory"), N_("error closing a file"),
        N_("a volume file is too short"), N_("wrong or missing password"),
        N_("a volume file was not supplied (the prompt was cancelled, or there was no terminal to ask on)"),
        N_("other error"),
    };
    // The bound has to equal the number of entries above: a larger one would read past the array,
    // a smaller one would drop the last statuses.
    for (int i = 0; i < 14; ++i) {
        char number[8];
        // Padding to four columns lines up the last digits of 1 to 14. The spaces survive because
        // entry wraps only the description, not its left part.
        std::snprintf(number, sizeof number, "%4d", i + 1);
        t += entry(number, _(codes[i]), kStatusColumn);
    }
    t += entry("15", _("refused, nothing written: an output exists (use -f), an output would replace an input, "
                       "or the archive's name cannot carry volumes; or --rm kept a source that it could not verify"),
               kStatusColumn);
    t += entry("16", _("a file or terminal operation of kelvo itself failed (temporary file, renaming into place, "
                       "password file, no terminal for -p, standard output)"),
               kStatusColumn);
    t += entry("64", _("usage error, also a directory where a file is expected (kelvo does not recurse into "
                       "directories)"),
               kStatusColumn);
    // Not tied to one status, so it follows the list as an indented paragraph instead of an entry.
    t += indented(_("With several files every file is tried, and the status is that of the first one that failed. "
                    "Interrupted by SIGINT, SIGTERM or SIGHUP, kelvo removes its partial output and dies of that "
                    "signal (status 128 + its number in the shell)."));
    return t;
}

// The page has the order that the unpack page also starts with: usage, what happens to the files,
// then the options. Limits and defaults in these texts are plain words, not taken from the code
// that applies them, so they have to be changed together with it.
std::string pack_help() {
    std::string t = format(_("Usage: %s\n"), _("kelvo pack [OPTION]... [FILE]...")) + "\n";
    t += paragraph(_("Packs each FILE into an archive of its own, FILE.kel (further volumes FILE.001, ...). "
                     "The archive gets FILE's permission bits and modification time. The volumes are written "
                     "under a temporary name and renamed into place when complete: an interrupted or failed "
                     "pack leaves nothing behind and no existing file changed. FILE is kept, unless --rm."));
    t += "\n";
    t += paragraph(_("With no FILE, or when FILE is -, standard input is packed, to standard output unless -o names "
                     "the archive. An archive on standard output (-c, or standard input's) has one volume; it is "
                     "written into a temporary file without a name in $TMPDIR (or /tmp), which needs room for it, "
                     "and copied out once complete, so that a failed or interrupted pack writes nothing there. "
                     "kelvo does not write an archive to a terminal (unless -f), nor read one from it."));
    t += "\n";
    t += entry(_("-o, --output ARCHIVE"), _("name of the archive (one FILE only); its file name needs an extension, "
                                         "which the further volumes replace"));
    t += entry("-c, --stdout", _("write the archive to standard output (one FILE only; not with -s)"));
    t += entry(_("-C, --output-dir DIR"), _("put each archive into the directory DIR, under its default name (its "
                                            "volumes beside it)"));
    t += entry("-k, --keep", _("keep each FILE (the default)"));
    // The four leading spaces take the place of a short option such as "-k, ", so that the long
    // names stand below each other.
    t += entry("    --rm", _("remove each FILE once its archive is complete and verified: decoded again from its "
                             "volume files and found equal, byte for byte, to FILE, which must not have changed "
                             "since it was packed; otherwise FILE is kept (status 15)"));
    // The least size, 41, is the 40-byte header and one byte of data.
    t += entry(_("-s, --size SIZE"), _("split into volume files of at most SIZE bytes each, header included (at least "
                                    "41, at most 4294967294); SIZE may have a fraction and a unit: k, M, G or KiB, "
                                    "MiB, GiB for 1024s, kB, MB, GB for 1000s (1.5M, 10MB); without -s the archive "
                                    "is not split"));
    t += entry("-p, --password", _("ask for a password on the terminal (see Passwords)"));
    t += entry(_("    --password-file F"), _("read the password from the first line of F"));
    t += entry("-f, --force", _("overwrite existing archives and volume files"));
    t += entry("-1 ... -9", _("compression level: -1 the fastest, -9 the smallest (default: -6); every level's "
                              "archive unpacks with any version of kelvo"));
    t += entry("    --fast", _("the same as -1"));
    t += entry("    --best", _("the same as -9"));
    t += entry("    --exact", _("the format's exact encoder: byte for byte the archive that the library's C interface "
                                "(SPAKUJ) writes, on one thread, several times slower than -6"));
    t += entry(_("-T, --threads N"), _("pack each FILE on N threads (0: one per processor); the archive is the same "
                                       "for any N (default: one per processor for a FILE over 4 MiB, else one)"));
    t += entry(_("-j, --jobs N"), _("pack N files at a time (default: the number of processors); -j and -T share one "
                                    "set of threads, as many as the larger of the two"));
    t += entry("-q, --quiet", _("no progress bar, no notes"));
    t += entry("-v, --verbose", _("report sizes, ratio and volume count at the end"));
    t += "\n";
    t += heading(_("Floppy disk presets for -s, sized to what a formatted disk holds:"));
    // The lines come from the preset table, so a preset added there appears here without a new
    // entry. They are not wrapped: 21 columns for name and number and 7 for "bytes" with its
    // spaces leave 51 for a description within the 79.
    for (const FloppyPreset& p : FLOPPY_PRESETS) {
        char line[64];
        // The name is padded by bytes, which lines up only for plain ASCII names of at most 8
        // characters. Such a line takes 21 characters for sizes of up to 9 digits, well within the
        // buffer.
        std::snprintf(line, sizeof line, "  %-8s %9u ", p.name, static_cast<unsigned>(p.bytes));
        t += line + format(_("bytes  %s"), _(p.description)) + "\n";
    }
    // The k in a size counts 1024s, so 720k is 720 times 1024. The note keeps a reader from typing
    // that in place of a preset.
    t += indented(_("(\"-s 720k\" is 737,280 bytes, more than a formatted 720 KB disk holds.)"));
    return t;
}

std::string unpack_help() {
    std::string t = format(_("Usage: %s\n"), _("kelvo unpack [OPTION]... [ARCHIVE]...")) + "\n";
    // Status 13 at the end of this paragraph is the one that exit_status_note lists for a volume
    // that was not supplied; the two have to agree.
    t += paragraph(_("Unpacks each ARCHIVE: NAME.kel into NAME. The output is written under a temporary name "
                     "beside it and renamed into place only after the CRC check has passed, so a failed or "
                     "interrupted unpack (Ctrl-C included) leaves an existing file of that name as it was; the "
                     "incomplete output is removed. The output gets volume 0's permission bits and modification "
                     "time (0666 less the umask when the archive comes from standard input or the incomplete "
                     "output is kept). When a volume file is missing kelvo says which and where it looked, and asks on the "
                     "terminal to retry or cancel; without a terminal the run ends with status 13."));
    t += "\n";
    t += entry(_("-o, --output FILE"), _("name of the output (one ARCHIVE only)"));
    t += entry("-c, --stdout", _("write the data to standard output"));
    t += entry(_("-C, --output-dir DIR"), _("put each unpacked file into the directory DIR, under its default name"));
    t += entry("-k, --keep", _("keep each ARCHIVE (the default)"));
    t += entry("    --rm", _("remove each ARCHIVE, all its volume files, once the unpacked file is in place and its "
                             "CRC checked"));
    t += entry("-p, --password", _("ask for the password on the terminal (see Passwords)"));
    t += entry(_("    --password-file F"), _("read the password from the first line of F"));
    t += entry("-f, --force", _("overwrite an existing output file"));
    t += entry("    --keep-broken", _("keep the output of a failed unpack under the output's name"));
    t += entry("-q, --quiet", _("no progress bar, no notes"));
    t += entry("-v, --verbose", _("report sizes and volume count at the end"));
    t += "\n";
    // This goes through the wrapping like any prose, so the sample command at its end may be split
    // between two lines at a space.
    t += paragraph(_("With no ARCHIVE, or when ARCHIVE is -, volume 0 is read from standard input (an archive of "
                     "one volume, since further volumes are found by name), and the data goes to standard output "
                     "unless -o is given: kelvo unpack < NAME.kel > NAME."));
    return t;
}

std::string info_help() {
    std::string t = format(_("Usage: %s\n"), _("kelvo info [--json] ARCHIVE...")) + "\n";
    t += paragraph(_("Shows what an archive's header says (plain size, archive size and ratio, volume size, CRC, "
                     "whether a password is set) as a table, and a line per volume file saying whether it is "
                     "present, missing or of the wrong size. The status is 0 when the header could be read, also "
                     "when volumes are missing."));
    t += "\n";
    // The names listed here are the keys a script looks for in the output, so a translation has to
    // leave them as they are, and a change to the JSON needs a change here.
    t += entry("    --json", _("one JSON array on standard output, an object per archive: archive, plain_size, "
                               "packed_size, ratio (archive bytes per plain byte), volume_size, crc, volume_count, "
                               "password, complete, volumes (index, path, present, size, expected_size); or archive "
                               "and error (code, message, gloss). A name that is not valid UTF-8 comes as "
                               "archive_bytes or path_bytes instead: the base64 of its bytes"));
    return t;
}

// Missing volumes are explained by pointing to unpack, so the wording there also serves this page.
std::string test_help() {
    std::string t = format(_("Usage: %s\n"), _("kelvo test [OPTION]... [ARCHIVE]...")) + "\n";
    t += paragraph(_("Decodes each ARCHIVE in full and checks its CRC; nothing is written. Prints OK per archive "
                     "unless -q. A missing volume is asked for as with unpack. With no ARCHIVE, or -, the archive "
                     "is read from standard input."));
    t += "\n";
    t += entry("-p, --password", _("ask for the password on the terminal"));
    t += entry(_("    --password-file F"), _("read the password from the first line of F"));
    t += entry("-q, --quiet", _("no progress bar, no OK"));
    t += entry("-v, --verbose", _("the same as the default"));
    return t;
}

// Writes `text` to standard output; the exit status.
int print(const std::string& text) {
    // Help that could not be written, as on a full disk, is not a success: the reason goes to the
    // console's error output and the status is 16, so a script that captures the text notices.
    if (write_standard_output(text)) return EXIT_OK;
    Console::instance().error(standard_output_failure_text());
    return EXIT_TOOL_FAILURE;
}

}  // namespace

// A page is built whole and then written by one call, so the outcome of that write alone decides
// the status. The parts end in a newline themselves, and the one added between them makes the
// blank line. An empty topic gives the general page.
int help_command(const std::string& topic) {
    std::string text;
    if (topic.empty()) text = overview() + "\n" + password_note() + "\n" + exit_status_note();
    else if (topic == "pack") text = pack_help() + "\n" + password_note() + "\n" + exit_status_note();
    else if (topic == "unpack") text = unpack_help() + "\n" + password_note() + "\n" + exit_status_note();
    else if (topic == "info") text = info_help() + "\n" + exit_status_note();
    else if (topic == "test") text = test_help() + "\n" + password_note() + "\n" + exit_status_note();
    else if (topic == "help") text = format(_("Usage: %s\n"), _("kelvo help [COMMAND]"));
    else {
        // The topic was typed by the user and may hold control characters, so it is escaped before
        // it is shown. Nothing goes to standard output in this case.
        usage_hint(format(_("no help on '%s': the commands are pack, unpack, info and test"), shown_name(topic)));
        return EXIT_USAGE;
    }
    // The pointer to the manual is added here once, so the functions that build the pages leave it
    // out.
    return print(text + "\n" + _("See kelvo(1) for more.") + "\n");
}

int version_command() {
    // Goes through the same function as the help, so a failed write gives status 16 here too.
    return print(std::string("kelvo ") + KELVO_VERSION + "\n");
}

// Through stdio, not the C++ streams: a file that includes <iostream> makes every run of the
// command set up the standard streams and their locale's facets before main.
void usage_hint(const std::string& error) {
    // The error is put in as it comes, so a caller that quotes user input has to escape it first,
    // as help_command does. It must not end in a newline, since one is added.
    const std::string text = "kelvo: " + error + "\n" + _("Try 'kelvo --help' for more information.") + "\n";
    std::fputs(text.c_str(), stderr);
    // Pushes the message out at once, even if stderr has been given a buffer.
    std::fflush(stderr);
}

}  // namespace kelvo::tool
