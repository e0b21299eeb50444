# The Debian packages each script needs, in one place, and the routine that installs the ones a
# machine lacks.  Sourced by scripts/run.sh, scripts/test.sh and .ci/run; add a package to the
# list of the first command that needs it (the test list is installed on top of the build list,
# and CI's on top of both).
#
# Run as root, kelvo_require installs what is missing with apt-get (after an update, quietly);
# run as anyone else, it names the exact command to run and fails.  On a system without dpkg it
# checks the build tools by their commands and leaves the rest to the build.

# scripts/run.sh: the library and the command (msgfmt of gettext compiles its Polish messages).
KELVO_BUILD_PACKAGES=(cmake ninja-build gcc g++ gettext)

# scripts/test.sh: the test suite (GoogleTest, the end-to-end tests in Python, the packaging
# tests, the Python module, the translated messages, the parallel recipe).
KELVO_TEST_PACKAGES=(libgtest-dev libgmock-dev python3 python3-dev pkg-config pybind11-dev python3-pybind11
                     python3-pytest locales parallel)
# Locales the tests switch to; generated when missing.
KELVO_TEST_LOCALES=(pl_PL.UTF-8)

# .ci/run: the reliability checks (fuzzers with clang, static analysis, Valgrind), the
# benchmark programs' build (Google Benchmark and the yardsticks zlib, libdeflate and zstd) and
# the benchmark's plot of the compression levels (gnuplot).
KELVO_CI_PACKAGES=(clang libclang-rt-14-dev clang-tidy cppcheck valgrind libbenchmark-dev zlib1g-dev
                   libdeflate-dev libzstd-dev gnuplot-nox)
# .ci/run: kelvo.dll, cross-built with mingw-w64 and tested under Wine (wine32 from i386).
KELVO_WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix
                        gcc-mingw-w64-x86-64-posix wine wine64 wine32:i386)

# The oldest CMake the presets accept.
KELVO_CMAKE_MINIMUM=3.25

# kelvo_require WHO PACKAGE...: installs (as root) or names (otherwise) the packages not yet
# installed.  WHO prefixes the messages.  Returns non-zero when something is still missing.
kelvo_require() {
  local who=$1
  shift
  if ! command -v dpkg-query >/dev/null 2>&1; then
    kelvo_require_commands "$who"
    return
  fi
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local i386=no
  for package in "${missing[@]}"; do [[ $package != *:i386 ]] || i386=yes; done
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: missing Debian packages: ${missing[*]}" >&2
    [ $i386 = no ] || echo "$who: first enable the i386 architecture: sudo dpkg --add-architecture i386" >&2
    echo "$who: install them with: sudo apt-get update && sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
  echo "$who: installing ${missing[*]} (apt-get)"
  export DEBIAN_FRONTEND=noninteractive
  if [ $i386 = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  local log
  log=$(mktemp)
  if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$who: apt-get could not install ${missing[*]}" >&2
    return 1
  fi
  rm -f "$log"
}

# Without dpkg: the build tools, by their commands.
kelvo_require_commands() {
  local who=$1 missing=() tool
  for tool in cmake ninja cc c++ msgfmt; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$who: not a Debian system, and these commands are missing: ${missing[*]}" >&2
    echo "$who: install CMake $KELVO_CMAKE_MINIMUM or later, Ninja, a C++20 compiler and GNU gettext (for the tests also" \
         "GoogleTest, Python 3 and pkg-config)" >&2
    return 1
  fi
}

# kelvo_require_cmake WHO: CMake is new enough for the presets.
kelvo_require_cmake() {
  local who=$1 version
  version=$(cmake --version 2>/dev/null | sed -n 's/^cmake version \([0-9.]*\).*/\1/p')
  if [ -z "$version" ] || [ "$(printf '%s\n' "$KELVO_CMAKE_MINIMUM" "$version" | sort -V | head -1)" != "$KELVO_CMAKE_MINIMUM" ]; then
    echo "$who: CMake $KELVO_CMAKE_MINIMUM or later is needed (found: ${version:-none}); Debian 12 has it" >&2
    return 1
  fi
}

# kelvo_require_locales WHO LOCALE...: generates (as root) or names the locales not yet present.
kelvo_require_locales() {
  local who=$1
  shift
  local missing=() name normal
  for name in "$@"; do
    # locale -a lists pl_PL.UTF-8 as pl_PL.utf8.
    normal=$(printf '%s' "$name" | sed 's/UTF-8$/utf8/')
    locale -a 2>/dev/null | grep -qix "$normal" || missing+=("$name")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ] || [ ! -f /etc/locale.gen ] || ! command -v locale-gen >/dev/null 2>&1; then
    echo "$who: missing locales: ${missing[*]}" >&2
    local edits=""
    for name in "${missing[@]}"; do edits+=" -e 's/^# *\\($name \\)/\\1/'"; done
    echo "$who: generate them with: sudo sed -i$edits /etc/locale.gen && sudo locale-gen" >&2
    return 1
  fi
  echo "$who: generating the locales ${missing[*]}"
  for name in "${missing[@]}"; do
    if grep -q "^# *$name " /etc/locale.gen; then
      sed -i "s/^# *\\($name \\)/\\1/" /etc/locale.gen
    elif ! grep -q "^$name " /etc/locale.gen; then
      echo "$name ${name##*.}" >>/etc/locale.gen
    fi
  done
  locale-gen >/dev/null 2>&1 || { echo "$who: locale-gen failed" >&2; return 1; }
}
