// Recovering after interrupted runs, and saying so.
#include "interrupted_runs.h"

#include <cstring>
#include <new>
#include <vector>

#include "archive_commit.h"
#include "console.h"
#include "names.h"
#include "output_files.h"
#include "shown_name.h"
#include "translation.h"

namespace kelvo::tool {

// The recovery is given the open directory and the archive's file name; the full path in `archive`
// serves the messages alone. Each note it returns becomes one message, so an empty list prints
// nothing.
void put_right_interrupted_runs(int directory, const std::string& archive) {
    Console& console = Console::instance();
    std::vector<RecoveryNote> notes;
    try {
        notes = recover_interrupted(system_directory_calls(), directory, file_name_of(archive));
    } catch (const std::bad_alloc&) {
        return;  // nothing was changed that cannot wait for the next run
    }
    const std::string shown = shown_name(archive);
    for (const RecoveryNote& n : notes) {
        switch (n.what) {
            case Recovery::restored:
                console.note(format(_("%s: an interrupted run was replacing this archive; the old archive is back in place"),
                                    shown));
                break;
            case Recovery::completed:
                console.note(format(_("%s: an interrupted run had put this archive in place; its leftovers are removed"),
                                    shown));
                break;
            case Recovery::cleared:
                console.note(format(_("%s: the leftovers of an interrupted run are removed"), shown));
                break;
            // The one outcome reported as an error. The caller gets no result from it, so
            // info_command still reads the archive and its exit status does not reflect this.
            case Recovery::stranded:
                console.error(format(_("%s: the files of an interrupted run in %s could not be put back: %s"), shown,
                                     shown_name(directory_of(archive) + "/" + n.temporary_name), std::strerror(n.error)));
                break;
        }
    }
}

void put_right_interrupted_runs(const std::string& archive) {
    std::string error;
    // The text in `error` is dropped: a directory that cannot be opened only skips the recovery,
    // and the command goes on. `directory` stays in scope until the call returns, so its
    // descriptor is held throughout.
    if (auto directory = open_output_directory(archive, error)) put_right_interrupted_runs(directory->get(), archive);
}

}  // namespace kelvo::tool
