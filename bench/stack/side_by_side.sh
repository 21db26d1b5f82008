#!/bin/bash
# Opening, averaging and saving a stack of frames from disk: QuenMark's
# script command line against a peer stacking program's console script
# (its convert + stack), run in turn on the same files.
#
#   bench/stack/side_by_side.sh [--frames N] [--mpx 12|24] [--colour mono|rgb] [--runs K] [--work DIR]
#                               [--peer COMMAND] [--build DIR]
#
# The frames are rendered once by tools/qm_makeframes (pairs of frames of
# one sky, two distinct frames per pair, as many pairs as --pairs, 1 by
# default) and kept in WORK/render-MPX-COLOUR; the stack is N copies of
# them in turn (distinct files: a program may refuse to open one file
# twice), read from the page cache when it has room for them. One Xvfb server serves every QuenMark run. Each program
# runs K times, A B A B ..., and the script prints every run's wall, user
# and system seconds and peak memory, then the medians and the ratios of
# the medians (QuenMark / peer). Needs Xvfb, /usr/bin/time and the peer's
# console program (default siril-cli) on the PATH; QuenMark is taken from
# the build folder (default build).
set -euo pipefail
. "$(dirname "$0")/../side_by_side_runs.sh"

frames=20 mpx=12 colour=mono runs=5 pairs=1
work=/tmp/qm-side-by-side
peer=siril-cli
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames=$2; shift 2 ;;
    --mpx) mpx=$2; shift 2 ;;
    --colour) colour=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --pairs) pairs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --peer) peer=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 64 ;;
  esac
done
root=$(cd "$(dirname "$0")/../.." && pwd)
quenmark=$(cd "$build" && pwd)/app/ui/quenmark
makeframes=$(cd "$build" && pwd)/tools/qm_makeframes

render=$work/render-$mpx-$colour
mkdir -p "$render"
distinct=()
suffix=
if [ "$colour" = rgb ]; then suffix=-planes; fi
for ((p = 1; p <= pairs; ++p)); do
  if [ ! -e "$render/$p/frame.fit" ]; then
    echo "rendering pair $p of $mpx MP $colour frames..." >&2
    "$makeframes" "$render/$p" --mpx "$mpx" --colour "$colour" --seed "$p" >/dev/null
  fi
  for f in reference frame; do
    # Colour frames as three planes, which both programs read.
    if [ "$colour" = rgb ] && [ ! -e "$render/$p/$f-planes.fit" ]; then
      "$root/bench/stack/fits_planes.py" "$render/$p/$f.fit" "$render/$p/$f-planes.fit"
    fi
    distinct+=("$render/$p/$f$suffix.fit")
  done
done

stack=$work/stack-$frames-$mpx-$colour
rm -rf "$stack"
mkdir -p "$stack/lights" "$stack/home"
script=$stack/run.qms
: >"$script"
args=()
for ((i = 1; i <= frames; ++i)); do
  f=$(printf "%s/lights/light_%04d.fit" "$stack" "$i")
  cp --reflink=auto "${distinct[$(((i - 1) % ${#distinct[@]}))]}" "$f"
  echo "A$i = Open(\"$f\")" >>"$script"
  if [ "$i" -gt 1 ]; then echo "SetImageGroup(A$i, A1)" >>"$script"; fi
  args+=("A$i")
done
(IFS=,; echo "C = Combine(${args[*]})") | sed 's/,/, /g' >>"$script"
echo "SaveAs(C, \"$stack/quenmark_result.fit\")" >>"$script"

peerscript=$stack/peer.ssf
cat >"$peerscript" <<PEER
requires 1.0.0
cd $stack/lights
convert light -out=$stack/peer
cd $stack/peer
stack light rej n -nonorm -out=$stack/peer_result
close
PEER

# One X server for all the QuenMark runs.
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1

run_quenmark() {
  rm -f "$stack/quenmark_result.fit"
  DISPLAY=$display HOME=$stack/home QUENMARK_UNATTENDED=1 QUENMARK_NO_SPLASH=1 \
    /usr/bin/time -f "%e %U %S %M" -o "$stack/time" "$quenmark" -script "$script" >"$stack/quenmark.out" 2>&1 ||
    { echo "QuenMark failed (exit $?), see $stack/quenmark.out" >&2; exit 1; }
  [ -e "$stack/quenmark_result.fit" ] || { echo "QuenMark wrote no result" >&2; exit 1; }
  cat "$stack/time"
}
run_peer() {
  rm -rf "$stack/peer" "$stack/peer_result".*
  mkdir -p "$stack/peer"
  /usr/bin/time -f "%e %U %S %M" -o "$stack/time" "$peer" -s "$peerscript" >"$stack/peer.out" 2>&1 ||
    { echo "the peer failed (exit $?), see $stack/peer.out" >&2; exit 1; }
  ls "$stack"/peer_result.* >/dev/null 2>&1 || { echo "the peer wrote no result, see $stack/peer.out" >&2; exit 1; }
  cat "$stack/time"
}

echo "$frames frames of $mpx MP $colour, ${#distinct[@]} distinct; load: $(cut -d' ' -f1-3 /proc/loadavg)"
alternate_runs
report_medians
