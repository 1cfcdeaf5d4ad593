#!/bin/sh
# Builds a small realistic sample (five receptors, a full year) with the sample
# generator, runs tolvane-2 on it with the answers in examples/answers.txt, and
# shows where the outputs went; then reads 1998 out of an AERMOD file of three
# years.
set -e
build=${1:-build/release}
top=$(pwd)
mkdir -p demo
cd demo
"$top/$build/tools/plotgen" --plot plot.txt --receptors receptors.txt --count 5 --year 1998 --seed 1
echo "Sample written to demo/: plot.txt ($(wc -l < plot.txt) lines), receptors.txt:"
sed 's/^/    /' receptors.txt
echo
echo "Answers typed at the console (examples/answers.txt):"
sed 's/^/    /' "$top/examples/answers.txt"
echo
echo "--- tolvane-2 console ---"
status=0
"$top/$build/run/tolvane-2" < "$top/examples/answers.txt" || status=$?
echo "--- exit status $status ---"
echo
echo "Air quality file: demo/aq.txt ($(wc -l < aq.txt) lines); first lines, cut at column 80:"
head -n 9 aq.txt | tr -d '\r' | cut -c1-80 | sed 's/^/    /'
echo
echo "Districts file: demo/districts.txt ($(wc -l < districts.txt) lines):"
tr -d '\r' < districts.txt | sed 's/^/    /'
[ $status -eq 0 ] || exit $status

echo
"$top/$build/tools/plotgen" --plot aermod.txt --receptors aermod-receptors.txt --count 5 \
  --years 1997-1999 --seed 1 --model aermod
echo "AERMOD file of 1997 to 1999 of the same receptors: demo/aermod.txt ($(wc -l < aermod.txt) lines); its header and first record:"
head -n 9 aermod.txt | tr -d '\r' | sed 's/^/    /'
echo "--- tolvane-2 --plot aermod.txt --year 1998 ... ---"
"$top/$build/run/tolvane-2" --plot aermod.txt --receptors aermod-receptors.txt --year 1998 \
  --zone 10 --air-quality aermod-aq.txt --districts aermod-districts.txt > aermod-console.txt || status=$?
echo "--- exit status $status ---"
echo "Air quality file of 1998 from it: demo/aermod-aq.txt ($(wc -l < aermod-aq.txt) lines); first lines, cut at column 80:"
head -n 9 aermod-aq.txt | tr -d '\r' | cut -c1-80 | sed 's/^/    /'
exit $status
