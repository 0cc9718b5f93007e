#!/usr/bin/env bash
# Colour reduction of a 12-megapixel photograph to 256 and to 64 colours: Quorvane's
# TImageProc::ReduceColors (bench_quantize) against ImageMagick's `convert -colors N +dither`,
# measured in the same run on the same picture. Prints medians and the ratios.
#
# The photograph is a real one from a Debian wallpaper package (fetched with `apt-get download`,
# unpacked with `dpkg -x`, nothing installed), cropped to 4000 × 3000 and stored as PPM so that
# both tools read it at almost no cost. ImageMagick's time is given whole and less the time it
# takes to read the file and start (`convert photo.ppm null:`).
#
# Usage: bench/quantize.sh [repetitions]      (default 5; work files in $QV_BENCH_DIR or /tmp/qv-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
reps=${1:-5}
work=${QV_BENCH_DIR:-/tmp/qv-bench}
photo="$work/photo12mp.ppm"
IM=/usr/bin/convert  # the real ImageMagick, not a stand-in that may shadow it on PATH

bash "$root/bench/setup.sh"
"$IM" -version | head -1

# ---------------------------------------------------------------- the photograph
if [ ! -f "$photo" ]; then
  mkdir -p "$work/src"
  pkg=lomiri-wallpapers-16.04
  source_jpg="$work/src/x/usr/share/backgrounds/Dragonfly_by_Bolly.jpg"  # 4224 × 3168
  if [ ! -f "$source_jpg" ]; then
    (cd "$work/src" && apt-get download "$pkg" >/dev/null)
    dpkg -x "$work"/src/${pkg}_*.deb "$work/src/x"
  fi
  "$IM" "$source_jpg" -strip -colorspace sRGB -gravity center -crop 4000x3000+0+0 +repage "$photo"
fi
/usr/bin/identify -format 'photo: %wx%h, %k colours\n' "$photo"

# ---------------------------------------------------------------- Quorvane
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF \
  -DQV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_quantize >/dev/null
ours=$(QV_BENCH_PHOTO="$photo" QT_QPA_PLATFORM=offscreen "$build/bench/bench_quantize" \
  --benchmark_filter='BM_ReduceColors' --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null)
# Median real time in milliseconds of BM_ReduceColors/<colours>.
ours_ms() {
  echo "$ours" | awk -F, -v n="\"BM_ReduceColors/$1/real_time_median\"" '$1 == n { print $3 }'
}

# ---------------------------------------------------------------- ImageMagick
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Median wall time in milliseconds of a command run $reps times.
median_ms() {
  local times=() t0 i
  for ((i = 0; i < reps; i++)); do
    t0=$(now_ms)
    "$@" >/dev/null
    times+=($(( $(now_ms) - t0 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

printf '\n%-8s %12s %16s %16s %10s %10s\n' colours "Quorvane ms" "ImageMagick ms" "IM net ms" \
  "ratio" "ratio net"
for threads in default 1; do
  if [ $threads = 1 ]; then export MAGICK_THREAD_LIMIT=1; else unset MAGICK_THREAD_LIMIT; fi
  read_ms=$(median_ms "$IM" "$photo" null:)
  for colours in 256 64; do
    im_ms=$(median_ms "$IM" "$photo" -colors "$colours" +dither null:)
    q_ms=$(ours_ms "$colours")
    net=$((im_ms - read_ms))
    awk -v c="$colours" -v q="$q_ms" -v im="$im_ms" -v net="$net" -v t="$threads" 'BEGIN {
      printf "%-8s %12.1f %16d %16d %9.1fx %9.1fx   (ImageMagick threads: %s)\n", c, q, im, net,
        im / q, net / q, t }'
  done
done
echo "(Quorvane runs on one thread; ratio = ImageMagick time / Quorvane time, medians of $reps runs)"
