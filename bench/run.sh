#!/bin/sh
# End-to-end benchmark of the scan, against the cheapest thing that reads the same file.
#
#   sh bench/run.sh [build-dir]
#
# 1. The targets table: a full-year plot file of 500 receptors (about 400 MB), plain,
#    gzip and zstd, on 1 core (taskset -c 0), 2 cores (taskset -c 0,1) and all cores.
#    Each row is the median of RUNS runs (default 5) of tolvane-2 and of its reference
#    under the same taskset, each run of the reference next to one of the tool so that
#    both meet the same load: `wc -l` for the plain file, `gzip -dc` and `zstd -dc`
#    writing to /dev/null for the compressed ones; the ratio of the two medians, the
#    CPU seconds (user + system) and the peak memory of the tool's median run.
# 2. The sizes table: SIZES receptors (default "10 100 500 2000") on all cores.
# 3. The cold cache: the plain 500-receptor file's pages dropped from the page cache
#    (`dd iflag=nocache count=0`) before every run, against `cat FILE >/dev/null` from
#    a cold cache as well (run by run, as in the targets table), on 1, 2 and all
#    cores. The file must lie on a local disk.
# 4. The binary POSTFILE: the 500-receptor year as plotgen's binary twin (8-byte values),
#    against `cat` of the binary file (run by run), and the text file's run beside it,
#    on 1 core and on all cores.
# 5. With BENCH_LARGE=1, the weak spots at full size: 4096 receptors on one northing
#    (about 3.3 GB) and 4097 receptors (one more than a pass once held).
#
# Files are made by the sample generator in BENCH_DIR (default build/bench-data) and
# kept for the next run; the page cache is warmed before every row. Needs GNU time
# (/usr/bin/time), gzip and zstd. Figures on a shared machine are noisy: compare
# medians, and the CPU seconds, which other load disturbs less.
set -e
build=${1:-build/release}
runs=${RUNS:-5}
top=$(pwd)
tool="$top/$build/run/tolvane-2"
work=${BENCH_DIR:-$top/build/bench-data}
mkdir -p "$work"
cd "$work"

# Wall seconds, CPU seconds and peak kB of one run of a command, its output discarded
# and its standard input from the file named by $feed (/dev/null when unset).
# The wall time is taken to the microsecond (GNU time gives hundredths only: too coarse
# for a reference of 50 ms).
measure() {
  start=$(date +%s%N)
  /usr/bin/time -o measure.txt -f '%U %S %M' "$@" < "${feed:-/dev/null}" > /dev/null \
    2> /dev/null || true
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(tail -n 1 measure.txt)" |
    awk '{ printf "%.6f %s %s %s\n", $1 / 1e6, $2, $3, $4 }'
}

# The median run of RUNS (by wall time): "wall cpu peak-kB".
median() {
  i=0
  : > runs.txt
  while [ $i -lt "$runs" ]; do
    measure "$@" >> runs.txt
    i=$((i + 1))
  done
  sort -n runs.txt | awk -v n="$runs" 'NR == int((n + 1) / 2) { printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }'
}

make_plot() { # receptors
  if [ ! -f "plot-$1.txt" ]; then
    "$top/$build/tools/plotgen" --plot "plot-$1.txt" --receptors "rec-$1.txt" --count "$1" \
      --year 1998 --seed 1
  fi
  printf '%s\nrec-%s.txt\nn\n1998\n10\naq-%s.txt\ndist-%s.txt\n' "${2:-plot-$1.txt}" "$1" "$1" "$1" \
    > "answers-$1${3:-}.txt"
}

# RUNS runs of a reference command and of the tool on an answers file, one after the
# other under the same taskset, so that both meet the same load: "ref-wall ref-cpu
# ref-peak tool-wall tool-cpu tool-peak", the median run of each (by wall time). With
# `cold` set, the plain 500-receptor file's pages are dropped from the page cache
# before every run.
# Before every run the file system writes out what the run before left in the cache (a
# run of the tool leaves 41 MB of outputs), so that no run pays for another's writing.
drop_pages() {
  sync
  if [ -n "${cold:-}" ]; then dd if=plot-500.txt iflag=nocache count=0 2> /dev/null; fi
}
paired_median() { # answers-file cpus reference-command...
  answers=$1 cpus=$2
  shift 2
  i=0
  : > ref-runs.txt
  : > tool-runs.txt
  while [ $i -lt "$runs" ]; do
    drop_pages
    measure taskset -c "$cpus" "$@" >> ref-runs.txt
    drop_pages
    feed=$answers
    measure taskset -c "$cpus" "$tool" >> tool-runs.txt
    feed=
    i=$((i + 1))
  done
  for f in ref-runs.txt tool-runs.txt; do
    sort -n "$f" | awk -v n="$runs" 'NR == int((n + 1) / 2) { printf "%.3f %.3f %d ", $1, $2 + $3, $4 }'
  done
  echo
}

# The median run of the tool on an answers file, under taskset when cpus are given.
tool_median() { # answers-file [cpus]
  feed=$1
  if [ -n "$2" ]; then median taskset -c "$2" "$tool"; else median "$tool"; fi
  feed=
}

printf 'machine: %s, %s cores, %s, load %s\n' "$(uname -m)" "$(nproc)" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'medians of %s runs, page cache warm\n\n' "$runs"

# --- 1. targets ----------------------------------------------------------------------
make_plot 500
[ -f plot-500.txt.gz ] || gzip -k -6 plot-500.txt
[ -f plot-500.zst ] || zstd -q -3 -k plot-500.txt -o plot-500.zst
make_plot 500 plot-500.txt.gz -gz
make_plot 500 plot-500.zst -zst
all=$(seq -s, 0 $(($(nproc) - 1)))

