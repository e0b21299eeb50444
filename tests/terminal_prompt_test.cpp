// The default prompt on the controlling terminal, driven for real through a pseudo-terminal: a
// child process makes the terminal its own, is asked, and the test reads what it shows and
// types the answers.  Also the process without any terminal, and the beep.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/message_box.h"
#include "platform/terminal_prompt.h"

namespace {

using kelvo::platform::IDCANCEL;
using kelvo::platform::IDOK;
using kelvo::platform::IDRETRY;
using kelvo::platform::terminal_beep;
using kelvo::platform::terminal_message_box;

// Windows-1250 texts, written as escapes: \xB3 = ł, \xB9 = ą, \xF3 = ó.
const char* kOpenFailed = "B\xB3\xB9" "d przy pr\xF3" "bie otwarcia pliku C:\\BACKUP.001";
const char* kOpenFailedUtf8 = "B\xC5\x82\xC4\x85" "d przy pr\xC3\xB3" "bie otwarcia pliku C:\\BACKUP.001";
constexpr const char* kChoicesEnd = " > ";

enum class ChildAction { ask, beep };

struct Session {
    // The locale the environment names (LANG; LC_ALL and the other LC_ variables are cleared),
    // and the one the program sets with setlocale (none: it never calls setlocale).
    const char* locale = "C.UTF-8";
    const char* host_locale = nullptr;
    const char* messages_locale = nullptr;  // LC_MESSAGES, when set
    const char* text = kOpenFailed;
    const char* caption = "Dekompresja";
    unsigned style = 0x35;
    ChildAction action = ChildAction::ask;
    // The answers typed, each once the question has been shown one more time.
    std::vector<std::string> answers;
    bool hang_up_after_question = false;    // close the terminal instead of answering
    bool signal_after_question = false;     // interrupt the question with a signal
};

struct Outcome {
    int exit_code = -1;  // the child's answer; -1 when it did not exit normally
    std::string shown;   // everything the child wrote on the terminal
};

std::size_t count_of(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

void on_signal(int) {}

// Reads from the master side until `done` holds or the child has gone; false on a stall.
template <typename Done>
bool read_until(int master, std::string& shown, Done done) {
    for (int waited = 0; !done(); ) {
        pollfd p{master, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            if (++waited > 600) return false;  // a minute without output: the child is stuck
            continue;
        }
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return done();  // the child closed the terminal
        shown.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

Outcome run(const Session& s) {
    Outcome out;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return out;
    }
    std::string slave_name = ptsname(master);
    pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        close(master);
        return out;
    }
    if (child == 0) {
        alarm(120);
        close(master);
        if (setsid() < 0) _exit(100);
        int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0) _exit(101);
        ioctl(slave, TIOCSCTTY, 0);
        if (s.hang_up_after_question) signal(SIGHUP, SIG_IGN);
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sa.sa_flags = 0;  // no restart: the read is interrupted
        sigaction(SIGUSR1, &sa, nullptr);
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE", "LANG"}) unsetenv(name);
        if (s.locale != nullptr) setenv("LANG", s.locale, 1);
        if (s.messages_locale != nullptr) setenv("LC_MESSAGES", s.messages_locale, 1);
        if (s.host_locale != nullptr && std::setlocale(LC_ALL, s.host_locale) == nullptr) _exit(102);
        const std::string global_before = std::setlocale(LC_ALL, nullptr);
        if (s.action == ChildAction::beep) {
            terminal_beep();
            _exit(0);
        }
        int answer = terminal_message_box(s.text, s.caption, s.style);
        // The prompt leaves the program's own locale as it was.
        if (global_before != std::setlocale(LC_ALL, nullptr)) _exit(103);
        _exit(answer);
    }

    bool stalled = false;
    for (std::size_t i = 0; i < s.answers.size() && !stalled; ++i) {
        stalled = !read_until(master, out.shown, [&] { return count_of(out.shown, kChoicesEnd) > i; });
        if (!stalled) (void)!write(master, s.answers[i].data(), s.answers[i].size());
    }
    int status = 0;
    bool reaped = false;
    if (s.hang_up_after_question || s.signal_after_question) {
        stalled = !read_until(master, out.shown, [&] { return count_of(out.shown, kChoicesEnd) > 0; });
        if (s.signal_after_question && !stalled) {
            // The signal can land after the question is shown but before the child waits for
            // the answer, and is then lost; it is sent again until the child has answered.
            for (int tries = 0; tries < 1200 && !reaped; ++tries) {
                kill(child, SIGUSR1);
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    char buf[512];
                    ssize_t n = read(master, buf, sizeof buf);
                    if (n > 0) out.shown.append(buf, static_cast<std::size_t>(n));
                }
                reaped = waitpid(child, &status, WNOHANG) == child;
            }
        }
        if (s.hang_up_after_question) {
            close(master);
            master = -1;
        }
    }
    if (master >= 0 && !reaped) read_until(master, out.shown, [] { return false; });
    if (stalled) kill(child, SIGKILL);
    if (!reaped) waitpid(child, &status, 0);
    if (master >= 0) close(master);
    EXPECT_FALSE(stalled) << "the question never came; shown so far: " << out.shown;
    if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    return out;
}

