// kelvo info: what an archive's header says and which of its volume files are there.
//
// The text form is for people; --json prints one array with an object per archive, for
// scripts.  The status is 0 whenever the header could be read, also for an archive with
// missing volumes (its "complete" says so; `kelvo test` checks the data itself), and the
// library's code when it could not.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "failure_text.h"
#include "json_text.h"
#include "kelvo/kelvo.hpp"
#include "numbers.h"
#include "standard_output.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

constexpr std::uint32_t STORED_DEFAULT = 0xFFFFFFFFu;

std::string hex32(std::uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", v);
    return buffer;
}

struct Counts {
    unsigned missing = 0;
    unsigned wrong_size = 0;
};

Counts count_problems(const kelvo::ArchiveInfo& info) {
    Counts c;
    for (const auto& v : info.volumes) {
        if (!v.present) ++c.missing;
        else if (v.size != v.expected_size) ++c.wrong_size;
    }
    return c;
}

void print_text(std::ostream& out, const std::string& archive, const kelvo::ArchiveInfo& info) {
    const std::uint64_t archive_bytes = static_cast<std::uint64_t>(info.packed_size) + 40;
    out << archive << "\n";
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    out << "  " << format(_("plain size    %s bytes (%s)"), n(info.plain_size), human_bytes(info.plain_size)) << "\n";
    out << "  " << format(_("packed size   %s bytes + 40-byte header; %s of the plain size"), n(info.packed_size),
                          percent(archive_bytes, info.plain_size))
        << "\n";
    out << "  ";
    if (info.volume_size == STORED_DEFAULT) out << _("volume size   library default (stored as -1: not split)");
    else if (info.volume_size == 0xFFFFFFFEu) out << _("volume size   not split");
    else out << format(_("volume size   %s bytes (%s)"), n(info.volume_size), human_bytes(info.volume_size));
    out << "\n  " << format(_("volumes       %s"), n(info.volumes.size()));
    if (info.volume_count != info.volumes.size()) out << format(_(" (the header counts %s)"), n(info.volume_count));
    out << "\n";
    out << "  " << (info.has_password ? _("password      yes (an access check; the data is not encrypted)") : _("password      no"))
        << "\n";
    out << "  " << format(_("CRC           %s"), hex32(info.crc)) << "\n";
    for (const auto& v : info.volumes) {
        out << "  " << format(_("volume %s"), n(static_cast<std::uint64_t>(v.index)))
            << (v.index < 10 ? "    " : v.index < 100 ? "   " : "  ") << v.path << "  ";
        if (!v.present) out << format(_("MISSING (%s bytes expected)"), n(v.expected_size));
        else if (v.size < v.expected_size) out << format(_("TOO SHORT: %s of %s bytes"), n(v.size), n(v.expected_size));
        else if (v.size > v.expected_size) out << format(_("TOO LONG: %s bytes, %s expected"), n(v.size), n(v.expected_size));
        else out << format(_("present, %s bytes"), n(v.size));
        out << "\n";
    }
    Counts c = count_problems(info);
    out << "  ";
    if (info.complete()) {
        out << _("status        complete") << "\n";
    } else {
        out << _("status        incomplete:");
        if (c.missing) out << " " << format(plural("%s volume file missing", "%s volume files missing", c.missing), n(c.missing));
        if (c.missing && c.wrong_size) out << ",";
        if (c.wrong_size)
            out << " " << format(plural("%s volume file of the wrong size", "%s volume files of the wrong size", c.wrong_size),
                                 n(c.wrong_size));
        out << "\n";
    }
}

void print_json(std::ostream& out, const std::string& archive, const kelvo::ArchiveInfo& info) {
    out << "{\"archive\":" << json_string(archive);
    if (info.code != 0) {
        out << ",\"error\":{\"code\":" << info.code << ",\"message\":" << json_string(kelvo::message(info.code))
            << ",\"gloss\":" << json_string(result_text(info.code, false)) << "}}";
        return;
    }
    // The ratio: bytes of the archive, header included, per plain byte (null for an empty file).
    std::string ratio = "null";
    if (info.plain_size != 0) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.4f",
                      static_cast<double>(info.packed_size + 40.0) / static_cast<double>(info.plain_size));
        ratio = buffer;
    }
    out << ",\"plain_size\":" << info.plain_size << ",\"packed_size\":" << info.packed_size
        << ",\"ratio\":" << ratio
        << ",\"volume_size\":" << info.volume_size << ",\"crc\":\"" << hex32(info.crc) << "\""
        << ",\"volume_count\":" << info.volume_count << ",\"password\":" << (info.has_password ? "true" : "false")
        << ",\"complete\":" << (info.complete() ? "true" : "false") << ",\"volumes\":[";
    for (std::size_t i = 0; i < info.volumes.size(); ++i) {
        const auto& v = info.volumes[i];
        if (i) out << ",";
        out << "{\"index\":" << v.index << ",\"path\":" << json_string(v.path)
            << ",\"present\":" << (v.present ? "true" : "false") << ",\"size\":" << v.size
            << ",\"expected_size\":" << v.expected_size << "}";
    }
    out << "]}";
}

}  // namespace

int info_command(const CommandLine& line) {
    Console& console = Console::instance();
    int status = EXIT_OK;
    std::ostringstream out;
    if (line.json) out << "[";
    bool first = true;
    for (std::size_t i = 0; i < line.operands.size(); ++i) {
        const std::string& archive = line.operands[i];
        struct stat st;
        if (::stat(archive.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            console.error(format(_("%s: is a directory"), archive));
            status = combine_status(status, EXIT_USAGE);
            continue;
        }
        kelvo::ArchiveInfo info = kelvo::read_info(archive);
        if (line.json) {
            if (!first) out << ",";
            first = false;
            out << "\n";
            print_json(out, archive, info);
        } else if (info.code == 0) {
            print_text(out, archive, info);
        }
        if (info.code != 0) {
            console.error(truncated_archive_text(archive, info.code).value_or(failure_text(archive, info.code, "", false)));
            status = combine_status(status, exit_status_of(info.code));
        }
    }
    if (line.json) out << "\n]\n";
    if (!write_standard_output(out.str())) {
        console.error(standard_output_failure_text());
        status = combine_status(status, EXIT_TOOL_FAILURE);
    }
    return status;
}

}  // namespace kelvo::tool
