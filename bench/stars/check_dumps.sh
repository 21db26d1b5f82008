#!/usr/bin/env bash
# Compares the star dumps of two builds (stars_dump DIR, see StarsDump.cpp):
# every thread count of AFTER must equal BEFORE's one-thread dump.
#   check_dumps.sh BEFORE_DIR AFTER_DIR
set -euo pipefail
before=$1 after=$2
status=0
for f in "$after"/stars-t*.txt; do
    if cmp -s "$before/stars-t1.txt" "$f"; then
        echo "same:    $(basename "$f") ($(grep -c '^field' "$f") runs, $(grep -vc '^field\|^mask' "$f") stars)"
    else
        echo "DIFFERS: $(basename "$f")"
        status=1
    fi
done
exit $status
