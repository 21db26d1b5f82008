# Shared by the side-by-side benchmarks: runs QuenMark and the peer in turn
# and reports the medians. The sourcing script defines run_quenmark and
# run_peer (each prints "wall user system peak_KiB") and sets runs.

# Alternates the two programs runs times, printing each run's figures.
alternate_runs() {
  printf "%-9s %8s %8s %8s %10s\n" program wall user system "peak MiB"
  qm=() pr=()
  local k t w u s m
  for ((k = 0; k < runs; ++k)); do
    t=$(run_quenmark); qm+=("$t")
    read -r w u s m <<<"$t"; printf "%-9s %8.2f %8.2f %8.2f %10.0f\n" QuenMark "$w" "$u" "$s" "$((m / 1024))"
    t=$(run_peer); pr+=("$t")
    read -r w u s m <<<"$t"; printf "%-9s %8.2f %8.2f %8.2f %10.0f\n" peer "$w" "$u" "$s" "$((m / 1024))"
  done
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# The medians of each figure and their ratios, then the load.
report_medians() {
  local col a b name
  for col in 1 2 3 4; do
    a=$(printf "%s\n" "${qm[@]}" | cut -d' ' -f$col | median)
    b=$(printf "%s\n" "${pr[@]}" | cut -d' ' -f$col | median)
    name=$(echo "wall user system peak_KiB" | cut -d' ' -f$col)
    awk -v n="$name" -v a="$a" -v b="$b" 'BEGIN {printf "median %-9s QuenMark %10.2f  peer %10.2f  ratio %5.2f\n", n, a, b, (b > 0 ? a / b : 0)}'
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
}
