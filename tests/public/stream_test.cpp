// The C++ interface's callbacks, as a host program sees them through kelvo.hpp alone: a reader
// of unknown size and a writer per volume (both ways of handing over volume 0), a reader per
// volume and an output callback for unpacking, every callback failing at every point that
// matters, cancelling at the first block, at a volume switch and at the end, and sources and
// sinks of different kinds in one call.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stop_token>

#include "kelvo/kelvo.hpp"
#include "test_data.h"

namespace {

using kelvo::public_test::Bytes;
using kelvo::public_test::read_file;
using kelvo::public_test::sample;
using kelvo::public_test::split_at;
using kelvo::public_test::TemporaryDirectory;
using kelvo::public_test::write_file;
using Volumes = std::vector<std::vector<std::uint8_t>>;

// A reader over bytes in memory that hands them out in pieces of varying size, as a socket
// does, and counts its calls; it can be told to fail.
struct PieceReader {
    // Not owned. The bytes must outlive the reader, and the pointer must be set before the first
    // call, because the callback dereferences it without a check.
    const Bytes* data = nullptr;
    std::size_t position = 0;
    unsigned calls = 0;
    // Compared with a count that is raised before the test, so 1 means the very first call. Only
    // that one call fails; it leaves position alone, and a further call would carry on with the
    // data.
    unsigned fail_at = 0;  // the call that fails (from 1); 0: none
    // Read only on the failing call: a plain -1, a count one larger than the buffer, or a thrown
    // std::system_error. Only the last of these carries a reason that the test can look for in the
    // result.
    enum class How { negative, too_many, throws } how = How::negative;

    // The callback holds a pointer to this object, so the object must neither move nor die while a
    // pack or unpack may still call it. That is why the helpers take it by reference.
    kelvo::Reader reader() {
        return [this](std::span<std::uint8_t> buffer) -> std::int64_t {
            ++calls;
            if (calls == fail_at) {
                if (how == How::throws) throw std::system_error(ECONNRESET, std::system_category());
                if (how == How::too_many) return static_cast<std::int64_t>(buffer.size()) + 1;
                return -1;
            }
            // The third term varies the piece size between 1 and 3000. Call 1 gives 1 + 7919 %
            // 3000 = 1920 bytes, call 2 gives 839 and call 3 gives 2758, if the buffer has room.
            // As it is at least 1, a non-empty buffer gets 0 only when the data is used up, and 0
            // is how the end is signalled.
            std::size_t n = std::min<std::size_t>({buffer.size(), data->size() - position, 1 + (calls * 7919) % 3000});
            std::copy_n(data->begin() + static_cast<std::ptrdiff_t>(position), n, buffer.begin());
            position += n;
            return static_cast<std::int64_t>(n);
        };
    }
};

// A VolumeWriter that keeps the volumes, records every call, and fails or stops where told.
struct RecordingWriter {
    // Ordered by volume number, so the order in which volumes were begun does not matter when they
    // are compared later. An entry appears at a successful begin and goes again at a discard.
    std::map<std::uint32_t, Bytes> volumes;
    std::vector<std::string> events;
    std::vector<std::uint32_t> discarded;
    // Starts true and can only drop to false, so one stray write anywhere in the run is
    // remembered.
    bool backward_writes_only_for_the_header = true;
    // Faults: the call on that volume returns false (the write: its nth on that volume).
    std::optional<std::uint32_t> fail_begin, fail_end;
    // The volume and which write on it, counted from 1: {0, 3} refuses the third write to volume 0
    // and leaves the other volumes alone.
    std::optional<std::pair<std::uint32_t, unsigned>> fail_write;
    // Applies to volume 1 only, and to every write on it.
    bool write_throws = false;
    // A stop requested from inside a call: begin or end of that volume.
    std::stop_source* stop = nullptr;
    std::optional<std::uint32_t> stop_in_begin, stop_in_end;
    // Counts only writes that arrive once the stop source has been triggered. Without a stop
    // source it stays 0.
    unsigned writes_after_stop = 0;
    std::map<std::uint32_t, unsigned> writes;

