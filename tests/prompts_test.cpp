// The questions for a missing volume: their texts and styles byte for byte, the beep before
// each, Retry and Cancel, the default without a terminal, the host's handler installed through
// the C interface, and the bounded formatting behind the texts.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "api/shared_context.h"
#include "container/bit_reader.h"
#include "container/volume_files.h"
#include "kelvo/kelvo.h"
#include "platform/message_box.h"
#include "support/memory_context.h"

namespace {

using namespace kelvo::engine;
using kelvo::platform::FileCall;
using kelvo::test::MemoryContext;

// The expected texts are written as escapes, independent of the library's converter:
// \xEA = ę, \xB3 = ł, \xBF = ż, \xE6 = ć, \xB9 = ą, \xF3 = ó.
const std::string kInsertDisk = "Prosz\xEA w\xB3o\xBFy\xE6 dysk z plikiem ";
const std::string kAtDrive = " do stacji ";
// Both literals are split because a hex escape takes in every hex digit that follows: unsplit,
// \xB9d and \xF3b would each be read as one escape too large for a char.
const std::string kOpenFailed = "B\xB3\xB9" "d przy pr\xF3" "bie otwarcia pliku ";

// Volume `index` of `archive` is open (it must exist) and the next one is missing.
void open_volume(MemoryContext& mc, const std::string& archive, std::int16_t index) {
    // Splitting comes first, since volume_file_name builds its name from the parts stored in
    // volumes. A failed ASSERT leaves only this helper, so the calling test still runs on.
    ASSERT_TRUE(split_archive_path(mc.volumes(), archive.c_str()));
    std::string name = volume_file_name(mc.volumes(), index);
    // A file that the test has put there beforehand keeps its contents; the cancel test relies on
    // this for its 50 bytes.
    if (!mc.files().exists(name)) mc.files().put(name, std::string("current volume"));
    mc.volumes().volume_index = index;
    mc.volumes().input_handle = buffer_open(mc.buffer(), mc.platform(), name.c_str(), 0x0010);
    ASSERT_NE(mc.volumes().input_handle, HFILE_ERROR);
    // The numbers show the step of one switch: a successful one takes volume_size off the mark,
    // 5000 - 1000 = 4000, as the retry test checks.
    mc.volumes().volume_size = 1000;
    mc.volumes().volume_mark = 5000;
    mc.volumes().prompt_caption = "Dekompresja";
    // The open made above is forgotten here, so the counts in the tests cover the attempts on the
    // next volume alone.
    mc.files().clear_calls();
}

struct PromptCase {
    const char* archive;
    std::string text;  // Windows-1250
    unsigned style;
};

class PromptTexts : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptTexts, AreFormattedAndStyledExactly) {
    const PromptCase& c = GetParam();
    MemoryContext mc;
    int owner_window = 0;
    open_volume(mc, c.archive, 0);
    mc.volumes().prompt_window = &owner_window;
    mc.volumes().prompt_caption = "Moja aplikacja";
    next_input_volume(mc.archive());
    ASSERT_EQ(mc.prompts().size(), 1u);
    EXPECT_EQ(mc.prompts()[0].text, c.text);
    EXPECT_EQ(mc.prompts()[0].style, c.style);
    EXPECT_EQ(mc.prompts()[0].caption, "Moja aplikacja");
    EXPECT_EQ(mc.prompts()[0].owner, &owner_window);
    EXPECT_EQ(mc.events(), (std::vector<std::string>{"beep:65535", "box"}));
}

