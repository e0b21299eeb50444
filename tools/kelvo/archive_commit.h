// Putting a packed archive in place: all of its volumes or none, the old archive kept until the
// new one is whole, and what an interrupted run left put right by the next one.
//
// The volumes of a new archive are written into a private temporary directory beside the
// archive's place, under their own names.  Before anything in the archive's directory changes,
// a record in the temporary directory names the archive and the number of its volumes.  Then,
// with signals deferred (interrupt.h), the files the new archive replaces (the old archive's
// volumes, volume 0 first) are moved into the temporary directory's "old" directory, the new
// volumes are moved into place, volume 0 last, and only then is the old archive removed.  No
// move ever replaces a file.  So whoever looks at the archive's names sees the old archive
// whole, then no volume 0 at all, then the new archive whole: never volume 0 of one archive
// with volumes of the other.  A failure at any step moves everything back, in the reverse
// order.
//
// Whatever stops the process (a power cut, SIGKILL), the files of both archives are all there,
// each either at its own name or in the temporary directory, and where each one is tells how
// far the commit got: a new volume is moved out of the temporary directory only by the commit,
// and volume 0 last, so the new volume 0 missing from it means the commit was complete.  The
// next kelvo run on the same archive (pack, unpack, test or info) finds the temporary
// directory by its record, makes sure no running kelvo holds it (each run holds a lock on its
// own), and finishes the commit or moves everything back, then removes it.
//
// Every step goes through DirectoryCalls, on directory descriptors, so that the tests can make
// any one call fail, or end the process at it, and check what is left.
#pragma once

#include <string>
#include <vector>

namespace kelvo::tool {

class DirectoryCalls {
public:
    virtual ~DirectoryCalls() = default;
    // renameat(2) that never replaces: it fails with EEXIST when `to` exists.  0 or -1 (errno).
    virtual int move(int from_directory, const std::string& from, int to_directory, const std::string& to) = 0;
    virtual int remove(int directory, const std::string& name) = 0;
    virtual int remove_directory(int directory, const std::string& name) = 0;
    virtual int make_directory(int directory, const std::string& name) = 0;  // mode 0700
    // `bytes` as the file `name` in `directory`, whole or not at all: written to a new file,
    // synced, and renamed over `name`.
    virtual int write_record(int directory, const std::string& name, const std::string& bytes) = 0;
    virtual int sync(int fd) = 0;
};

DirectoryCalls& system_directory_calls();

// The record of a temporary directory that holds nothing that must be kept (the volumes of a
// pack in progress, or what is left after a commit or a rollback): a recovery removes it.
int record_writing(DirectoryCalls& calls, int temporary, const std::string& archive_name);

// Removes the temporary directory `name` (open at `temporary`) of `directory` and everything in
// it, its record last.  False when something could not be removed.
bool clear_temporary_directory(DirectoryCalls& calls, int directory, const std::string& name, int temporary);

struct CommitPlan {
    int directory = -1;               // where the archive goes
    std::string temporary_name;       // the temporary directory's name there
    int temporary = -1;               // the temporary directory, holding the new volumes
    std::string archive_name;         // the file name of volume 0
    int volume_count = 0;             // volumes of the new archive
    std::vector<std::string> replaced;  // files of `directory` that the new archive replaces
};

enum class CommitEnd {
    committed,    // the new archive is in place, the files it replaces are gone
    rolled_back,  // nothing changed; the temporary directory is gone (unless `leftovers`)
    stranded,     // a step failed and moving back failed too: the temporary directory holds the
                  // rest, and the next run on the archive puts it right
};

struct CommitOutcome {
    CommitEnd end = CommitEnd::rolled_back;
    int error = 0;           // errno of the step that failed
    std::string file;        // the file that step concerned
    bool leftovers = false;  // the temporary directory could not be removed afterwards
};

CommitOutcome commit_archive(DirectoryCalls& calls, const CommitPlan& plan);

enum class Recovery {
    restored,   // an interrupted commit was undone: the old archive is back
    completed,  // an interrupted commit had put the new archive in place: finished
    cleared,    // the files of an interrupted pack that had not begun its commit, removed
    stranded,   // could not be put right (see `error`); the temporary directory stays
};

struct RecoveryNote {
    Recovery what;
    std::string temporary_name;
    int error = 0;
};

// Puts right what interrupted runs left for `archive_name` in the directory open at
// `directory`; temporary directories that a running kelvo holds, that are not ours, or that are
// for another archive are not touched.
std::vector<RecoveryNote> recover_interrupted(DirectoryCalls& calls, int directory, const std::string& archive_name);

// The name of volume `index` of the archive whose volume 0 is the file `archive_name`.
std::string volume_file_name(const std::string& archive_name, int index);

}  // namespace kelvo::tool
