// What interrupted runs left beside an archive, put right by the next run that names it.
//
// A pack that was stopped in a way no cleanup survives (SIGKILL, a power cut) can leave its
// private temporary directory beside the archive: with the volumes of an archive it had not
// begun to put in place, or in the middle of its commit (archive_commit.h).  Every command
// that names an archive (pack, unpack, test, info) first lets the recovery of archive_commit.h
// finish or undo such a commit and remove what is left, and says what it did.
#pragma once

#include <string>

namespace kelvo::tool {

// For the archive `archive`, in the directory open at `directory`.
void put_right_interrupted_runs(int directory, const std::string& archive);

// The same, opening the archive's directory first (nothing happens when it cannot be opened).
void put_right_interrupted_runs(const std::string& archive);

}  // namespace kelvo::tool