// The disk text is expected for an upper-case A or B directly followed by a colon. The drive is
// cut from the path and moved to the end: A:\BACKUP.DAT gives \BACKUP.001, then A:. Lower-case
// letters, other drives, a longer prefix such as AB: and a path without a colon get the other text
// with the whole path.
INSTANTIATE_TEST_SUITE_P(
    Paths, PromptTexts,
    ::testing::Values(PromptCase{"A:\\BACKUP.DAT", kInsertDisk + "\\BACKUP.001" + kAtDrive + "A:", 0x0041},
                      PromptCase{"B:\\DIR\\X.ARC", kInsertDisk + "\\DIR\\X.001" + kAtDrive + "B:", 0x0041},
                      PromptCase{"A:BACKUP.DAT", kInsertDisk + "BACKUP.001" + kAtDrive + "A:", 0x0041},
                      PromptCase{"a:\\BACKUP.DAT", kOpenFailed + "a:\\BACKUP.001", 0x0035},
                      PromptCase{"b:\\BACKUP.DAT", kOpenFailed + "b:\\BACKUP.001", 0x0035},
                      PromptCase{"C:\\BACKUP.DAT", kOpenFailed + "C:\\BACKUP.001", 0x0035},
                      PromptCase{"AB:\\X.DAT", kOpenFailed + "AB:\\X.001", 0x0035},
                      PromptCase{"A\\B.DAT", kOpenFailed + "A\\B.001", 0x0035},
                      PromptCase{"/mnt/floppy/backup.dat", kOpenFailed + "/mnt/floppy/backup.001", 0x0035}));

TEST(Prompts, NullOwnerAndCaptionArePassedOn) {
    MemoryContext mc;
    open_volume(mc, "C:\\BACKUP.DAT", 0);
    mc.volumes().prompt_window = nullptr;
    mc.volumes().prompt_caption = nullptr;
    next_input_volume(mc.archive());
    ASSERT_EQ(mc.prompts().size(), 1u);
    EXPECT_EQ(mc.prompts()[0].owner, nullptr);
    EXPECT_EQ(mc.prompts()[0].caption, "(null)");
}

// The longest volume names still give whole prompts.
TEST(Prompts, LongestNameIsNotCut) {
    for (const std::string drive : {"A:", "C:"}) {
        MemoryContext mc;
        // The drive, the filler and the extension add up to PATH_LIMIT: 2 + (PATH_LIMIT - 6) + 4.
        // Replacing .DAT with .001 keeps the length, so the volume name in the question is at the
        // limit too.
        std::string archive = drive + std::string(kelvo::platform::PATH_LIMIT - drive.size() - 4, 'n') + ".DAT";
        ASSERT_EQ(archive.size(), kelvo::platform::PATH_LIMIT);
        open_volume(mc, archive, 0);
        next_input_volume(mc.archive());
        ASSERT_EQ(mc.prompts().size(), 1u);
        std::string volume1 = archive.substr(0, archive.size() - 4) + ".001";
        std::string expected = drive == "A:" ? kInsertDisk + volume1.substr(2) + kAtDrive + "A:" : kOpenFailed + volume1;
        EXPECT_EQ(mc.prompts()[0].text, expected);
    }
}

TEST(Prompts, RetryUntilTheFileAppears) {
    MemoryContext mc;
    open_volume(mc, "C:\\BACKUP.DAT", 0);
    mc.answers = {kelvo::platform::IDRETRY, kelvo::platform::IDRETRY, kelvo::platform::IDRETRY};
    // The hook runs after the question is recorded and before its answer takes effect, so at size
    // 3 the file appears just in time for the third Retry.
    mc.before_answer = [](MemoryContext& m, const kelvo::test::PromptRecord&) {
        if (m.prompts().size() == 3) m.files().put("C:\\BACKUP.001", std::string("next"));
    };
    next_input_volume(mc.archive());
    EXPECT_FALSE(failed(mc.error()));
    EXPECT_EQ(mc.prompts().size(), 3u);
    EXPECT_EQ(mc.events(), (std::vector<std::string>{"beep:65535", "box", "beep:65535", "box", "beep:65535", "box"}));
    // One attempt before the first question and one after each of the three Retry answers.
    EXPECT_EQ(mc.count_calls(FileCall::open, "C:\\BACKUP.001"), 4u);
    EXPECT_NE(mc.volumes().input_handle, HFILE_ERROR);
    EXPECT_EQ(mc.volumes().volume_index, 1);
    EXPECT_EQ(mc.volumes().volume_mark, 4000u) << "moved on once, however many questions";
    EXPECT_EQ(buffer_read_byte(mc.buffer(), mc.platform(), mc.error(), mc.volumes().input_handle), 'n');
    EXPECT_EQ(mc.files().open_handles(), 1u);
}