printf '%-6s %-6s %-10s %-8s %-8s %-6s %-7s %-8s\n' input cores reference ref-s tool-s ratio cpu-s peak-MB
for kind in plain gzip zstd; do
  case $kind in
    plain) file=plot-500.txt answers=answers-500.txt ;;
    gzip) file=plot-500.txt.gz answers=answers-500-gz.txt ;;
    zstd) file=plot-500.zst answers=answers-500-zst.txt ;;
  esac
  for cores in 1 2 all; do
    case $cores in
      1) cpus=0 ;;
      2) cpus=0,1 ;;
      all) cpus=$all ;;
    esac
    cat "$file" > /dev/null
    case $kind in
      plain) both=$(paired_median "$answers" "$cpus" wc -l "$file") name="wc -l" ;;
      gzip) both=$(paired_median "$answers" "$cpus" gzip -dc "$file") name="gzip -dc" ;;
      zstd) both=$(paired_median "$answers" "$cpus" zstd -dc "$file") name="zstd -dc" ;;
    esac
    echo "$both" | awk -v k="$kind" -v c="$cores" -v n="$name" \
      '{ printf "%-6s %-6s %-10s %-8s %-8s %-6.2f %-7s %-8d\n", k, c, n, $1, $4, $4 / $1, $5, $6 / 1024 }'
  done
done

# --- 2. sizes ------------------------------------------------------------------------
printf '\n%-9s %-9s %-6s %-8s %-8s %-6s %-7s %-8s\n' receptors records MB wc-l tool-s ratio cpu-s peak-MB
for n in ${SIZES:-10 100 500 2000}; do
  make_plot "$n"
  cat "plot-$n.txt" > /dev/null
  ref=$(median wc -l "plot-$n.txt")
  got=$(tool_median "answers-$n.txt")
  records=$(($(wc -l < "plot-$n.txt") - 8))
  mb=$(($(stat -c %s "plot-$n.txt") / 1000000))
  echo "$ref $got" | awk -v n="$n" -v r="$records" -v m="$mb" \
    '{ printf "%-9s %-9s %-6s %-8s %-8s %-6.2f %-7s %-8d\n", n, r, m, $1, $4, $4 / $1, $5, $6 / 1024 }'
done

# --- 3. cold cache -------------------------------------------------------------------
printf '\n%-6s %-6s %-10s %-8s %-8s %-6s %-7s\n' cache cores reference ref-s tool-s ratio cpu-s
for cores in 1 2 all; do
  case $cores in
    1) cpus=0 ;;
    2) cpus=0,1 ;;
    all) cpus=$all ;;
  esac
  both=$(cold=1 paired_median answers-500.txt "$cpus" cat plot-500.txt)
  echo "$both" | awk -v c="$cores" \
    '{ printf "%-6s %-6s %-10s %-8s %-8s %-6.2f %-7s\n", "cold", c, "cat", $1, $4, $4 / $1, $5 }'
done

# --- 4. the binary POSTFILE ----------------------------------------------------------
[ -f plot-500.bin ] || "$top/$build/tools/plotgen" --plot plot-500.bin --receptors rec-500.txt \
  --count 500 --year 1998 --seed 1 --unform
make_plot 500 plot-500.bin -bin
printf '\n%-6s %-6s %-8s %-8s %-8s %-7s %-8s\n' input cores cat-s tool-s ratio cpu-s peak-MB
for cores in 1 all; do
  case $cores in
    1) cpus=0 ;;
    all) cpus=$all ;;
  esac
  for kind in binary text; do
    case $kind in
      binary) file=plot-500.bin answers=answers-500-bin.txt ;;
      text) file=plot-500.txt answers=answers-500.txt ;;
    esac
    cat "$file" > /dev/null
    both=$(paired_median "$answers" "$cpus" cat "$file")
    echo "$both" | awk -v k="$kind" -v c="$cores" \
      '{ printf "%-6s %-6s %-8s %-8s %-8.2f %-7s %-8d\n", k, c, $1, $4, $4 / $1, $5, $6 / 1024 }'
  done
done

# --- 5. weak spots at full size --------------------------------------------------------
if [ "${BENCH_LARGE:-0}" = 1 ]; then
  make_plot 4096
  if [ ! -f plot-transect.txt ]; then
    # The same records with every receptor moved onto northing 4180000, 10 m apart.
    awk 'NR <= 8 { print; next }
         { i = (NR - 9) % 4096
           printf " %13.5f %13.5f%s\n", 400000 + 10 * i, 4180000, substr($0, 29) }' \
      plot-4096.txt > plot-transect.txt
    awk '{ printf "T%04d %.1f 4180000.0\n", NR, 399990 + 10 * NR }' rec-4096.txt > rec-transect.txt
  fi
  printf 'plot-transect.txt\nrec-transect.txt\nn\n1998\n10\naq-t.txt\ndist-t.txt\n' > answers-transect.txt
  make_plot 4097
  printf '\n%-28s %-8s %-8s %-7s %-8s\n' case wc-l tool-s cpu-s peak-MB
  for case in transect 4096 4097; do
    case $case in
      transect) file=plot-transect.txt answers=answers-transect.txt what="4096 on one northing" ;;
      4096) file=plot-4096.txt answers=answers-4096.txt what="4096 on a square grid" ;;
      4097) file=plot-4097.txt answers=answers-4097.txt what="4097 on a square grid" ;;
    esac
    cat "$file" > /dev/null
    ref=$(median wc -l "$file")
    got=$(tool_median "$answers")
    echo "$ref $got" | awk -v w="$what" \
      '{ printf "%-28s %-8s %-8s %-7s %-8d\n", w, $1, $4, $5, $6 / 1024 }'
  done
fi