TEST(TerminalPrompt, ShowsTheTextInTheTerminalsEncodingWithTheButtonsOfTheStyle) {
    Session s;
    s.answers = {"a\n"};
    Outcome o = run(s);
    EXPECT_EQ(o.exit_code, IDCANCEL);
    EXPECT_NE(o.shown.find(kOpenFailedUtf8), std::string::npos) << o.shown;
    EXPECT_NE(o.shown.find("Dekompresja"), std::string::npos) << o.shown;
    EXPECT_NE(o.shown.find("[P] Pon\xC3\xB3w"), std::string::npos) << o.shown;
    EXPECT_NE(o.shown.find("[A] Anuluj"), std::string::npos) << o.shown;
    EXPECT_EQ(o.shown.find("[O] OK"), std::string::npos) << o.shown;
}

TEST(TerminalPrompt, OkCancelStyleOffersOk) {
    Session s;
    s.style = 0x41;
    s.answers = {"o\n"};
    Outcome o = run(s);
    EXPECT_EQ(o.exit_code, IDOK);
    EXPECT_NE(o.shown.find("[O] OK"), std::string::npos) << o.shown;
    EXPECT_NE(o.shown.find("[A] Anuluj"), std::string::npos) << o.shown;
    EXPECT_EQ(o.shown.find("Pon"), std::string::npos) << o.shown;
}

struct AnswerCase {
    unsigned style;
    std::vector<std::string> typed;
    int answer;
    std::size_t questions;  // how many times the buttons were offered
};

class TerminalAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TerminalAnswers, MapToTheButtons) {
    const AnswerCase& c = GetParam();
    Session s;
    s.style = c.style;
    s.answers = c.typed;
    Outcome o = run(s);
    EXPECT_EQ(o.exit_code, c.answer) << o.shown;
    EXPECT_EQ(count_of(o.shown, kChoicesEnd), c.questions) << o.shown;
}

INSTANTIATE_TEST_SUITE_P(
    Typed, TerminalAnswers,
    ::testing::Values(AnswerCase{0x35, {"p\n"}, IDRETRY, 1}, AnswerCase{0x35, {"R\n"}, IDRETRY, 1},
                      AnswerCase{0x35, {"\n"}, IDRETRY, 1},  // the first button is the default
                      AnswerCase{0x35, {"  ponów\r\n"}, IDRETRY, 1}, AnswerCase{0x35, {"A\n"}, IDCANCEL, 1},
                      AnswerCase{0x35, {"cancel\n"}, IDCANCEL, 1}, AnswerCase{0x35, {"o\n", "p\n"}, IDRETRY, 2},
                      AnswerCase{0x35, {"x\n", "?\n", "a\n"}, IDCANCEL, 3}, AnswerCase{0x41, {"\n"}, IDOK, 1},
                      AnswerCase{0x41, {"O\n"}, IDOK, 1}, AnswerCase{0x41, {"p\n", "a\n"}, IDCANCEL, 2},
                      AnswerCase{0x41, {"\x04"}, IDCANCEL, 1}));  // end of input (Ctrl-D)

