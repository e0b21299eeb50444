#!/usr/bin/env bash
# cmake --install puts the libraries, headers, command, its messages, manual page, CMake package
# and pkg-config file in place, and a host program builds against the installed tree (through
# find_package and through pkg-config) and runs.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
# The version of the tree under test; the shared library's SONAME carries its major number.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}

fail() { echo "FAIL: $*"; exit 1; }
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
libdir=$(dirname "$(find "$prefix" -name 'libkelvo.so' | head -1)")
[ -d "$libdir" ] || fail "no libkelvo.so installed"
for f in "$libdir/libkelvo.a" "$libdir/pkgconfig/kelvo.pc" "$libdir/cmake/kelvo/kelvoConfig.cmake" \
         "$libdir/cmake/kelvo/kelvoConfigVersion.cmake" "$prefix/include/kelvo/kelvo.h" \
         "$prefix/include/kelvo/kelvo.hpp" "$prefix/bin/kelvo" "$prefix/share/man/man1/kelvo.1" \
         "$prefix/share/locale/pl/LC_MESSAGES/kelvo.mo" "$prefix/share/man/pl/man1/kelvo.1"; do
  [ -e "$f" ] || fail "not installed: ${f#$prefix/}"
done
soname=$(readelf -d "$libdir/libkelvo.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libkelvo.so.$major" ] || fail "SONAME is '$soname', not libkelvo.so.$major"
[ "$(readlink "$libdir/libkelvo.so")" = "libkelvo.so.$major" ] || fail "libkelvo.so does not link to the SONAME"
command_version=$("$prefix/bin/kelvo" --version)
[[ "$command_version" == "kelvo $version"* ]] || fail "the installed command does not run (or is not $version)"
# The installed command finds its installed catalogue.
LANGUAGE= LC_ALL= LANG=pl_PL.UTF-8 "$prefix/bin/kelvo" --help | grep -q '^Użycie: kelvo' ||
  fail "the installed command does not speak Polish in the Polish locale"

# A sanitized library needs its hosts built the same way.
flags=""
if grep -q '^KELVO_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then flags="-fsanitize=address,undefined"; fi

mkdir "$work/run-cmake" "$work/run-static" "$work/run-cpp" "$work/run-pc"
cmake -S "$source/tests/consumer" -B "$work/consumer-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DKELVO_VERSION="$version" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null || fail "find_package(kelvo) project does not configure"
cmake --build "$work/consumer-build" >/dev/null || fail "the find_package host does not build"
"$work/consumer-build/consumer" "$work/run-cmake" || fail "the find_package host fails"
"$work/consumer-build/consumer_static" "$work/run-static" || fail "the host on the static library fails"
"$work/consumer-build/consumer_cpp" "$work/run-cpp" || fail "the C++ host fails"
# The shared library really was the one used.
loaded=$(ldd "$work/consumer-build/consumer")
grep -q "$libdir/libkelvo.so.$major" <<<"$loaded" || fail "the host does not load the installed libkelvo.so.$major"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion kelvo)" = "$version" ] || fail "pkg-config does not know kelvo $version"
# shellcheck disable=SC2046
cc $flags -o "$work/pc-consumer" "$source/tests/consumer/consumer.c" $(pkg-config --cflags --libs kelvo) \
  -Wl,-rpath,"$libdir" || fail "the pkg-config host does not build"
"$work/pc-consumer" "$work/run-pc" || fail "the pkg-config host fails"
echo "installed tree: find_package, static, C++ and pkg-config hosts built and ran"
