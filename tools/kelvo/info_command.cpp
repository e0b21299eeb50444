// kelvo info: what an archive's header says and which of its volume files are there.
//
// The text form is for people: the header's fields as an aligned table, sizes with grouped
// digits and in binary units, the ratio as a percentage, and a line per volume file saying
// whether it is present, missing or of another size than the header gives it.  Labels are
// translated, so the columns are measured in display columns.  --json prints one array with
// an object per archive, for scripts; it is never translated.  The status is 0 whenever the
// header could be read, also for an archive with missing volumes (its "complete" says so;
// `kelvo test` checks the data itself), and the library's code when it could not.
#include <cstdio>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "commands.h"
#include "console.h"
#include "display_text.h"
#include "exit_status.h"
#include "failure_text.h"
#include "interrupted_runs.h"
#include "json_text.h"
#include "kelvo/kelvo.hpp"
#include "numbers.h"
#include "shown_name.h"
#include "standard_output.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

constexpr std::uint32_t STORED_DEFAULT = 0xFFFFFFFFu;
constexpr std::uint64_t HEADER_BYTES = 40;

std::string hex32(std::uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", v);
    return buffer;
}

// "120,000 bytes (117.2 KiB)", the unit only where it says more than the bytes.
std::string size_text(std::uint64_t bytes) {
    std::string text = format(plural("%s byte", "%s bytes", bytes), grouped(bytes));
    if (bytes >= 1024) text += " (" + human_bytes(bytes) + ")";
    return text;
}

std::string status_text(const kelvo::ArchiveInfo& info) {
    if (info.complete()) return _("complete");
    unsigned missing = 0, wrong_size = 0;
    for (const auto& v : info.volumes) {
        if (!v.present) ++missing;
        else if (v.size != v.expected_size) ++wrong_size;
    }
    std::string text = _("incomplete:");
    if (missing != 0)
        text.append(" ").append(
            format(plural("%s volume file missing", "%s volume files missing", missing), std::to_string(missing)));
    if (missing != 0 && wrong_size != 0) text += ",";
    if (wrong_size != 0)
        text.append(" ").append(format(
            plural("%s volume file of the wrong size", "%s volume files of the wrong size", wrong_size),
            std::to_string(wrong_size)));
    return text;
}

// Rows of cells, printed with each column as wide as its widest cell; `right` columns are
// aligned to the right (numbers).
struct Table {
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> right;

    std::string print(const std::string& indent) const {
        std::vector<std::size_t> widths;
        for (const auto& row : rows)
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (widths.size() <= c) widths.push_back(0);
                widths[c] = std::max(widths[c], display_width(row[c]));
            }
        std::string out;
        for (const auto& row : rows) {
            std::string line = indent;
            for (std::size_t c = 0; c < row.size(); ++c) {
                const bool last = c + 1 == row.size();
                const std::size_t pad = widths[c] - display_width(row[c]);
                if (c < right.size() && right[c]) line.append(pad, ' ').append(row[c]);
                else line.append(row[c]).append(last ? 0 : pad, ' ');
                if (!last) line.append("  ");
            }
            out += line + "\n";
        }
        return out;
    }
};

