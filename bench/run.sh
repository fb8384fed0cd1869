#!/usr/bin/env bash
# The benchmark suite, in one command (as root, on Debian 12):
#   bench/run.sh [--runs N] [--small-runs N] [--child-runs N] [--pack-runs N]
#                [--levels 3,6,9,15,19] [--no-peers] [--windows] [--only-frames]
#                [--chart FILE.png]
# Builds the native launcher and the bench tools, makes the data once, installs
# the peers (makeself from Debian, caxa from npm into out/bench), packs every
# contender, then measures and prints the table (bench/bench.py). Not a test:
# nothing here runs in the test command. Everything it makes lies in out/bench.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/out/bench
bin=$out/bin
mkdir -p "$bin" "$out/payloads" "$out/launchers" "$out/peers" "$out/tmp"

# True when the first file is missing or older than any of the others.
stale() {
  local target=$1
  shift
  [ -e "$target" ] || return 0
  for dep in "$@"; do
    [ "$dep" -nt "$target" ] && return 0
  done
  return 1
}

# Tools.
need=()
command -v makeself >/dev/null || need+=(makeself)
command -v zstd >/dev/null || need+=(zstd)
command -v npm >/dev/null || need+=(npm)
# The chart of the main rows (bench.py --chart).
python3 -c 'import matplotlib' 2>/dev/null || need+=(python3-matplotlib)
dpkg-query -W -f='${Status}' libzstd-dev 2>/dev/null | grep -q 'install ok installed' ||
  need+=(libzstd-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "bench: installing ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
caxa=$out/node_modules/.bin/caxa
if [[ " $* " != *" --no-peers "* && ! -x "$caxa" ]]; then
  echo "bench: installing caxa into $out/node_modules"
  npm install --silent --no-audit --no-fund --prefix "$out" caxa@3.0.1 >/dev/null
fi

# The native launcher and packer, and the bench tools (bench/CMakeLists.txt), which
# the native tree builds with the project's warnings; bench.py finds them in $bin.
[ -f out/native/build.ninja ] || cmake -S . -B out/native -G Ninja >/dev/null
cmake --build out/native --target onefile-pack onefile_launcher_image gen_data floor start_runs \
  bench_main >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; exit 1; }
packer=$root/out/native/bin/onefile-pack
for tool in gen_data floor start_runs libbench_main.so; do
  ln -sfn "$root/out/native/bench/bin/$tool" "$bin/$tool"
done

# Data: four application directories, made anew when the generator or the main
# library changed (repeats: data whose repeats frames lose, for the size rows).
for set in large small many repeats; do
  data=$out/data/$set
  if stale "$data.stamp" "$bin/gen_data" "$bin/libbench_main.so"; then
    echo "bench: generating the $set set"
    rm -rf "$data" "$data.stamp"
    "$bin/gen_data" "$set" "$data" "$bin/libbench_main.so"
    touch "$data.stamp"
  fi
done

# Contenders, packed as the packer packs by default (frames for the large set).
for set in large small many repeats; do
  data=$out/data/$set
  if stale "$out/payloads/$set.qzv" "$data.stamp" "$packer"; then
    echo "bench: writing the $set payload"
    "$packer" --main app/libbench_main.so --write-payload "$out/payloads/$set.qzv" "$data" >/dev/null
  fi
  [ "$set" = repeats ] && continue
  # From the payload just written: the same bytes, without compressing again.
  if stale "$out/launchers/$set" "$out/payloads/$set.qzv" out/native/lib/onefile/launcher-native; then
    echo "bench: linking the $set launcher"
    "$packer" --payload "$out/payloads/$set.qzv" -o "$out/launchers/$set" >/dev/null
  fi
  if stale "$out/launchers/$set.cached" "$out/payloads/$set.qzv" out/native/lib/onefile/launcher-native; then
    "$packer" --cache --payload "$out/payloads/$set.qzv" -o "$out/launchers/$set.cached" >/dev/null
  fi