    // The four callbacks capture this, so the recorder must stay in place until the pack has
    // returned. The tests set the faults on the recorder itself, and the callbacks look at them at
    // call time.
    kelvo::VolumeWriter writer(bool first_volume_last) {
        kelvo::VolumeWriter w;
        w.first_volume_last = first_volume_last;
        w.begin = [this](std::uint32_t v) {
            // Recorded before any fault is applied, so a begin that fails still shows up in the
            // events. FailingCallback has to allow for that when it works out which volumes were
            // really begun.
            events.push_back("begin " + std::to_string(v));
            // The stop is requested but the begin still succeeds, so this volume counts as begun
            // and has to be discarded with the others. An empty optional never equals a number, so
            // an unset fault never fires.
            if (stop != nullptr && stop_in_begin == v) stop->request_stop();
            if (fail_begin == v) return false;
            // Creates the entry even if no write follows, so a volume that was begun and then left
            // behind is visible as an empty one.
            volumes[v].clear();
            return true;
        };
        w.write = [this](std::uint32_t v, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
            events.push_back("write " + std::to_string(v) + " @" + std::to_string(offset) + " " + std::to_string(bytes.size()));
            if (stop != nullptr && stop->stop_requested()) ++writes_after_stop;
            // Counted before the faults are checked, so a refused write uses up its number too.
            unsigned n = ++writes[v];
            if (write_throws && v == 1) throw std::system_error(ENOSPC, std::system_category());
            if (fail_write && fail_write->first == v && fail_write->second == n) return false;
            Bytes& b = volumes[v];
            // A write must continue exactly at the end of what the volume holds. The one exception
            // is a header-sized write at offset 0 of volume 0, which replaces the placeholder.
            // Anything else, a gap as well as an overlap, clears the flag.
            if (offset != b.size() && !(v == 0 && offset == 0 && bytes.size() == kelvo::HEADER_SIZE))
                backward_writes_only_for_the_header = false;
            // Only ever grows the volume. When the header is written over the placeholder at
            // offset 0, the data behind it must stay.
            if (b.size() < offset + bytes.size()) b.resize(offset + bytes.size());
            std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
            return true;
        };
        w.end = [this](std::uint32_t v) {
            events.push_back("end " + std::to_string(v));
            if (stop != nullptr && stop_in_end == v) stop->request_stop();
            // True when no fault is set, since an empty optional differs from every number.
            return fail_end != v;
        };
        w.discard = [this](std::uint32_t v) {
            events.push_back("discard " + std::to_string(v));
            discarded.push_back(v);
            // Dropping the bytes lets a test prove that all was discarded by checking that the map
            // is empty.
            volumes.erase(v);
        };
        return w;
    }