std::string text_of(const std::string& archive, const kelvo::ArchiveInfo& info) {
    const std::uint64_t archive_bytes = static_cast<std::uint64_t>(info.packed_size) + HEADER_BYTES;
    const std::size_t count = info.volumes.size();

    Table fields;
    fields.rows.push_back({_("Plain size"), size_text(info.plain_size)});
    std::string archive_size = format(plural("%s in %s volume", "%s in %s volumes", count), size_text(archive_bytes),
                                      std::to_string(count));
    if (info.volume_count != count)
        archive_size += " " + format(_("(the header counts %s)"), std::to_string(info.volume_count));
    fields.rows.push_back({_("Archive size"), archive_size});
    fields.rows.push_back({_("Ratio"), info.plain_size == 0 ? std::string("-")
                                                            : format(_("%s of the plain size"),
                                                                     percent(archive_bytes, info.plain_size))});
    std::string volume_size;
    if (info.volume_size == STORED_DEFAULT) volume_size = _("not split (stored as -1, the library's default)");
    else if (info.volume_size == kelvo::NO_SPLIT) volume_size = _("not split");
    else volume_size = size_text(info.volume_size);
    fields.rows.push_back({_("Volume size"), volume_size});
    fields.rows.push_back({_("Password"), info.has_password ? _("yes (an access check; the data is not encrypted)")
                                                            : _("no")});
    fields.rows.push_back({_("CRC"), hex32(info.crc)});
    fields.rows.push_back({_("Status"), status_text(info)});

    Table volumes;
    volumes.right = {true, false, true, false};
    volumes.rows.push_back({_("Volume"), _("File"), _("Bytes"), _("State")});
    for (const kelvo::VolumeInfo& v : info.volumes) {
        std::string state;
        std::string expected = grouped(v.expected_size);
        if (!v.present) state = format(_("missing (%s bytes expected)"), expected);
        else if (v.size < v.expected_size) state = format(_("too short (%s bytes expected)"), expected);
        else if (v.size > v.expected_size) state = format(_("too long (%s bytes expected)"), expected);
        else state = _("present");
        volumes.rows.push_back({std::to_string(v.index), shown_name(v.path), v.present ? grouped(v.size) : "-", state});
    }
    return shown_name(archive) + "\n" + fields.print("  ") + "\n" + volumes.print("  ");
}

std::string json_of(const std::string& archive, const kelvo::ArchiveInfo& info) {
    std::ostringstream out;
    out << "{" << json_name("archive", archive);
    if (info.code != 0) {
        out << ",\"error\":{\"code\":" << info.code << ",\"message\":" << json_string(kelvo::message(info.code))
            << ",\"gloss\":" << json_string(result_text(info.code, false)) << "}}";
        return out.str();
    }
    // The ratio: bytes of the archive, header included, per plain byte (null for an empty file).
    std::string ratio = "null";
    if (info.plain_size != 0) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.4f",
                      static_cast<double>(info.packed_size + HEADER_BYTES) / static_cast<double>(info.plain_size));
        ratio = buffer;
    }
    out << ",\"plain_size\":" << info.plain_size << ",\"packed_size\":" << info.packed_size << ",\"ratio\":" << ratio
        << ",\"volume_size\":" << info.volume_size << ",\"crc\":\"" << hex32(info.crc) << "\""
        << ",\"volume_count\":" << info.volume_count << ",\"password\":" << (info.has_password ? "true" : "false")
        << ",\"complete\":" << (info.complete() ? "true" : "false") << ",\"volumes\":[";
    for (std::size_t i = 0; i < info.volumes.size(); ++i) {
        const auto& v = info.volumes[i];
        if (i) out << ",";
        out << "{\"index\":" << v.index << "," << json_name("path", v.path)
            << ",\"present\":" << (v.present ? "true" : "false") << ",\"size\":" << v.size
            << ",\"expected_size\":" << v.expected_size << "}";
    }
    out << "]}";
    return out.str();
}

}  // namespace

int info_command(const CommandLine& line) {
    Console& console = Console::instance();
    int status = EXIT_OK;
    std::string out;
    std::vector<std::string> objects;
    for (const std::string& archive : line.operands) {
        struct stat st;
        if (::stat(archive.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            console.error(format(_("%s: is a directory"), shown_name(archive)));
            status = combine_status(status, EXIT_USAGE);
            continue;
        }
        put_right_interrupted_runs(archive);
        kelvo::ArchiveInfo info = kelvo::read_info(archive);
        if (line.json) {
            objects.push_back(json_of(archive, info));
        } else if (info.code == 0) {
            if (!out.empty()) out += "\n";
            out += text_of(archive, info);
        }
        if (info.code != 0) {
            console.error(truncated_archive_text(archive, info.code).value_or(failure_text(archive, info.code, "", false)));
            status = combine_status(status, exit_status_of(info.code));
        }
    }
    if (line.json) {
        out.assign(1, '[');
        for (std::size_t i = 0; i < objects.size(); ++i) {
            out += i ? ",\n" : "\n";
            out += objects[i];
        }
        out += "\n]\n";
    }
    if (!write_standard_output(out)) {
        console.error(standard_output_failure_text());
        status = combine_status(status, EXIT_TOOL_FAILURE);
    }
    return status;
}

}  // namespace kelvo::tool
