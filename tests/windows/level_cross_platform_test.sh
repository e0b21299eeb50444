#!/usr/bin/env bash
# The compression levels write the same bytes on Windows and on Linux: the same files are packed
# at every level by the Linux build and by the Windows build (kelvo_level_tool on each side, the
# Windows one with several threads), the archives are compared, and each side unpacks the
# other's.  The best level's choices rest on integer prices and counts alone, as every level's
# do, so the 32-bit build must give the 64-bit builds' bytes.
#
# Usage: level_cross_platform_test.sh LINUX_TOOL EMULATOR WINDOWS_TOOL SCRATCH_DIR
#   EMULATOR runs Windows programs here (wine); empty to run them directly.
set -uo pipefail
linux_tool=$1 emulator=$2 windows_tool=$3 scratch=$4
mkdir -p "$scratch" && cd "$scratch" || exit 1
rm -f -- *.kel *.dat *.out

. "$(dirname "${BASH_SOURCE[0]}")/run_windows.sh"

# Plain data, the same on every run: text, noise, and runs mixed with text and noise, long
# enough for several chunks of the levels.
make_data() {  # KIND SIZE FILE
  perl -e '
    my ($kind, $size) = @ARGV; srand(20241225 + $size);
    my @w = qw(pakowanie archiwum wolumin dysk plik dane okno kompresja bajt blok kod);
    my $s = "";
    while (length($s) < $size) {
      if ($kind eq "text") { $s .= $w[int(rand(@w))] . (rand() < 0.1 ? "\r\n" : " ") }
      elsif ($kind eq "random") { $s .= chr(int(rand(256))) }
      else {
        my $r = rand();
        if ($r < 0.3) { $s .= chr(int(rand(256))) x int(1 + rand(600)) }
        elsif ($r < 0.6) { $s .= join("", map { $w[int(rand(@w))] . " " } 1 .. 20) }
        elsif ($r < 0.8 && length($s) > 5000) { $s .= substr($s, length($s) - 1 - int(rand(5000)), 1 + int(rand(300))) }
        else { $s .= join("", map { chr(int(rand(256))) } 1 .. 50) }
      }
    }
    binmode STDOUT; print substr($s, 0, $size);' "$1" "$2" > "$3"
}

passed=0 failed=0
# kind size levels
cases=(
  "text 0 1 6 9"
  "text 1 1 6 9"
  "text 300000 1 2 3 4 5 6 7 8 9"
  "random 200000 1 6 9"
  "mixed 1500000 1 6 9"
)

for c in "${cases[@]}"; do
  read -r kind size levels <<<"$c"
  make_data "$kind" "$size" plain.dat
  for level in $levels; do
    case_name="$size bytes of $kind at level $level"
    case_ok=1
    rm -f -- L.kel W.kel L.out W.out
    linux=$("$linux_tool" pack "$level" 1 plain.dat L.kel) || { echo "  $case_name: Linux pack: $linux"; case_ok=0; }
    windows=$(run_windows pack "$level" 3 plain.dat W.kel | tr -d '\r') || { echo "  $case_name: Windows pack: $windows"; case_ok=0; }
    if [ "$case_ok" = 1 ] && ! cmp -s L.kel W.kel; then
      echo "  $case_name: the archives differ ($(stat -c %s L.kel) and $(stat -c %s W.kel) bytes)"
      case_ok=0
    fi
    if [ "$case_ok" = 1 ]; then
      r=$(run_windows unpack L.kel W.out | tr -d '\r') && cmp -s plain.dat W.out || { echo "  $case_name: Windows unpack of the Linux archive: $r"; case_ok=0; }
      r=$("$linux_tool" unpack W.kel L.out) && cmp -s plain.dat L.out || { echo "  $case_name: Linux unpack of the Windows archive: $r"; case_ok=0; }
    fi
    if [ "$case_ok" = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
done
echo "level_cross_platform: $passed passed, $failed failed"
[ "$failed" = 0 ]
