#!/bin/bash
# A folder Register of FRAMES frames onto a reference: QuenMark's script
# command line (Register over a folder, each result saved and released)
# against a peer stacking program's console script (its convert +
# register, which writes each registered frame), run in turn on the same
# files.
#
#   bench/app/folder_register_side_by_side.sh [--frames N] [--mpx 12|24] [--runs K] [--work DIR]
#                                             [--peer COMMAND] [--build DIR] [--program QUENMARK]
#
# The reference and a rotated, shifted and distorted frame of the same sky
# are rendered once by tools/qm_makeframes into WORK/render-MPX; the folder
# holds N copies of the frame. Each program runs K times, A B A B ..., and
# the script prints every run's wall, user and system seconds and peak
# memory, then the medians and the ratio of the medians (QuenMark / peer),
# with the load before and after. Needs Xvfb, /usr/bin/time and the peer's
# console program (default siril-cli) on the PATH; QuenMark is taken from
# the build folder (default build) unless --program names another build.
set -euo pipefail
. "$(dirname "$0")/../side_by_side_runs.sh"

frames=16 mpx=12 runs=5
work=/tmp/qm-folder-side-by-side
peer=siril-cli
build=build
program=
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames=$2; shift 2 ;;
    --mpx) mpx=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --peer) peer=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 64 ;;
  esac
done
quenmark=${program:-$(cd "$build" && pwd)/app/ui/quenmark}
makeframes=$(cd "$build" && pwd)/tools/qm_makeframes

render=$work/render-$mpx
if [ ! -e "$render/frame.fit" ]; then
  echo "rendering a pair of $mpx MP frames..." >&2
  mkdir -p "$render"
  "$makeframes" "$render" --mpx "$mpx" >/dev/null
fi

run=$work/run-$frames-$mpx
rm -rf "$run"
mkdir -p "$run/frames" "$run/out" "$run/peerlights" "$run/home"
cp --reflink=auto "$render/reference.fit" "$run/peerlights/light_0000.fit"
for ((i = 1; i <= frames; ++i)); do
  cp --reflink=auto "$render/frame.fit" "$(printf "%s/frames/frame_%04d.fit" "$run" "$i")"
  ln "$(printf "%s/frames/frame_%04d.fit" "$run" "$i")" "$(printf "%s/peerlights/light_%04d.fit" "$run" "$i")"
done

# Register parameters: function, interpolation, noise, previous, dimension,
# close at the end, release, sub-folders, raw.
script=$run/run.qms
cat >"$script" <<QMS
R = Open("$render/reference.fit")
SetImageGroup(R, "Reference")
LocateStars(R)
Register[0, 0, 0, 1, 0, 1, 1, 0, 0]("$run/frames", R, "$run/out")
QMS

peerscript=$run/peer.ssf
cat >"$peerscript" <<PEER
requires 1.0.0
cd $run/peerlights
convert light -out=$run/peer
cd $run/peer
register light
close
PEER

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1

run_quenmark() {
  # A folder as a user brings it: no metrics files left by an earlier run
  # (they would hold the frames' stars).
  rm -rf "$run/out" "$run/home" "$run"/frames/*.qmx
  mkdir -p "$run/out" "$run/home"
  DISPLAY=$display HOME=$run/home QUENMARK_UNATTENDED=1 QUENMARK_NO_SPLASH=1 \
    /usr/bin/time -f "%e %U %S %M" -o "$run/time" "$quenmark" -script "$script" >"$run/quenmark.out" 2>&1 ||
    { echo "QuenMark failed (exit $?), see $run/quenmark.out" >&2; exit 1; }
  n=$(find "$run/out" -name '*.fit' | wc -l)
  [ "$n" -eq "$frames" ] || { echo "QuenMark saved $n results of $frames" >&2; exit 1; }
  cat "$run/time"
}
run_peer() {
  rm -rf "$run/peer"
  mkdir -p "$run/peer"
  /usr/bin/time -f "%e %U %S %M" -o "$run/time" "$peer" -s "$peerscript" >"$run/peer.out" 2>&1 ||
    { echo "the peer failed (exit $?), see $run/peer.out" >&2; exit 1; }
  n=$(find "$run/peer" -name 'r_light_*' | wc -l)
  [ "$n" -ge "$frames" ] || { echo "the peer wrote $n registered frames, see $run/peer.out" >&2; exit 1; }
  cat "$run/time"
}

echo "$frames frames of $mpx MP onto a reference; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
alternate_runs
report_medians
