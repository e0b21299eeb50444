// The keys of the archive header's checksum and password scrambling, as build settings.
//
// No key is written into the code: each comes from the build (CMake cache variables of the same
// names, passed as definitions), with the archive format's values as the defaults.  A build with
// other values writes archives that no other build can read, and fails the header tests that
// pin the format; it exists so that the values live in one configurable place.
#pragma once

#ifndef KELVO_CHECKSUM_SEED
#define KELVO_CHECKSUM_SEED 0x6B3D
#endif
#ifndef KELVO_CHECKSUM_KEY_START
#define KELVO_CHECKSUM_KEY_START 0xA7
#endif
#ifndef KELVO_CHECKSUM_KEY_STEP
#define KELVO_CHECKSUM_KEY_STEP 0x3B
#endif
#ifndef KELVO_PASSWORD_KEY_START
#define KELVO_PASSWORD_KEY_START 0x1D
#endif
#ifndef KELVO_PASSWORD_KEY_STEP
#define KELVO_PASSWORD_KEY_STEP 0xFE
#endif
