#!/bin/sh
# Builds a small realistic sample (five receptors, a full year) with the sample
# generator, runs tolvane-2 on it with the answers in examples/answers.txt, and
# shows where the outputs went.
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
exit $status