// Every answer other than Cancel tries the file again: OK, Retry, 0 from a box that failed, and
// anything else.
class PromptAnswers : public ::testing::TestWithParam<int> {};

TEST_P(PromptAnswers, OtherThanCancelTryAgain) {
    MemoryContext mc;
    open_volume(mc, "A:\\BACKUP.DAT", 0);
    // One answer is queued. The first failed open uses it, the second finds the queue empty and
    // gets Cancel, which makes two questions and two attempts.
    mc.answers = {GetParam()};
    next_input_volume(mc.archive());
    EXPECT_EQ(mc.prompts().size(), 2u);
    EXPECT_EQ(mc.count_calls(FileCall::open, "A:\\BACKUP.001"), 2u);
    EXPECT_EQ(mc.error().error_code, RESULT_USER_ABORTED);  // the second answer is Cancel
}

// The value 2 is left out: it is the Windows code for Cancel, the one answer that ends the
// questions.
INSTANTIATE_TEST_SUITE_P(Answers, PromptAnswers, ::testing::Values(0, 1, 3, 4, 5, 6, 7, -1, 0x7FFF));

TEST(Prompts, CancelEndsWithUserAbortedAndTheReaderReadsNothingMore) {
    MemoryContext mc;
    mc.files().put("C:\\BACKUP.DAT", std::string(40 + 10, 'x'));
    open_volume(mc, "C:\\BACKUP.DAT", 0);
    // Volume 2 exists while volume 1 is missing, so a switch that skipped ahead would find a file
    // to open and fail the checks below.
    mc.files().put("C:\\BACKUP.002", std::string("not this one"));
    next_input_volume(mc.archive());
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_USER_ABORTED);
    EXPECT_EQ(mc.volumes().input_handle, HFILE_ERROR);
    EXPECT_EQ(mc.prompts().size(), 1u);
    EXPECT_EQ(mc.files().open_handles(), 0u);
    EXPECT_EQ(mc.count_calls(FileCall::open), 1u);

    // The packed stream goes on in zero bits; no file is read, the code stays.
    mc.volumes().packed_count = 500;
    mc.files().clear_calls();
    bit_reader_start(mc.reader(), mc.archive());
    // 50 reads of 16 bits ask for 100 bytes. Each gives zero, and packed_count stays at 500
    // because bytes that were not fetched are not counted.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(read_bits(mc.reader(), mc.archive(), 16), 0);
    EXPECT_TRUE(mc.files().calls().empty());
    EXPECT_EQ(mc.volumes().packed_count, 500u);
    EXPECT_EQ(mc.error().error_code, RESULT_USER_ABORTED);
    EXPECT_EQ(mc.prompts().size(), 1u);
    std::vector<std::string> left = {"C:\\BACKUP.002", "C:\\BACKUP.DAT"};
    EXPECT_EQ(mc.files().paths(), left);
    EXPECT_EQ(mc.contents("C:\\BACKUP.DAT"), std::string(50, 'x'));
}

// Through the reader, as the unpack operation meets it: the cancelled switch comes from the
// fetch of the last byte of volume 0.
TEST(Prompts, CancelDuringReadingKeepsItsCode) {
    MemoryContext mc;
    std::vector<std::uint8_t> v0(40 + 60, 0xAB);
    mc.files().put("D:\\R.ARC", v0);
    ASSERT_TRUE(split_archive_path(mc.volumes(), "D:\\R.ARC"));
    mc.volumes().input_handle = buffer_open(mc.buffer(), mc.platform(), "D:\\R.ARC", 0x0010);
    std::uint8_t header[40];
    // Reading the header by hand leaves the file position on the first packed byte, where the bit
    // reader has to begin.
    ASSERT_EQ(kelvo::platform::_lread(mc.platform(), mc.volumes().input_handle, header, 40), 40);
    mc.volumes().packed_count = 160;
    mc.volumes().volume_size = 100;
    // The mark is the packed_count at which volume 0 is used up. The volume holds 100 - 40 = 60 of
    // the 160 packed bytes, so 100 are left when its end is reached.
    mc.volumes().volume_mark = 160 - 100 + 40;
    bit_reader_start(mc.reader(), mc.archive());
    // 29 reads cover 58 of the 60 bytes and so stay short of the end. The 30 after them run past
    // it, and their values are not checked.
    for (int i = 0; i < 29; ++i) EXPECT_EQ(read_bits(mc.reader(), mc.archive(), 16), 0xABAB) << i;
    for (int i = 0; i < 30; ++i) read_bits(mc.reader(), mc.archive(), 16);
    EXPECT_EQ(mc.error().error_code, RESULT_USER_ABORTED);
    EXPECT_EQ(mc.prompts().size(), 1u);
    EXPECT_EQ(mc.volumes().packed_count, 100u);
    EXPECT_EQ(mc.files().open_handles(), 0u);
}