done
# The sets in one frame and in frames of the packer's default size, whatever
# the default chooses for them: the frames rows and the size rows.
frame_size=8M
for set in large many repeats; do
  for form in one frames; do
    size=$([ $form = one ] && echo 0 || echo $frame_size)
    if stale "$out/payloads/$set.$form.qzv" "$out/data/$set.stamp" "$packer"; then
      echo "bench: writing the $set payload, --frame-size $size"
      "$packer" --frame-size $size --main app/libbench_main.so \
        --write-payload "$out/payloads/$set.$form.qzv" "$out/data/$set" >/dev/null
    fi
    [ "$set" = repeats ] && continue
    if stale "$out/launchers/$set.$form" "$out/payloads/$set.$form.qzv" out/native/lib/onefile/launcher-native; then
      "$packer" --payload "$out/payloads/$set.$form.qzv" -o "$out/launchers/$set.$form" >/dev/null
    fi
  done
done
# The record stream itself, for the zstd tool: the payload's frame decoded. The
# payload's layout (payload/payload_format.h): the magic, the frame, then the zero
# byte and the 8-byte length; the frame's window is at most 2^27 bytes.
magic_size=3
trailer_size=9
window_log=27
if stale "$out/payloads/large.records" "$out/payloads/large.qzv"; then
  size=$(stat -c %s "$out/payloads/large.qzv")
  tail -c +$((magic_size + 1)) "$out/payloads/large.qzv" |
    head -c $((size - magic_size - trailer_size)) | zstd -q -d --long=$window_log -c \
    >"$out/payloads/large.records"
fi
if [[ " $* " != *" --no-peers "* ]]; then
  if stale "$out/peers/large.makeself.run" "$out/data/large.stamp"; then
    echo "bench: building the makeself archive"
    makeself --quiet --zstd "$out/data/large" "$out/peers/large.makeself.run" bench true >/dev/null
  fi
  if stale "$out/peers/large.caxa" "$out/data/large.stamp"; then
    echo "bench: building the caxa executable"
    (cd "$out" && TMPDIR=$out/tmp "$caxa" --input "$out/data/large" --output "$out/peers/large.caxa" \
      --no-include-node --no-dedupe --identifier bench-large -- /bin/true >/dev/null)
  fi
fi

# The windows launcher under wine, for information: a DLL as the main library,
# built with MinGW-w64 (scripts/setup.sh installs it), run in a wine prefix of
# the bench's own (bench.py starts and stops it) so that no other wine user is
# disturbed.
if [[ " $* " == *" --windows "* || " $* " == *" --only-windows "* ]]; then
  [ -f out/windows/build.ninja ] ||
    cmake -S . -B out/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
  cmake --build out/windows --target onefile_launcher_image bench_main decode_floor \
    >"$out/build-windows.log" 2>&1 || { tail -40 "$out/build-windows.log"; exit 1; }
  ln -sfn "$root/out/windows/bench/bin/bench_main.dll" "$bin/bench_main.dll"
  ln -sfn "$root/out/windows/bench/bin/decode_floor.exe" "$bin/decode_floor.exe"
  for set in large small; do
    data=$out/data/$set-windows
    if stale "$data.stamp" "$bin/gen_data" "$bin/bench_main.dll"; then
      echo "bench: generating the $set set for windows"
      rm -rf "$data" "$data.stamp"
      "$bin/gen_data" "$set" "$data" "$bin/bench_main.dll" app/bench_main.dll
      touch "$data.stamp"
    fi
    if [ "$set" = small ] &&
      stale "$out/launchers/$set.exe" "$data.stamp" "$packer" out/windows/lib/onefile/launcher-windows.exe; then
      echo "bench: packing the $set launcher for windows"
      "$packer" --quiet --target windows --main app/bench_main.dll -o "$out/launchers/$set.exe" "$data"
    fi
  done
  # The large set in one frame and in frames, each payload written once: the
  # launchers and the decoding floor (decode_floor.exe) read the same bytes.
  for form in one frames; do
    size=$([ $form = one ] && echo 0 || echo $frame_size)
    payload=$out/payloads/large-windows.$form.qzv
    if stale "$payload" "$out/data/large-windows.stamp" "$packer"; then
      echo "bench: writing the large payload for windows, --frame-size $size"
      "$packer" --quiet --frame-size $size --main app/bench_main.dll --write-payload "$payload" \
        "$out/data/large-windows"
    fi
    if stale "$out/launchers/large.$form.exe" "$payload" out/windows/lib/onefile/launcher-windows.exe; then
      "$packer" --quiet --target windows --payload "$payload" -o "$out/launchers/large.$form.exe"
    fi
  done
fi

exec /usr/bin/python3 bench/bench.py "$@"
