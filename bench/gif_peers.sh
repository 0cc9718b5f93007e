#!/usr/bin/env bash
# W3: six corpus photographs (JPEG 3000 × 2000) to 256-colour GIF. quorvane-batch converts the six
# in one process; GraphicsMagick runs as two single-threaded `gm mogrify` processes side by side
# (three files each), its best form on two cores. Both are timed in the same run, in interleaved
# rounds; the script prints the medians of the wall times, their ratio (the goal is at most 0.8),
# and the mean colour error of each tool's GIFs against the photographs (ImageMagick's `compare
# -metric MAE`, in 8-bit units, averaged over the six).
#
# Usage: bench/gif_peers.sh [rounds]     (default 5; corpus from ../shared/bench/make_corpus.sh)
# Needs: graphicsmagick and imagemagick (bench/setup.sh), and a Release build of quorvane-batch:
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON \
#     -DQV_BUILD_TESTS=OFF && cmake --build build/bench -j2 --target quorvane-batch
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=${1:-5}
corpus=${QV_CORPUS:-/tmp/qv-corpus}
tool=${QV_BATCH:-$root/build/bench/src/app/batch/quorvane-batch}
IM_COMPARE=/usr/bin/compare

bash "$root/bench/setup.sh" >/dev/null
source "$root/scripts/deps.sh"
qv_install_packages graphicsmagick >/dev/null
[ -f "$corpus/MANIFEST.sha256" ] || bash "$root/../shared/bench/make_corpus.sh"
mapfile -t photos < <(ls "$corpus"/jpg/*.jpg | head -6)
[ "${#photos[@]}" -eq 6 ] || { echo "need 6 JPEGs in $corpus/jpg" >&2; exit 1; }

work=$(mktemp -d /dev/shm/qv-w3.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
settings="$work/empty.ini"
: > "$settings"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
ours() {
  rm -rf "$work/ours" && mkdir "$work/ours"
  "$tool" -q --settings "$settings" -o "$work/ours" -f gif "${photos[@]}" >/dev/null
}
names=()
for f in "${photos[@]}"; do names+=("$(basename "$f")"); done
peer() {
  rm -rf "$work/gm" && mkdir "$work/gm"
  # Relative names: gm puts the whole given path under the output directory.
  (cd "$corpus/jpg" && OMP_NUM_THREADS=1 gm mogrify -limit threads 1 -output-directory \
    "$work/gm" -format gif -colors 256 "${names[@]:0:3}") &
  (cd "$corpus/jpg" && OMP_NUM_THREADS=1 gm mogrify -limit threads 1 -output-directory \
    "$work/gm" -format gif -colors 256 "${names[@]:3:3}") &
  wait
}
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

ours_ms=() peer_ms=()
for ((i = 0; i < rounds; i++)); do
  t0=$(now_ms); ours; ours_ms+=($(( $(now_ms) - t0 )))
  t0=$(now_ms); peer; peer_ms+=($(( $(now_ms) - t0 )))
done
o=$(median "${ours_ms[@]}") p=$(median "${peer_ms[@]}")

# Mean absolute colour error of a folder of GIFs against the photographs, in 8-bit units.
error() {
  local sum=0 f n
  for f in "${photos[@]}"; do
    n=$(basename "${f%.jpg}")
    e=$("$IM_COMPARE" -metric MAE "$f" "$1/$n.gif" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
    sum=$(awk -v s="$sum" -v e="$e" 'BEGIN { print s + e * 255 }')
  done
  awk -v s="$sum" 'BEGIN { printf "%.2f", s / 6 }'
}
echo "W3 six JPEG 3000x2000 -> GIF 256 colours, median of $rounds rounds"
echo "quorvane-batch (one process):        $o ms, mean colour error $(error "$work/ours")"
echo "gm mogrify (two 1-thread processes): $p ms, mean colour error $(error "$work/gm")"
awk -v o="$o" -v p="$p" 'BEGIN { printf "ratio ours / GraphicsMagick: %.2f (goal <= 0.80)\n", o / p }'