// Without a handler the question goes to the controlling terminal; a process that has none is
// answered Cancel at once.  Run in a child that has left its session's terminal.
TEST(Prompts, NoTerminalGivesUserAbortedAtOnce) {
    // A failed assertion in the child would be recorded in its own copy of the memory and lost, so
    // the child reports through its exit code: 10 for setsid, 12 for the path, 11 for a wrong
    // outcome.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);  // a prompt that waits would otherwise hang the test
        // setsid fails for the leader of a process group, which a freshly forked child is not. The
        // new session has no controlling terminal.
        if (setsid() < 0) _exit(10);
        MemoryContext mc;
        // This replaces the recording handler that the context came with.
        mc.platform().prompts = kelvo::platform::PromptService{};  // the default
        if (!split_archive_path(mc.volumes(), "C:\\BACKUP.DAT")) _exit(12);
        mc.files().put("C:\\BACKUP.DAT", std::string("zero"));
        mc.volumes().input_handle = buffer_open(mc.buffer(), mc.platform(), "C:\\BACKUP.DAT", 0x0010);
        mc.volumes().prompt_caption = "Dekompresja";
        next_input_volume(mc.archive());
        bool ok = failed(mc.error()) && mc.error().error_code == RESULT_USER_ABORTED &&
                  mc.count_calls(FileCall::open, "C:\\BACKUP.001") == 1 && mc.files().open_handles() == 0;
        // _exit skips exit handlers and the flushing of stdio buffers inherited from the parent,
        // which could otherwise print twice.
        _exit(ok ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------------------------
// The handler that a host installs through the C interface

struct HostAnswers {
    std::vector<std::string> texts;
    std::vector<unsigned> styles;
    std::vector<std::string> captions;
    void* owner = nullptr;
};

// The texts are copied, so the pointers need not outlive the call. Both must be non-null, as each
// becomes a std::string.
int host_handler(void* user_data, kelvo_window owner, const char* text, const char* caption, unsigned style) {
    auto* h = static_cast<HostAnswers*>(user_data);
    h->texts.push_back(text);
    h->captions.push_back(caption);
    h->styles.push_back(style);
    h->owner = owner;
    return KELVO_IDCANCEL;
}

TEST(Prompts, HandlerInstalledThroughTheCInterfaceIsAsked) {
    HostAnswers answers;
    kelvo_set_prompt_handler(&host_handler, &answers);
    kelvo::platform::MemoryFileBackend files;
    files.put("A:\\BACKUP.DAT", std::string("zero"));
    std::int16_t code = 0;
    std::size_t open_after = 99;
    {
        // The shared context is used while operation holds it. Results go into code and
        // open_after, which outlive the block, and are checked after the release.
        SharedOperation operation;
        ASSERT_TRUE(operation.acquired());
        Context& ctx = operation.context();
        kelvo::platform::FileBackend* saved = ctx.platform->files;
        ctx.platform->files = &files;
        VolumeFiles& volumes = ctx.archive.volumes;
        // The context is shared by the whole process, so errors and volume fields from an earlier
        // operation are cleared before this one sets its own.
        ctx.error = ErrorState{};
        volumes = VolumeFiles{};
        ASSERT_TRUE(split_archive_path(volumes, "A:\\BACKUP.DAT"));
        volumes.input_handle = buffer_open(ctx.archive.buffer, *ctx.platform, "A:\\BACKUP.DAT", 0x0010);
        volumes.prompt_caption = "Dekompresja";
        int owner = 0;
        volumes.prompt_window = &owner;
        next_input_volume(ctx.archive);
        code = ctx.error.error_code;
        open_after = files.open_handles();
        // The shared platform gets its own files back and the window address is cleared, because
        // files and owner are locals that end before the context does.
        ctx.platform->files = saved;
        volumes.prompt_window = nullptr;
    }
    // The handler is removed before the checks, since the ASSERT below may leave the test and the
    // shared platform would then keep a pointer to answers after its end.
    kelvo_set_prompt_handler(nullptr, nullptr);
    EXPECT_EQ(code, RESULT_USER_ABORTED);
    EXPECT_EQ(open_after, 0u);
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_EQ(answers.texts[0], kInsertDisk + "\\BACKUP.001" + kAtDrive + "A:");
    EXPECT_EQ(answers.styles[0], 0x0041u);
    EXPECT_EQ(answers.captions[0], "Dekompresja");
    EXPECT_NE(answers.owner, nullptr);
    // NULL puts the default back.
    EXPECT_EQ(shared_context().platform.prompts.handler, nullptr);
}

// ---------------------------------------------------------------------------------------------
// MessageBeep and MessageBox

TEST(PromptService, HandlerGetsEveryArgumentAndItsAnswerIsReturned) {
    MemoryContext mc;
    mc.answers = {7};
    int owner = 0;
    EXPECT_EQ(kelvo::platform::MessageBox(mc.platform().prompts, &owner, "tekst", "tytu\xB3", 0x35), 7);
    ASSERT_EQ(mc.prompts().size(), 1u);
    EXPECT_EQ(mc.prompts()[0].text, "tekst");
    EXPECT_EQ(mc.prompts()[0].caption, "tytu\xB3");
    EXPECT_EQ(mc.prompts()[0].style, 0x35u);
    EXPECT_EQ(mc.prompts()[0].owner, &owner);
    kelvo::platform::MessageBeep(mc.platform().prompts, 0xFFFF);
    EXPECT_EQ(mc.events().back(), "beep:65535");
}

// ---------------------------------------------------------------------------------------------
// wsprintf

struct FormatCase {
    const char* format;
    std::vector<const char*> arguments;
    std::size_t size;
    std::string expected;
};

class Wsprintf : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Wsprintf, SubstitutesInOrderAndNeverWritesPastTheBuffer) {
    const FormatCase& c = GetParam();
    // 16 bytes beyond the stated size serve as a guard: a write past size shows as a changed '#'.
    std::vector<char> buffer(c.size + 16, '#');
    std::size_t n = kelvo::platform::wsprintf(buffer.data(), c.size, c.format, c.arguments.data(), c.arguments.size());
    for (std::size_t i = c.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "byte " << i << " overwritten";
    // With size 0 there is no room even for the terminator, so the buffer holds no string to
    // compare.
    if (c.size == 0) {
        EXPECT_EQ(n, 0u);
        return;
    }
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(std::string(buffer.data()), c.expected);
}

// The terminator takes one byte of size: with 6, "abc d" fills five and the rest of defgh is
// dropped. Only %s is replaced, so %d and a lone % at the end are copied as they are, and surplus
// arguments are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, Wsprintf,
    ::testing::Values(FormatCase{"plik %s do stacji %s", {"X", "A:"}, 64, "plik X do stacji A:"},
                      FormatCase{"%s%s%s", {"a", "b", "c"}, 64, "abc"},
                      FormatCase{"%s and %s", {"one"}, 64, "one and "},       // a missing argument is empty
                      FormatCase{"%s", {"%s"}, 64, "%s"},                    // an argument is not expanded again
                      FormatCase{"100% %d %", {}, 64, "100% %d %"},
                      FormatCase{"abc %s", {"defgh"}, 6, "abc d"},           // cut, terminated
                      FormatCase{"abc", {}, 4, "abc"},
                      FormatCase{"abcd", {}, 4, "abc"},
                      FormatCase{"%s", {"xyz"}, 1, ""},
                      FormatCase{"%s", {"xyz"}, 0, ""},
                      FormatCase{"", {"xyz"}, 8, ""}));

}  // namespace