TEST(TerminalPrompt, HangUpCountsAsCancel) {
    Session s;
    s.hang_up_after_question = true;
    EXPECT_EQ(run(s).exit_code, IDCANCEL);
}

TEST(TerminalPrompt, SignalDuringTheQuestionCountsAsCancel) {
    Session s;
    s.signal_after_question = true;
    EXPECT_EQ(run(s).exit_code, IDCANCEL);
}

// A program that never calls setlocale still shows Polish letters when the user's locale has
// them: the prompt looks the environment's locale up without making it the program's.
TEST(TerminalPrompt, TheEnvironmentsLocaleDecidesWithoutSetlocale) {
    const struct {
        const char* locale;
        const char* host_locale;
        const char* messages_locale;
        bool utf8;
    } cases[] = {
        {"pl_PL.UTF-8", nullptr, nullptr, true},
        {"C.UTF-8", nullptr, nullptr, true},
        {"pl_PL.UTF-8", nullptr, "xx_YY.UTF-8", true},  // a category naming no installed locale
        {"pl_PL.UTF-8", "C", nullptr, true},             // the host's "C" does not hide the user's
        {nullptr, "C.UTF-8", nullptr, true},             // no locale in the environment: the host's
        {"C", nullptr, nullptr, false},
        {nullptr, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        Session s;
        s.locale = c.locale;
        s.host_locale = c.host_locale;
        s.messages_locale = c.messages_locale;
        s.answers = {"a\n"};
        Outcome o = run(s);
        const std::string label = std::string(c.locale ? c.locale : "-") + " " + (c.host_locale ? c.host_locale : "-");
        EXPECT_EQ(o.exit_code, IDCANCEL) << label;
        EXPECT_EQ(o.shown.find(kOpenFailedUtf8) != std::string::npos, c.utf8) << label << ": " << o.shown;
        if (!c.utf8) {
            for (unsigned char ch : o.shown) EXPECT_LT(ch, 0x80) << label;
        }
    }
}

TEST(TerminalPrompt, AsciiTerminalGetsTransliteratedText) {
    Session s;
    s.locale = "C";
    s.answers = {"a\n"};
    Outcome o = run(s);
    EXPECT_EQ(o.exit_code, IDCANCEL);
    EXPECT_NE(o.shown.find("d przy pr"), std::string::npos) << o.shown;
    EXPECT_NE(o.shown.find("bie otwarcia pliku C:\\BACKUP.001"), std::string::npos) << o.shown;
    for (unsigned char c : o.shown) EXPECT_LT(c, 0x80) << "a byte the terminal cannot show";
}

TEST(TerminalPrompt, ControlCharactersAndUndefinedBytesAreShownAsQuestionMarks) {
    Session s;
    s.text = "x\x1B[2Jy\x07z\x81w";
    s.caption = nullptr;
    s.answers = {"a\n"};
    Outcome o = run(s);
    EXPECT_EQ(o.exit_code, IDCANCEL);
    EXPECT_NE(o.shown.find("x?[2Jy?z?w"), std::string::npos) << o.shown;
    EXPECT_EQ(o.shown.find('\x1B'), std::string::npos);
    EXPECT_EQ(o.shown.find('\x07'), std::string::npos);
}

TEST(TerminalPrompt, BeepIsABelOnTheTerminal) {
    Session s;
    s.action = ChildAction::beep;
    Outcome o = run(s);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.shown, "\a");
}

// A process without a controlling terminal cannot ask anyone: Cancel at once, and no beep.
TEST(TerminalPrompt, NoTerminalAnswersCancelAtOnce) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);  // a question that waits would otherwise hang the test
        if (setsid() < 0) _exit(100);
        terminal_beep();
        int a = terminal_message_box(kOpenFailed, "Dekompresja", 0x35);
        int b = terminal_message_box(kOpenFailed, "Dekompresja", 0x41);
        _exit(a == IDCANCEL && b == IDCANCEL ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
