#!/usr/bin/env bash
# Draws the size-against-speed plot of kelvo's levels and the yardsticks from kelvo_bench's CSV.
# Usage: bench/plot_levels.sh [CSV [OUT]]    (defaults: bench/levels.csv, bench/levels.svg; an
# OUT ending in .png is a PNG)
# Needs gnuplot (Debian: gnuplot-nox; scripts/prerequisites.sh lists it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
csv=${1:-$here/levels.csv}
svg=${2:-$here/levels.svg}
[ -r "$csv" ] || { echo "plot_levels.sh: cannot read $csv (kelvo_bench --csv FILE writes it)" >&2; exit 2; }
command -v gnuplot >/dev/null || { echo "plot_levels.sh: gnuplot is missing (apt-get install gnuplot-nox)" >&2; exit 2; }
grep -q '^corpus,' "$csv" || { echo "plot_levels.sh: $csv has no corpus rows" >&2; exit 2; }
gnuplot -e "csv='$csv'; out='$svg'" "$here/plot_levels.gp"
echo "plot_levels.sh: wrote $svg"
