#!/usr/bin/env bash
# Archives are the same bytes on Windows and on Linux: the same files are packed by the Linux
# build and by kelvo.dll (through kelvo_archive_tool on each side), every volume is compared, and
# each side unpacks the other's archive.
#
# Usage: cross_platform_test.sh LINUX_TOOL EMULATOR WINDOWS_TOOL SCRATCH_DIR
#   EMULATOR runs Windows programs here (wine); empty to run them directly.
set -uo pipefail
linux_tool=$1 emulator=$2 windows_tool=$3 scratch=$4
mkdir -p "$scratch" && cd "$scratch" || exit 1
rm -f -- *.kar *.[0-9][0-9][0-9] *.dat *.out

. "$(dirname "${BASH_SOURCE[0]}")/run_windows.sh"

# Plain data, the same on every run: text, noise, and runs mixed with noise.
make_data() {  # KIND SIZE FILE
  perl -e '
    my ($kind, $size) = @ARGV; srand(20240601 + $size);
    my @w = qw(pakowanie archiwum wolumin dysk plik dane okno kompresja bajt);
    my $s = "";
    while (length($s) < $size) {
      if ($kind eq "text") { $s .= $w[int(rand(@w))] . (rand() < 0.1 ? "\r\n" : " ") }
      elsif ($kind eq "random") { $s .= chr(int(rand(256))) }
      else { $s .= rand() < 0.5 ? chr(int(rand(256))) x int(1 + rand(200)) : join("", map { chr(int(rand(256))) } 1 .. 50) }
    }
    binmode STDOUT; print substr($s, 0, $size);' "$1" "$2" > "$3"
}

passed=0 failed=0
fail() { echo "  $case_name: $*"; case_ok=0; }

volume() {  # ARCHIVE_BASE N
  if [ "$2" -eq 0 ]; then echo "$1.kar"; else printf '%s.%03d\n' "$1" "$2"; fi
}

# kind size volume_size password
cases=(
  "text 0 -1 -"
  "text 1 -1 -"
  "text 100000 -1 -"
  "text 100000 5000 -"
  "random 50000 4096 tajne"
  "mixed 300000 65536 -"
  "mixed 300000 100000 abcdefghijklmno"
  "random 12000 100 -"
)

for c in "${cases[@]}"; do
  read -r kind size volume_size password <<<"$c"
  case_name="$size bytes of $kind, volumes of $volume_size, password $password"
  case_ok=1
  make_data "$kind" "$size" plain.dat
  rm -f -- L.* W.*
  pw=(); [ "$password" = - ] || pw=("$password")

  linux_count=$("$linux_tool" pack plain.dat L.kar "$volume_size" "${pw[@]}") || fail "Linux pack: $linux_count"
  windows_count=$(run_windows pack plain.dat W.kar "$volume_size" "${pw[@]}" | tr -d '\r') || fail "Windows pack: $windows_count"
  [ "$linux_count" = "$windows_count" ] || fail "volume counts differ: Linux $linux_count, Windows $windows_count"
  if [ "$case_ok" = 1 ]; then
    for ((n = 0; n < linux_count; n++)); do
      cmp -s "$(volume L "$n")" "$(volume W "$n")" || fail "volume $n differs"
    done
    [ ! -e "$(volume L "$linux_count")" ] && [ ! -e "$(volume W "$windows_count")" ] || fail "a volume beyond the count"

    result=$(run_windows unpack L.kar from-linux.out "${pw[@]}" | tr -d '\r') || fail "Windows unpack of the Linux archive: $result"
    [ "$result" = "$linux_count" ] || fail "Windows unpack reported $result"
    cmp -s plain.dat from-linux.out || fail "Windows unpacked the Linux archive wrongly"
    result=$("$linux_tool" unpack W.kar from-windows.out "${pw[@]}") || fail "Linux unpack of the Windows archive: $result"
    [ "$result" = "$windows_count" ] || fail "Linux unpack reported $result"
    cmp -s plain.dat from-windows.out || fail "Linux unpacked the Windows archive wrongly"
    if [ "$password" != - ]; then
      result=$(run_windows unpack L.kar wrong.out "x$password" | tr -d '\r')
      [ "${result%% *}" = -12 ] || fail "a wrong password on Windows gave '$result'"
      result=$("$linux_tool" unpack W.kar wrong.out "x$password")
      [ "${result%% *}" = -12 ] || fail "a wrong password on Linux gave '$result'"
    fi
  fi
  if [ "$case_ok" = 1 ]; then passed=$((passed + 1)); echo "ok: $case_name ($linux_count volumes)"
  else failed=$((failed + 1)); echo "FAILED: $case_name"; fi
done

rm -f -- *.kar *.[0-9][0-9][0-9] *.dat *.out
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
