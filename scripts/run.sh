#!/usr/bin/env bash
# The main job: builds kelvo and shows the library working.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
build/release/tests/c_dlopen_messages_test build/release/libkelvo.so