    // Copies the volumes in ascending number. The numbers themselves are lost, so a missing volume
    // would show as a shorter list or as a mismatch against the expected one.
    Volumes as_volumes() const {
        Volumes out;
        for (const auto& [v, bytes] : volumes) out.push_back(bytes);
        return out;
    }
    std::vector<std::string> calls_named(const std::string& name) const {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "begin" finds "begin 0" and "begin 12".
        for (const auto& e : events)
            if (e.rfind(name, 0) == 0) out.push_back(e);
        return out;
    }
};

// No size hint is passed, so the pack learns the length only when the reader returns 0. Both
// objects come by reference because the callbacks point into them and the caller inspects them
// afterwards.
kelvo::Result pack_stream(PieceReader& reader, RecordingWriter& writer, bool first_volume_last,
                          const kelvo::PackOptions& options) {
    return kelvo::pack(kelvo::PlainSource::from_reader(reader.reader()),
                       kelvo::ArchiveSink::to_writer(writer.writer(first_volume_last)), options);
}

// A reader of unknown size into a writer per volume gives the archive compress() gives.
class ToAWriter : public ::testing::TestWithParam<bool> {};

TEST_P(ToAWriter, GivesTheSameVolumesAndHandsVolumeZeroOverAsItSays) {
    const bool first_volume_last = GetParam();
    // The unsplit run covers the case in which volume 0 is also the last volume; the 5000 limit
    // covers the split one. The checks below depend on the number of volumes, not on which limit
    // was used.
    for (std::uint64_t volume_size : {kelvo::NO_SPLIT, std::uint64_t{5000}}) {
        SCOPED_TRACE(volume_size);
        const Bytes data = sample(40000);
        Volumes expected;
        ASSERT_TRUE(kelvo::compress(data, expected, split_at(volume_size)).ok());
        PieceReader reader{&data};
        RecordingWriter writer;
        kelvo::Result r = pack_stream(reader, writer, first_volume_last, split_at(volume_size));
        // On success the code is the number of volumes. This is an assertion that stops the test
        // because the event checks below index from the end of the list.
        ASSERT_EQ(r.code, static_cast<int>(expected.size())) << r.error.message();
        EXPECT_EQ(r.plain_size, data.size());
        EXPECT_EQ(writer.as_volumes(), expected);
        EXPECT_TRUE(writer.discarded.empty());
        const std::size_t n = expected.size();
        // Every volume begins once and ends once; the last calls end volume 0.
        EXPECT_EQ(writer.calls_named("begin").size(), n);
        EXPECT_EQ(writer.calls_named("end").size(), n);
        ASSERT_GE(writer.events.size(), 2u);
        EXPECT_EQ(writer.events.back(), "end 0");
        if (first_volume_last) {
            // Each volume whole and in order, volume 0 last: nothing goes back.
            EXPECT_TRUE(writer.backward_writes_only_for_the_header);
            // Volume 0 is held back, so the first volume the writer hears of is 1, unless volume 0
            // is the only one.
            EXPECT_EQ(writer.events.front(), n == 1 ? "begin 0" : "begin 1");
            EXPECT_EQ(writer.events[writer.events.size() - 3], "begin 0");
            // The held volume arrives in a single write of its full size, so the final three
            // events are its begin, that write and its end.
            EXPECT_EQ(writer.events[writer.events.size() - 2], "write 0 @0 " + std::to_string(expected[0].size()));
        } else {
            // Volume 0 first, with its placeholder; the header last, at offset 0, once.
            EXPECT_EQ(writer.events.front(), "begin 0");
            // The 40 in both strings has to agree with kelvo::HEADER_SIZE. If they differed, the
            // recorder would take the final header write for a stray backward write and clear its
            // flag.
            EXPECT_EQ(writer.events[1], "write 0 @0 40");
            EXPECT_EQ(writer.events[writer.events.size() - 2], "write 0 @0 40");
            EXPECT_TRUE(writer.backward_writes_only_for_the_header);
            if (n > 1) {
                // The last volume is closed before the header is written, so volume 0 stays open
                // from the first event to the last. With one volume there is no such end, and the
                // event in this place is a write to volume 0.
                EXPECT_EQ(writer.events[writer.events.size() - 3], "end " + std::to_string(n - 1));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ToAWriter, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "volume_zero_last" : "header_last"); });

TEST(FromAReader, ReportsProgressAgainstTheSizeHintOrNone) {
    const Bytes data = sample(30000);
    // A hint of 0 stands for an unknown size and must be reported as a total of 0, not as a guess
    // or as the bytes read so far.
    for (std::uint64_t hint : {std::uint64_t{0}, std::uint64_t{30000}}) {
        PieceReader reader{&data};
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
        kelvo::PackOptions options;
        // Returns nothing, unlike the handlers in the cancel tests, which return a bool. The
        // option takes both forms, and this one can never cancel.
        options.progress = [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); };
        Bytes archive;
        // Larger than the 30000 bytes of input, so that running out of room is not what this test
        // meets.
        std::vector<std::uint8_t> buffer(40000);
        kelvo::Result r = kelvo::pack(kelvo::PlainSource::from_reader(reader.reader(), hint),
                                      kelvo::ArchiveSink::to_buffer(buffer), options);
        ASSERT_EQ(r.code, 1);
        ASSERT_FALSE(reports.empty());
        for (const auto& [done, total] : reports) EXPECT_EQ(total, hint);
        EXPECT_EQ(reports.back().first, data.size());
    }
}

// Callbacks that fail: the code, the reason, and every volume begun handed back for discarding
// (none with keep_partial).
struct WriterFault {
    const char* name;
    bool first_volume_last;
    // A plain function pointer, which a lambda without captures converts to. It runs on fresh
    // objects before each pack, so the same fault can be set up again for both values of
    // keep_partial.
    void (*set)(PieceReader&, RecordingWriter&);
    int code;
    int error;  // errno carried by a callback's std::system_error; 0: none
    // When checked, the volume the result must name as the one in which the failure occurred.
    int volume_index;  // -1: not checked
};

class FailingCallback : public ::testing::TestWithParam<WriterFault> {};

TEST_P(FailingCallback, GivesItsCodeAndDiscardsEveryVolumeBegun) {
    const WriterFault& c = GetParam();
    const Bytes data = sample(40000);
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keeping" : "discarding");
        PieceReader reader{&data};
        RecordingWriter writer;
        c.set(reader, writer);
        kelvo::PackOptions options = split_at(3000);
        options.keep_partial = keep;
        kelvo::Result r = pack_stream(reader, writer, c.first_volume_last, options);
        EXPECT_EQ(r.code, c.code);
        // A callback that merely returns false or -1 has no reason to give, so the error must be
        // empty. Only a thrown std::system_error has its code passed on, and then unchanged.
        EXPECT_EQ(r.error, c.error != 0 ? std::error_code(c.error, std::system_category()) : std::error_code())
            << r.error.message();
        if (c.volume_index >= 0) {
            EXPECT_EQ(r.volume_index, c.volume_index);
        }
        std::vector<std::uint32_t> begun;
        // Skips the six characters of "begin " to reach the number: "begin 12" gives 12.
        for (const auto& e : writer.calls_named("begin")) begun.push_back(static_cast<std::uint32_t>(std::stoul(e.substr(6))));
        // A volume whose begin failed was never handed over and so must not be discarded. That
        // begin is the last one recorded, since nothing is begun after a failure: with volume 2
        // failing, begins 0, 1, 2 leave 0 and 1.
        if (c.code == KELVO_TARGET_CREATE_ERROR && !begun.empty()) begun.pop_back();  // the begin that failed
        if (keep) {
            EXPECT_TRUE(writer.discarded.empty());
        } else {
            // Both lists are sorted because the order of the discards is not part of the check,
            // only that each volume begun is discarded exactly once.
            std::sort(begun.begin(), begun.end());
            std::vector<std::uint32_t> discarded = writer.discarded;
            std::sort(discarded.begin(), discarded.end());
            EXPECT_EQ(discarded, begun);
            // Discarding is the last thing that happens.
            for (std::size_t i = writer.events.size() - writer.discarded.size(); i < writer.events.size(); ++i)
                EXPECT_EQ(writer.events[i].rfind("discard", 0), 0u) << writer.events[i];
        }
    }
}

