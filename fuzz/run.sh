#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time over a copy of its
# seed corpus. Exits non-zero when any target finds something; the inputs
# that failed are kept under <build>/findings/<target>/.
#
#   fuzz/run.sh [build-dir]          (default: build/fuzz)
#   FUZZ_SECONDS=300 fuzz/run.sh     (seconds per target, default 60)
#   FUZZ_TARGETS="fuzz_cli" fuzz/run.sh
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build/fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-fuzz_cli fuzz_terminfo fuzz_expand fuzz_text}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-14}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build"
build=$(cd "$build" && pwd)

# Stack traces with file and line, when the symbolizer is installed.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]]; then
  for candidate in /usr/lib/llvm-14/bin/llvm-symbolizer "$(command -v llvm-symbolizer-14 || true)"; do
    if [[ -n "$candidate" && -x "$candidate" ]]; then
      export ASAN_SYMBOLIZER_PATH=$candidate
      break
    fi
  done
fi
# The build makes every UBSan check stop the run; this adds its stack.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
for target in $targets; do
  dir=$work/$target
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$here/corpus/$target/"* "$dir/corpus/"
  dict=()
  max_len=8192
  if [[ $target == fuzz_terminfo ]]; then
    max_len=33000  # past the largest file the reader accepts
  fi
  if [[ -f "$here/dicts/$target.dict" ]]; then
    dict=(-dict="$here/dicts/$target.dict")
  fi
  echo "== $target: ${seconds}s"
  status=0
  (cd "$dir" && "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "${dict[@]}" corpus) >"$dir/log" 2>&1 || status=$?
  executions=$(awk '/stat::number_of_executed_units/ {print $2}' "$dir/log")
  corpus_size=$(find "$dir/corpus" -type f | wc -l)
  echo "$target: ${executions:-0} executions, corpus grew to $corpus_size inputs, exit status $status"
  if [[ $status -ne 0 ]] || compgen -G "$dir/artifacts/*" >/dev/null; then
    failed+=("$target")
    mkdir -p "$build/findings/$target"
    cp "$dir/artifacts/"* "$build/findings/$target/" 2>/dev/null || true
    echo "---- $target found something; last lines of its log:"
    tail -n 40 "$dir/log"
    echo "---- failing inputs kept in $build/findings/$target/; rerun one with:"
    echo "     $build/$target <file>"
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzzing passed: $targets"
