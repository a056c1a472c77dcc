# Chart of the end-to-end benchmark from its CSV (scenario,clients,metric,unit,baseline,component,ratio).
#   gnuplot -e "csv='build/bench-results/e2e.csv'; png='docs/performance.png'" scripts/plot_bench.gp
if (!exists("csv")) csv = 'build/bench-results/e2e.csv'
if (!exists("png")) png = 'docs/performance.png'
set terminal pngcairo size 1400,460 font "DejaVu Sans,10" noenhanced
set output png
set datafile separator ','
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set key top left
set multiplot layout 1,3 title "Veltrane_Native under wine64: component against the minimal pipe server (same run)"

rows(metric) = sprintf("< grep ',%s,' '%s'", metric, csv)

set title "Rate: component / baseline (targets 0.8 small, 0.7 large)"
set ylabel "ratio"
set yrange [0:*]
set arrow 1 from graph 0, first 0.8 to graph 1, first 0.8 nohead dt 2 lc rgb "red"
plot sprintf("< grep -E ',(events_per_s|throughput),' '%s'", csv) using 7:xtic(sprintf("%s %s", strcol(1), strcol(2))) \
     title "ratio" lc rgb "#4878a8"
unset arrow 1

set title "Latency, client write to ExternalEvent (small events)"
set ylabel "microseconds (log)"
set logscale y
set yrange [*:*]
plot sprintf("< grep -E ',latency_p(50|99),' '%s'", csv) \
       using 5:xtic(sprintf("%s %s", strcol(3)[9:], strcol(2))) title "baseline" lc rgb "#999999", \
     '' using 6 title "component" lc rgb "#4878a8"
unset logscale y

set title "Host thread per small event"
set ylabel "microseconds"
set yrange [0:*]
plot rows("host_thread_per_event") using 5:xtic(strcol(2)) title "baseline" lc rgb "#999999", \
     '' using 6 title "component" lc rgb "#4878a8"
unset multiplot
