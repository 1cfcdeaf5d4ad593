#!/bin/sh
# End-to-end benchmark: full-year plot files of 10, 100, 500 and 2000 receptors made
# by the sample generator; for each, the tool's wall time and peak memory, the time
# of `wc -l` on the same file and their ratio, and (where bearable) the time of the
# receptor-by-receptor design (batch capacity 1).
#
#   sh bench/run.sh [build-dir] [sizes...]      e.g. sh bench/run.sh build/release 10 100
#
# Needs GNU time (/usr/bin/time, Debian package "time") for the peak memory.
set -e
build=${1:-build/release}
[ $# -gt 0 ] && shift
sizes=${*:-10 100 500 2000}
top=$(pwd)
work=${BENCH_DIR:-$top/build/bench-data}
mkdir -p "$work"
cd "$work"

seconds() { # command... : wall seconds of one run, output discarded
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

printf 'machine: %s, %s cores, %s\n' "$(uname -m)" "$(nproc)" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
printf '%-6s %-9s %-9s %-8s %-8s %-6s %-9s %-10s\n' receptors records MB wc-l tool ratio peak-MB capacity-1
for n in $sizes; do
  plot=plot-$n.txt
  if [ ! -f "$plot" ]; then
    "$top/$build/tools/plotgen" --plot "$plot" --receptors rec-$n.txt --count "$n" --year 1998 --seed 1
  fi
  printf '%s\nrec-%s.txt\nn\n1998\n10\naq-%s.txt\ndist-%s.txt\n' "$plot" "$n" "$n" "$n" > answers-$n.txt
  cat "$plot" > /dev/null  # warm the page cache for both contenders
  records=$(($(wc -l < "$plot") - 8))
  mb=$(($(stat -c %s "$plot") / 1000000))
  wc_time=$(seconds wc -l "$plot")
  tool_time=$(seconds sh -c "'$top/$build/run/tolvane-2' < answers-$n.txt")
  /usr/bin/time -o peak.txt -f '%M' "$top/$build/run/tolvane-2" < answers-$n.txt > /dev/null 2>&1 || true
  peak=$(tail -n 1 peak.txt)
  peak_mb=$((peak / 1024))
  ratio=$(awk -v a="$tool_time" -v b="$wc_time" 'BEGIN { printf "%.1f", a / b }')
  one="-"
  if [ "$n" -le "${CAPACITY1_MAX:-100}" ]; then
    one=$(seconds sh -c "'$top/$build/bench/tolvane-capacity' 1 < answers-$n.txt")
  fi
  printf '%-6s %-9s %-9s %-8s %-8s %-6s %-9s %-10s\n' "$n" "$records" "$mb" "$wc_time" "$tool_time" "$ratio" "$peak_mb" "$one"
done
