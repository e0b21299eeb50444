// Obtaining the password.
#include "password.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "console.h"
#include "kelvo/kelvo.hpp"
#include "shown_name.h"
#include "terminal.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

// Failures come back in the outcome's error text, and usage is set only for an empty or mismatched
// entry, not when there is no terminal or no line could be read.
PasswordOutcome from_terminal(bool packing) {
    PasswordOutcome out;
    auto terminal = Terminal::open();
    if (!terminal) {
        out.error = format(_("-p asks for the password on the terminal, and there is none (use --password-file or %s)"),
                           PASSWORD_VARIABLE);
        return out;
    }
    auto first = terminal->read_line(_("Password: "), false);
    if (!first) {
        out.error = _("no password was entered");
        return out;
    }
    // An empty password is not a password: taken as one, it would pack or test without any.
    if (first->empty()) {
        out.error = _("the password is empty");
        out.usage = true;
        return out;
    }
    // The second prompt appears only when packing, where a typing slip would otherwise become the
    // password unnoticed. If the second read yields nothing, that counts as a mismatch too.
    if (packing) {
        auto second = terminal->read_line(_("Password again: "), false);
        if (!second || *second != *first) {
            out.error = _("the two passwords differ");
            out.usage = true;
            return out;
        }
    }
    out.password = *first;
    return out;
}

// Only the first line of the file counts; whatever follows it is ignored.
PasswordOutcome from_file(const std::string& path) {
    PasswordOutcome out;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved before the calls that build the message, since any of them may overwrite errno.
        int e = errno;
        out.error = format(_("cannot read the password file %s: %s"), shown_name(path), std::strerror(e));
        return out;
    }
    std::string line;
    std::getline(in, line);
    // An empty file sets only failbit and eofbit, so it passes this test and is caught below by
    // the empty line; badbit means the read itself failed.
    if (in.bad()) {
        out.error = format(_("cannot read the password file %s"), shown_name(path));
        return out;
    }
    // Binary mode keeps the carriage return of a CRLF file: "abc\r\n" is read as "abc\r" and
    // becomes "abc". Just one is removed, and other trailing whitespace stays part of the
    // password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        out.error = format(_("the password file %s holds no password: its first line is empty"), shown_name(path));
        out.usage = true;
        return out;
    }
    out.password = line;
    return out;
}

}  // namespace

// Returns nullopt for an acceptable password, otherwise the translated reason. Length is counted
// in bytes, so a two-byte UTF-8 letter counts twice. The cast to unsigned char keeps bytes from
// 0x80 up from comparing as negative, and so as control characters, where char is signed.
std::optional<std::string> password_problem(const std::string& password) {
    if (password.size() > PASSWORD_MAX_BYTES)
        return format(plural("the password is %s byte long; at most %s are stored",
                             "the password is %s bytes long; at most %s are stored", password.size()),
                      std::to_string(password.size()), std::to_string(PASSWORD_MAX_BYTES));
    // Control characters are refused as a whole: some of them cannot be stored, and which ones
    // is no business of the person choosing a password.
    for (char c : password)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::string(_("the password may not hold control characters"));
    if (!kelvo::password_is_storable(password)) return std::string(_("the password holds a character that cannot be stored"));
    return std::nullopt;
}

void note_password_source(const PasswordOutcome& password) {
    Console& console = Console::instance();
    if (password.from_environment && console.verbose())
        console.note(format(_("the password comes from the environment variable %s"), PASSWORD_VARIABLE));
}

PasswordOutcome obtain_password(const CommandLine& line, bool packing) {
    PasswordOutcome out;
    switch (line.password_source) {
        case PasswordSource::terminal: out = from_terminal(packing); break;
        case PasswordSource::file: out = from_file(line.password_file); break;
        case PasswordSource::none:
            // The variable is consulted only when the command line names no source. If it is
            // unset, both password and error stay empty.
            if (const char* env = std::getenv(PASSWORD_VARIABLE)) {
                out.password = env;
                out.from_environment = true;
            }
            break;
    }
    // An earlier error is kept, and the storage rules apply only when packing.
    if (out.error.empty() && packing && !out.password.empty()) {
        if (auto problem = password_problem(out.password)) {
            out.error = *problem;
            out.usage = true;
        }
    }
    return out;
}

}  // namespace kelvo::tool
