# Size against speed: one point per kelvo level and per yardstick with a 4 KiB window, from the
# CSV that kelvo_bench --csv writes.  Run through bench/plot_levels.sh.
#
# Each point is the corpus as a whole: the archive's bytes as a percentage of the plain bytes,
# against the plain bytes packed per second (all files' bytes over all their seconds, one
# thread).  The levels are joined by a line; the exact encoder and the yardsticks stand alone.
if (!exists("csv")) csv = "levels.csv"
if (!exists("out")) out = "levels.svg"
if (out[strlen(out) - 2:] eq "png") {
    set terminal pngcairo size 900,560 font "sans,10" background "white"
} else {
    set terminal svg size 900,560 dynamic font "sans,12" background "white"
}
set output out
set datafile separator ","
set title "kelvo's levels and the yardsticks (4 KiB window) on the benchmark corpus, one thread"
set xlabel "compression speed, MB/s of plain data (log scale)"
set ylabel "archive size, % of the plain data"
set logscale x
set grid xtics ytics mxtics lc rgb "#dddddd"
set key bottom right box opaque
set offsets graph 0.06, graph 0.06, graph 0.08, graph 0.08
corpus(kind) = kind eq "corpus"
level(codec) = strstrt(codec, "kelvo-") == 1
exact(codec) = codec eq "kelvo exact"
peer(codec) = strstrt(codec, " 4K") > 0
size(plain, packed) = 100.0 * packed / plain
plot csv using (corpus(strcol(1)) && level(strcol(3)) ? column(7) : NaN):(size(column(5), column(6))) \
         with linespoints pt 7 ps 1.2 lw 1.5 lc rgb "#1f5fa8" title "kelvo, levels 1 to 9", \
     csv using (corpus(strcol(1)) && level(strcol(3)) ? column(7) : NaN):(size(column(5), column(6))):(strcol(4)) \
         with labels offset char 0,1 tc rgb "#1f5fa8" notitle, \
     csv using (corpus(strcol(1)) && exact(strcol(3)) ? column(7) : NaN):(size(column(5), column(6))) \
         with points pt 9 ps 1.6 lc rgb "#1f5fa8" title "kelvo --exact", \
     csv using (corpus(strcol(1)) && peer(strcol(3)) ? column(7) : NaN):(size(column(5), column(6))) \
         with points pt 5 ps 1.1 lc rgb "#c0392b" title "zlib and zstd, 4 KiB window", \
     csv using (corpus(strcol(1)) && peer(strcol(3)) ? column(7) : NaN):(size(column(5), column(6))):(strcol(3)) \
         with labels offset char 0,-1 tc rgb "#c0392b" notitle
