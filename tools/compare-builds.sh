#!/usr/bin/env bash
# Runs the same cases through the Linux build and the Windows build (under Wine) and
# compares, byte for byte, what each writes: console text, diagnostics, the air
# quality file, the districts file and the exit status. Gzip plot files, whole and
# damaged, are among them; a zstd plot file, which only the Linux build reads, is
# checked to be refused by the Windows build in its own words.
#
#   tools/compare-builds.sh [LINUX_BUILD] [WINDOWS_BUILD]    (default build/release, build/windows)
#
# The inputs come from the Linux plotgen. BIG=0 leaves out the plot file past 4 GiB
# (a sparse file, read twice). Exit status 0 when every case agrees.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "${1:-$top/build/release}" && pwd)
windows=$(cd "${2:-$top/build/windows}" && pwd)
big=${BIG:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

plotgen=$linux/tools/plotgen
linux_exe=$linux/run/tolvane-2
windows_exe=$windows/run/tolvane-2.exe
wine=$top/cmake/wine-run

failures=0
cases=0

# run_case NAME "PLOTGEN OPTIONS" "ANSWERS, ONE A LINE" [PREPARE]
# PREPARE, when given, is a shell function run in the case's folder after plotgen.
run_case() {
  local name=$1 options=$2 answers=$3 prepare=${4:-}
  local dir=$work/$name
  mkdir -p "$dir/linux" "$dir/windows"
  # shellcheck disable=SC2086
  (cd "$dir/linux" && "$plotgen" --plot plot.txt --receptors rec.txt $options)
  [ -z "$prepare" ] || (cd "$dir/linux" && "$prepare")
  printf '%b' "$answers" > "$dir/answers.txt"
  cp --sparse=always "$dir/linux/"* "$dir/windows/"
  local linux_status=0 windows_status=0
  (cd "$dir/linux" && "$linux_exe" < "$dir/answers.txt" > out.txt 2> err.txt) || linux_status=$?
  (cd "$dir/windows" && "$wine" "$windows_exe" < "$dir/answers.txt" > out.txt 2> err.txt) ||
    windows_status=$?
  cases=$((cases + 1))
  local differ=""
  [ "$linux_status" = "$windows_status" ] || differ="exit status $linux_status / $windows_status"
  # Every file either run left (the inputs are the same by copy; a file only one run
  # wrote shows as different).
  local f
  while IFS= read -r f; do
    cmp -s "$dir/linux/$f" "$dir/windows/$f" || differ="$differ $f"
  done < <( (ls -A "$dir/linux"; ls -A "$dir/windows") | sort -u)
  if [ -n "$differ" ]; then
    echo "DIFFERENT  $name: $differ"
    failures=$((failures + 1))
  else
    local written
    written=$(cd "$dir/linux" && find . -type f -newer "$dir/answers.txt" -printf '%s\n' |
      awk '{ s += $1 } END { print s + 0 }')
    echo "same       $name (status $linux_status, $written bytes written)"
  fi
}

# run_refused_case NAME "PLOTGEN OPTIONS" "ANSWERS, ONE A LINE" PREPARE MESSAGE
# A file that the Linux build reads and the Windows build refuses: Linux finishes
# (status 0), Windows stops with status 2, says MESSAGE and leaves no output.
run_refused_case() {
  local name=$1 options=$2 answers=$3 prepare=$4 message=$5
  local dir=$work/$name
  mkdir -p "$dir/linux" "$dir/windows"
  # shellcheck disable=SC2086
  (cd "$dir/linux" && "$plotgen" --plot plot.txt --receptors rec.txt $options && "$prepare")
  printf '%b' "$answers" > "$dir/answers.txt"
  cp "$dir/linux/"* "$dir/windows/"
  local linux_status=0 windows_status=0
  (cd "$dir/linux" && "$linux_exe" < "$dir/answers.txt" > out.txt 2> err.txt) || linux_status=$?
  (cd "$dir/windows" && "$wine" "$windows_exe" < "$dir/answers.txt" > out.txt 2> err.txt) ||
    windows_status=$?
  cases=$((cases + 1))
  local differ=""
  [ "$linux_status" = 0 ] || differ="Linux status $linux_status"
  [ "$windows_status" = 2 ] || differ="$differ Windows status $windows_status"
  grep -qF -- "$message" "$dir/windows/err.txt" || differ="$differ Windows message"
  [ ! -e "$dir/windows/aq.txt" ] && [ ! -e "$dir/windows/dist.txt" ] || differ="$differ Windows outputs"
  if [ -n "$differ" ]; then
    echo "DIFFERENT  $name: $differ"
    failures=$((failures + 1))
  else
    echo "refused    $name (Linux status 0, Windows status 2)"
  fi
}

# The plot file as gzip writes it, under the name plot.txt.gz.
gzip_plot() {
  gzip -6 plot.txt
}

# The plot file as two gzip members, split inside a line; BETWEEN is put between
# them, and EDIT_FIRST, when set, is run on the first member (first.gz) beforehand.
gzip_two_members() {
  local half
  half=$(($(wc -c < plot.txt) / 2 + 17))
  head -c "$half" plot.txt | gzip -1 > first.gz
  tail -c +"$((half + 1))" plot.txt | gzip -9 > second.gz
  [ -z "${EDIT_FIRST:-}" ] || "$EDIT_FIRST"
  { cat first.gz; printf '%s' "${BETWEEN:-}"; cat second.gz; } > plot.txt.gz
  rm plot.txt first.gz second.gz
}

# A wrong CRC-32 in the first of two members: its text is whole, its check fails.
crc_zeroed() {
  printf '\0\0\0\0' | dd of=first.gz bs=1 seek=$(($(wc -c < first.gz) - 8)) conv=notrunc \
    status=none
}
gzip_checksum_wrong() {
  EDIT_FIRST=crc_zeroed gzip_two_members
}

# Bytes between two members that begin no member.
gzip_bytes_between_members() {
  BETWEEN=junk gzip_two_members
}

# The compressed file ends inside a deflate block.
gzip_cut_short() {
  gzip_plot
  truncate -s $(($(wc -c < plot.txt.gz) * 2 / 3)) plot.txt.gz
}

# Zero bytes after the last member, which are passed over as gzip does.
gzip_zeros_after() {
  gzip_plot
  head -c 700 /dev/zero >> plot.txt.gz
}

zstd_plot() {
  zstd -q --rm plot.txt -o plot.zst
}

# Line 1 becomes 4.5 GiB of NUL bytes (a sparse file): every data record stands
# past 4 GiB.
past_4gib() {
  local first
  first=$(head -n 1 plot.txt | wc -c)
  truncate -s 4831838208 big.txt
  tail -c +"$first" plot.txt >> big.txt
  mv big.txt plot.txt
}

# The inputs and outputs under names beyond ASCII, the receptor file with a byte-order
# mark as Notepad writes it.
names_beyond_ascii() {
  mv plot.txt plöt.txt
  { printf '\357\273\277'; cat rec.txt; } > 'Rezeptoren ø.txt'
  rm rec.txt
}

run_case non-leap-crlf "--count 25 --year 1998 --seed 1" 'plot.txt\nrec.txt\nn\n1998\n17\naq.txt\ndist.txt\n'
run_case leap-lf-factor "--count 25 --year 2004 --seed 2 --lf" 'plot.txt\nrec.txt\ny\n1000\n2004\n10\naq.txt\ndist.txt\n'
# Many positions through the coordinate conversion (the two C libraries' sines).
run_case many-receptors "--count 400 --year 1998 --seed 10" 'plot.txt\nrec.txt\nn\n1998\n17\naq.txt\ndist.txt\n'
run_case multiply-zone-warning "--count 9 --year 2000 --seed 3" 'plot.txt\nrec.txt\nY\n0.001\n2000\n61\naq.txt\ndist.txt\n'
run_case bad-number "--count 4 --seed 4 --bad-char 100,5,x" 'plot.txt\nrec.txt\nn\n1998\n17\naq.txt\ndist.txt\n'
run_case missing-hour "--count 4 --seed 5 --missing-hour 3,200" 'plot.txt\nrec.txt\nn\n1998\n17\naq.txt\ndist.txt\n'
run_case count-mismatch "--count 4 --seed 6 --announce 5" 'plot.txt\nrec.txt\nn\n1998\n17\naq.txt\ndist.txt\n\n'
run_case year-mismatch "--count 4 --seed 7" 'plot.txt\nrec.txt\nn\n1999\n17\naq.txt\ndist.txt\n\n'
run_case console-ends-early "--count 2 --seed 8" 'plot.txt\nrec.txt\nn\n'
run_case names-beyond-ascii "--count 5 --year 2001 --seed 11" "plöt.txt\n'Rezeptoren ø.txt'\nn\n2001\n17\nLuftqualität.txt\n区域.txt\n" names_beyond_ascii
gz='plot.txt.gz\nrec.txt\nn\n1998\n17\naq.txt\ndist.txt\n'
run_case gzip "--count 25 --year 1998 --seed 12" "$gz" gzip_plot
run_case gzip-two-members-aermod "--count 3 --model aermod --years 2003-2004 --seed 13" \
  'plot.txt.gz\nrec.txt\nn\n2004\n17\naq.txt\ndist.txt\n' gzip_two_members
run_case gzip-checksum-wrong "--count 4 --year 1998 --seed 14" "$gz" gzip_checksum_wrong
run_case gzip-cut-short "--count 4 --year 1998 --seed 15" "$gz" gzip_cut_short
run_case gzip-bytes-between-members "--count 4 --year 1998 --seed 16" "$gz" \
  gzip_bytes_between_members
run_case gzip-zeros-after "--count 4 --year 1998 --seed 18" "$gz" gzip_zeros_after
run_case binary-postfile "--count 25 --model aermod --years 2003-2004 --seed 19 --unform" \
  'plot.txt\nrec.txt\nn\n2004\n17\naq.txt\ndist.txt\n'
run_case binary-postfile-gzip "--count 5 --model aermod --seed 20 --unform" \
  "$gz" gzip_plot
run_refused_case zstd-refused "--count 4 --year 1998 --seed 17" \
  'plot.zst\nrec.txt\nn\n1998\n17\naq.txt\ndist.txt\n' zstd_plot \
  '): zstd plot files are read by the Linux build; decompress it first'
if [ "$big" != 0 ]; then
  run_case plot-past-4gib "--count 3 --year 1998 --seed 9" 'plot.txt\nrec.txt\nn\n1998\n17\naq.txt\ndist.txt\n' past_4gib
fi

echo "$cases cases, $failures different"
[ "$failures" -eq 0 ]