// In the header_last way volume 0 gets three writes here: placeholder, data, header. Refusing
// write 1 or write 3 therefore hits the first or the last of them. In the volume_zero_last way it
// gets only one, so write 1 is the whole volume. When volume 3 cannot begin in that way, volume 0
// has not been begun yet and must not be among the discarded.
INSTANTIATE_TEST_SUITE_P(
    Points, FailingCallback,
    ::testing::Values(
        WriterFault{"reader_fails_at_its_first_call", false, [](PieceReader& r, RecordingWriter&) { r.fail_at = 1; },
                    KELVO_READ_ERROR, 0, -1},
        WriterFault{"reader_fails_later", false, [](PieceReader& r, RecordingWriter&) { r.fail_at = 12; }, KELVO_READ_ERROR,
                    0, -1},
        WriterFault{"reader_throws_its_reason", false,
                    [](PieceReader& r, RecordingWriter&) {
                        // The four earlier calls hand out at most 1920 + 839 + 2758 + 1677 = 7194
                        // of the 40000 bytes, so the failure falls in the middle of the input.
                        r.fail_at = 5;
                        r.how = PieceReader::How::throws;
                    },
                    KELVO_READ_ERROR, ECONNRESET, -1},
        WriterFault{"reader_gives_more_than_asked", false,
                    [](PieceReader& r, RecordingWriter&) {
                        r.fail_at = 3;
                        r.how = PieceReader::How::too_many;
                    },
                    KELVO_READ_ERROR, 0, -1},
        WriterFault{"volume_0_cannot_begin", false, [](PieceReader&, RecordingWriter& w) { w.fail_begin = 0; },
                    KELVO_TARGET_CREATE_ERROR, 0, 0},
        WriterFault{"volume_2_cannot_begin", false, [](PieceReader&, RecordingWriter& w) { w.fail_begin = 2; },
                    KELVO_TARGET_CREATE_ERROR, 0, 2},
        WriterFault{"placeholder_write_refused", false,
                    [](PieceReader&, RecordingWriter& w) { w.fail_write = std::pair<std::uint32_t, unsigned>{0, 1}; },
                    KELVO_WRITE_ERROR, 0, 0},
        WriterFault{"volume_1_write_refused", false,
                    [](PieceReader&, RecordingWriter& w) { w.fail_write = std::pair<std::uint32_t, unsigned>{1, 1}; },
                    KELVO_WRITE_ERROR, 0, -1},
        WriterFault{"volume_1_write_throws", false, [](PieceReader&, RecordingWriter& w) { w.write_throws = true; },
                    KELVO_WRITE_ERROR, ENOSPC, -1},
        WriterFault{"header_write_refused", false,
                    [](PieceReader&, RecordingWriter& w) { w.fail_write = std::pair<std::uint32_t, unsigned>{0, 3}; },
                    KELVO_WRITE_ERROR, 0, 0},
        WriterFault{"volume_1_cannot_end", false, [](PieceReader&, RecordingWriter& w) { w.fail_end = 1; },
                    KELVO_CLOSE_ERROR, 0, 1},
        WriterFault{"volume_0_cannot_end", false, [](PieceReader&, RecordingWriter& w) { w.fail_end = 0; },
                    KELVO_CLOSE_ERROR, 0, 0},
        WriterFault{"held_volume_0_cannot_begin", true, [](PieceReader&, RecordingWriter& w) { w.fail_begin = 0; },
                    KELVO_TARGET_CREATE_ERROR, 0, -1},
        WriterFault{"held_volume_0_write_refused", true,
                    [](PieceReader&, RecordingWriter& w) { w.fail_write = std::pair<std::uint32_t, unsigned>{0, 1}; },
                    KELVO_WRITE_ERROR, 0, -1},
        WriterFault{"held_volume_0_cannot_end", true, [](PieceReader&, RecordingWriter& w) { w.fail_end = 0; },
                    KELVO_CLOSE_ERROR, 0, -1},
        WriterFault{"volume_3_cannot_begin_while_volume_0_is_held", true,
                    [](PieceReader&, RecordingWriter& w) { w.fail_begin = 3; }, KELVO_TARGET_CREATE_ERROR, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancelling a pack: from the progress handler at the first block, by the stop token when a
// volume begins, and once everything but the header has been written.
struct PackCancel {
    const char* name;
    bool first_volume_last;
    int report;                         // the progress report that returns false; 0: none
    std::optional<std::uint32_t> stop_in_begin;
    // A flag and not a number, because the last volume is known only once the test has compressed
    // the data for comparison.
    bool stop_at_last_end;
};

class CancelledPack : public ::testing::TestWithParam<PackCancel> {};

TEST_P(CancelledPack, EndsWithTheCancelAndDiscardsEverything) {
    const PackCancel& c = GetParam();
    const Bytes data = sample(40000);
    Volumes expected;
    // At least four volumes make sure that volume 2 exists and is neither the first nor the last,
    // so stopping there is a stop at a real switch. Stopping within the last volume's end is then
    // also distinct from volume 0.
    ASSERT_GE(kelvo::compress(data, expected, split_at(3000)).volumes(), 4);
    PieceReader reader{&data};
    RecordingWriter writer;
    std::stop_source stop;
    writer.stop = &stop;
    writer.stop_in_begin = c.stop_in_begin;
    // At this point what remains is the header, or the whole of volume 0 when it is held back. The
    // cancel must still win, though all the other volumes are complete.
    if (c.stop_at_last_end) writer.stop_in_end = static_cast<std::uint32_t>(expected.size() - 1);
    kelvo::PackOptions options = split_at(3000);
    options.stop = stop.get_token();
    int reports = 0;
    // Report 1 compares 1 with c.report and returns false when that is 1. With c.report at 0 the
    // count never matches, so the handler lets the pack run and the stop token has to end it.
    options.progress = [&](std::uint64_t, std::uint64_t) { return ++reports != c.report; };
    kelvo::Result r = pack_stream(reader, writer, c.first_volume_last, options);
    EXPECT_EQ(r.code, KELVO_USER_ABORTED);
    EXPECT_TRUE(r.cancelled());
    // Tells something only in the cases that use the stop token, since a progress handler
    // returning false does not trigger the stop source.
    EXPECT_EQ(writer.writes_after_stop, 0u);
    if (c.report > 0) {
        // The counter would be higher if the handler were called again after it had asked for the
        // cancel.
        EXPECT_EQ(reports, c.report);
    }
    EXPECT_TRUE(writer.volumes.empty());  // all discarded
    // Includes the volume during whose begin the stop was requested, because that begin reported
    // success.
    EXPECT_EQ(writer.discarded.size(), writer.calls_named("begin").size());
}

INSTANTIATE_TEST_SUITE_P(
    Points, CancelledPack,
    ::testing::Values(PackCancel{"first_block", false, 1, std::nullopt, false},
                      PackCancel{"first_block_volume_zero_last", true, 1, std::nullopt, false},
                      PackCancel{"volume_switch", false, 0, 2u, false},
                      PackCancel{"volume_switch_volume_zero_last", true, 0, 2u, false},
                      PackCancel{"the_end", false, 0, std::nullopt, true},
                      PackCancel{"the_end_volume_zero_last", true, 0, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Unpacking from a reader per volume.
struct VolumeSource {
    explicit VolumeSource(const Volumes* v) : volumes(v) {}
    const Volumes* volumes;
    // Each reader handed out points at its element here, so the vector must not reallocate while
    // one is in use. It gets its full size in opener(), before the first volume is asked for.
    std::vector<PieceReader> readers;
    // Counts every request, also those that throw or find nothing, so a retry shows as a second
    // request.
    std::map<std::uint32_t, unsigned> asked;
    std::optional<std::uint32_t> missing, throws_for, fails_reading;
    std::stop_source* stop = nullptr;
    std::optional<std::uint32_t> stop_when_asked_for;

    kelvo::VolumeOpener opener() {
        readers.resize(volumes->size());
        return [this](std::uint32_t v) -> kelvo::Reader {
            ++asked[v];
            if (stop != nullptr && stop_when_asked_for == v) stop->request_stop();
            if (throws_for == v) throw std::system_error(EHOSTUNREACH, std::system_category());
            // An empty Reader is how the opener says that there is no such volume. The range check
            // comes first in effect for numbers past the end, which would otherwise index outside
            // the vector.
            if (v >= volumes->size() || missing == v) return {};
            // A fresh reader in the same slot starts at position 0 with no calls counted, so a
            // volume that is opened again is read from its beginning.
            readers[v] = PieceReader{&(*volumes)[v]};
            // The volume opens and its first read works; the second fails. This separates a read
            // failure from a volume that cannot be opened.
            if (fails_reading == v) readers[v].fail_at = 2;
            return readers[v].reader();
        };
    }
};

TEST(FromReaders, AnArchiveComesBackVolumeByVolume) {
    const Bytes data = sample(40000);
    Volumes volumes;
    ASSERT_GE(kelvo::compress(data, volumes, split_at(3000)).volumes(), 4);
    VolumeSource source(&volumes);
    Bytes back;
    kelvo::Result r = kelvo::unpack(kelvo::ArchiveSource::from_reader(source.opener()), kelvo::PlainSink::to_memory(back));
    EXPECT_EQ(r.code, static_cast<int>(volumes.size()));
    EXPECT_EQ(back, data);
    // Indexing the map gives 0 for a volume that was never asked for, so both a skipped volume and
    // a repeated request fail here.
    for (std::uint32_t v = 0; v < volumes.size(); ++v) EXPECT_EQ(source.asked[v], 1u) << v;
}

TEST(FromReaders, AMissingVolumeIsAskedForOnlyWhenAPromptHandlerIsGiven) {
    const Bytes data = sample(40000);
    Volumes volumes;
    ASSERT_GE(kelvo::compress(data, volumes, split_at(3000)).volumes(), 4);
    {
        VolumeSource source(&volumes);
        source.missing = 2;
        // Starts with a byte in it, so finding it empty afterwards proves that the failed unpack
        // cleared it.
        Bytes back = {1};
        kelvo::Result r = kelvo::unpack(kelvo::ArchiveSource::from_reader(source.opener()), kelvo::PlainSink::to_memory(back));
        EXPECT_EQ(r.code, KELVO_USER_ABORTED);
        // A missing volume gives the same code as a cancel by the user. cancelled() and the error
        // are what tell the two apart.
        EXPECT_FALSE(r.cancelled());
        EXPECT_EQ(r.error, std::errc::no_such_file_or_directory);
        EXPECT_EQ(r.volume_index, 2);
        EXPECT_TRUE(back.empty());
        EXPECT_EQ(source.asked[2], 1u);
    }
    {
        VolumeSource source(&volumes);
        source.missing = 2;
        std::vector<kelvo::PromptRequest> prompts;
        kelvo::UnpackOptions options;
        options.prompt = [&](const kelvo::PromptRequest& request) {
            prompts.push_back(request);
            // Without this the opener would return an empty Reader again on the retry.
            source.missing.reset();  // the host fetches the volume, then retries
            return kelvo::PromptAnswer::retry;
        };
        Bytes back;
        kelvo::Result r = kelvo::unpack(kelvo::ArchiveSource::from_reader(source.opener()), kelvo::PlainSink::to_memory(back),
                                        options);
        EXPECT_EQ(r.code, static_cast<int>(volumes.size()));
        EXPECT_FALSE(r.error);
        EXPECT_EQ(back, data);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].volume_index, 2);
        // A volume that comes from a callback has no file name, so the host has to go by
        // volume_index.
        EXPECT_TRUE(prompts[0].volume_path.empty());
        // Once before the prompt and once for the retry.
        EXPECT_EQ(source.asked[2], 2u);
    }
}

TEST(FromReaders, FailuresOfTheOpenerAndOfAVolumesReader) {
    const Bytes data = sample(40000);
    Volumes volumes;
    ASSERT_GE(kelvo::compress(data, volumes, split_at(3000)).volumes(), 4);
    {
        VolumeSource source(&volumes);
        // The thrown reason must come back unchanged, with the same code as for a volume that is
        // simply missing.
        source.throws_for = 1;
        Bytes back;
        kelvo::Result r = kelvo::unpack(kelvo::ArchiveSource::from_reader(source.opener()), kelvo::PlainSink::to_memory(back));
        EXPECT_EQ(r.code, KELVO_USER_ABORTED);
        EXPECT_EQ(r.error, std::error_code(EHOSTUNREACH, std::system_category()));
        EXPECT_TRUE(back.empty());
    }
    {
        VolumeSource source(&volumes);
        source.fails_reading = 3;
        Bytes back;
        kelvo::Result r = kelvo::unpack(kelvo::ArchiveSource::from_reader(source.opener()), kelvo::PlainSink::to_memory(back));
        EXPECT_EQ(r.code, KELVO_READ_ERROR);
        EXPECT_EQ(r.volume_index, 3);
        EXPECT_TRUE(back.empty());
    }
    {
        VolumeSource source(&volumes);
        source.missing = 0;
        // The byte must survive. Volume 0 is needed before any output is created, so unlike the
        // cases above this failure leaves the caller's old contents untouched.
        Bytes back = {4};
        kelvo::Result r = kelvo::unpack(kelvo::ArchiveSource::from_reader(source.opener()), kelvo::PlainSink::to_memory(back));
        EXPECT_EQ(r.code, KELVO_SOURCE_OPEN_ERROR);
        EXPECT_EQ(back, Bytes{4});  // never created
    }
}

// Cancelling an unpack: at the first block, when a further volume is asked for, at the end.
TEST(CancelledUnpack, EndsWithTheCancelAndLeavesNoOutput) {
    const Bytes data = sample(40000);
    Volumes volumes;
    ASSERT_GE(kelvo::compress(data, volumes, split_at(3000)).volumes(), 4);
    struct Case {
        const char* name;
        int report;  // 0: none; -1: the last
        std::optional<std::uint32_t> stop_when_asked_for;
    };
    for (const Case& c : {Case{"first_block", 1, std::nullopt}, Case{"volume_switch", 0, 2u}, Case{"the_end", -1, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        VolumeSource source(&volumes);
        source.stop = &stop;
        source.stop_when_asked_for = c.stop_when_asked_for;
        kelvo::UnpackOptions options;
        options.stop = stop.get_token();
        int reports = 0;
        options.progress = [&](std::uint64_t done, std::uint64_t total) {
            ++reports;
            // For -1 the handler goes on while done is below total and refuses once they are
            // equal, which is the last report. With 0 the count never matches, and the stop
            // requested by the opener ends the run.
            return c.report < 0 ? done < total : reports != c.report;
        };
        Bytes back = {1};
        kelvo::Result r =
            kelvo::unpack(kelvo::ArchiveSource::from_reader(source.opener()), kelvo::PlainSink::to_memory(back), options);
        EXPECT_TRUE(r.cancelled()) << r.code;
        EXPECT_TRUE(back.empty());
        if (c.stop_when_asked_for) {
            // Uses count() since indexing would insert volume 3. Volume 2 was being asked for when
            // the stop came, so no later volume may be requested.
            EXPECT_EQ(source.asked.count(3), 0u);  // nothing read after the stop
        }
    }
}

TEST(ToAnOutputCallback, TheDataArrivesInOrderAndARefusalIsAWriteError) {
    const Bytes data = sample(150000);  // three blocks
    Bytes archive;
    ASSERT_TRUE(kelvo::compress(data, archive).ok());
    Bytes received;
    kelvo::Result r = kelvo::unpack(kelvo::ArchiveSource::from_memory(archive),
                                    kelvo::PlainSink::to_writer([&](const std::uint8_t* p, std::size_t n) {
                                        received.insert(received.end(), p, p + n);
                                        // A piece larger than 65536 bytes would be refused and
                                        // turn the result into a write error, so the success code
                                        // below also proves the limit on piece size.
                                        return n <= 65536;
                                    }));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(received, data);
    int calls = 0;
    r = kelvo::unpack(kelvo::ArchiveSource::from_memory(archive),
                      kelvo::PlainSink::to_writer([&](const std::uint8_t*, std::size_t) { return ++calls < 3; }));
    EXPECT_EQ(r.code, KELVO_WRITE_ERROR);
    EXPECT_EQ(calls, 3);
}

// Sources and sinks of different kinds in one call make the same archive.
TEST(Mixed, EveryKindOfSourceIntoEveryKindOfSink) {
    TemporaryDirectory dir;
    ASSERT_TRUE(dir.made());
    const Bytes data = sample(30000);
    write_file(dir / "in.bin", data);
    Volumes expected;
    ASSERT_GE(kelvo::compress(data, expected, split_at(4000)).volumes(), 3);

    // Reads back as many volume files as the reference archive has, under the names that
    // volume_path() gives them, so the naming and the contents are tested together.
    auto files_of = [&](const std::string& archive) {
        Volumes out;
        for (std::size_t i = 0; i < expected.size(); ++i) out.push_back(read_file(kelvo::volume_path(dir / archive, static_cast<int>(i))));
        return out;
    };
    EXPECT_TRUE(kelvo::pack(kelvo::PlainSource::from_memory(data), kelvo::ArchiveSink::to_files(dir / "m.kel"), split_at(4000)).ok());
    EXPECT_EQ(files_of("m.kel"), expected);
    PieceReader reader{&data};
    EXPECT_TRUE(kelvo::pack(kelvo::PlainSource::from_reader(reader.reader()), kelvo::ArchiveSink::to_files(dir / "r.kel"),
                            split_at(4000))
                    .ok());
    EXPECT_EQ(files_of("r.kel"), expected);
    Volumes from_file;
    EXPECT_TRUE(kelvo::pack(kelvo::PlainSource::from_file(dir / "in.bin"), kelvo::ArchiveSink::to_memory(from_file), split_at(4000)).ok());
    EXPECT_EQ(from_file, expected);
    // Uses the header_last way, so the result matches only after the placeholder in volume 0 has
    // been overwritten.
    RecordingWriter writer;
    EXPECT_TRUE(kelvo::pack(kelvo::PlainSource::from_file(dir / "in.bin"), kelvo::ArchiveSink::to_writer(writer.writer(false)),
                            split_at(4000))
                    .ok());
    EXPECT_EQ(writer.as_volumes(), expected);

    // Back: files into memory, memory into a file.
    Bytes back;
    EXPECT_TRUE(kelvo::unpack(kelvo::ArchiveSource::from_files(dir / "m.kel"), kelvo::PlainSink::to_memory(back)).ok());
    EXPECT_EQ(back, data);
    EXPECT_TRUE(kelvo::unpack(kelvo::ArchiveSource::from_volumes(expected), kelvo::PlainSink::to_file(dir / "out.bin")).ok());
    EXPECT_EQ(read_file(dir / "out.bin"), data);
    // A failed unpack into a file removes the file it created.
    Volumes short_of_one(expected.begin(), expected.end() - 1);
    // Only the last volume is absent, so the unpack gets as far as creating the output before it
    // fails. There is no prompt handler, so the missing volume ends it with the abort code.
    kelvo::Result r = kelvo::unpack(kelvo::ArchiveSource::from_volumes(short_of_one), kelvo::PlainSink::to_file(dir / "cut.bin"));
    EXPECT_EQ(r.code, KELVO_USER_ABORTED);
    // Listed after the failed unpack. The directory itself is searched, since the result code
    // alone does not show whether the file was removed.
    const auto names = dir.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "cut.bin"), 0);
}

TEST(Refusals, CallbacksThatAreMissing) {
    const Bytes data = sample(100);
    Volumes volumes;
    // An empty std::function must be refused through the result. Calling it would throw
    // std::bad_function_call instead.
    kelvo::Result r = kelvo::pack(kelvo::PlainSource::from_reader(kelvo::Reader()), kelvo::ArchiveSink::to_memory(volumes));
    EXPECT_EQ(r.code, KELVO_OTHER_ERROR);
    EXPECT_EQ(r.error, std::errc::invalid_argument);
    r = kelvo::pack(kelvo::PlainSource::from_memory(data), kelvo::ArchiveSink::to_writer(kelvo::VolumeWriter{}));
    EXPECT_EQ(r.error, std::errc::invalid_argument);
    Bytes out;
    r = kelvo::unpack(kelvo::ArchiveSource::from_reader(kelvo::VolumeOpener()), kelvo::PlainSink::to_memory(out));
    EXPECT_EQ(r.error, std::errc::invalid_argument);
    // The source holds plain sample bytes and not an archive, yet the missing output callback is
    // the error expected, so it has to be reported ahead of anything wrong with the source.
    r = kelvo::unpack(kelvo::ArchiveSource::from_memory(data), kelvo::PlainSink::to_writer(kelvo::OutputHandler()));
    EXPECT_EQ(r.error, std::errc::invalid_argument);
}

}  // namespace
