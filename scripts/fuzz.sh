#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) and runs each for a bounded time or number of runs, starting
# from the seed corpus in fuzz/corpus/<target>/. Exits non-zero if any target
# finds a fault; the input that shows it is kept in build-fuzz/artifacts/.
#
#   scripts/fuzz.sh [--smoke] [--time S] [--runs N] [--workers N] [--seeds] [target...]
#
#   --smoke      a few seconds per target (the CI pass), fixed random seed
#   --time S     seconds per target (default 60)
#   --runs N     stop each target after N executions (per worker)
#   --workers N  N fuzzing processes per target, sharing the corpus
#   --seeds      regenerate fuzz/corpus/ from the library's encoders and cjpeg
#   target...    names without the fuzz_ prefix (default: every target built)
#
# Environment: VKT_FUZZ_BUILD (build directory, default build-fuzz),
# VKT_FUZZ_TRACE_CMP=OFF (no comparison tracing in the library: several times
# the executions per second, for long campaigns), VKT_FUZZ_JOBS (parallel
# build jobs, default one per core), VKT_FUZZ_SMOKE_SECONDS.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VKT_FUZZ_BUILD:-build-fuzz}
time=60
runs=""
workers=1
smoke=0
seeds=0
targets=""
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1; time=${VKT_FUZZ_SMOKE_SECONDS:-4} ;;
    --time) time=$2; shift ;;
    --runs) runs=$2; shift ;;
    --workers) workers=$2; shift ;;
    --seeds) seeds=1 ;;
    -h|--help) sed -n 2,19p "$0"; exit 0 ;;
    *) targets="$targets $1" ;;
  esac
  shift
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVKT_BUILD_FUZZ=ON -DVKT_SANITIZE=ON -DBUILD_TESTING=OFF -DVKT_BUILD_BENCH=OFF \
  -DVKT_FUZZ_TRACE_CMP="${VKT_FUZZ_TRACE_CMP:-ON}" >/dev/null
cmake --build "$build" -j "${VKT_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target vkt_fuzz

if [ "$seeds" = 1 ]; then
  sh fuzz/make_corpus.sh "$build"
fi

if [ -z "$targets" ]; then
  for f in "$build"/fuzz/fuzz_*; do
    n=$(basename "$f")
    [ "$n" = fuzz_make_seeds ] && continue
    [ -x "$f" ] && targets="$targets ${n#fuzz_}"
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=""
printf '%-18s %14s %10s  %s\n' target executions exec/s result
for t in $targets; do
  bin="$build/fuzz/fuzz_$t"
  work="$build/corpus/$t"
  art="$build/artifacts/$t"
  logs="$build/logs/$t"
  mkdir -p "$work" "$art" "$logs"
  opts="-max_total_time=$time -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix=$art/"
  [ -n "$runs" ] && opts="$opts -runs=$runs"
  [ "$smoke" = 1 ] && opts="$opts -seed=1"
  seeddir="$root/fuzz/corpus/$t"
  [ -d "$seeddir" ] || seeddir=""
  status=ok
  i=0
  while [ $i -lt "$workers" ]; do
    extra=""
    [ "$smoke" = 1 ] || extra="-seed=$((i * 7919 + 1 + $(date +%s) % 100000))"
    # shellcheck disable=SC2086
    "$bin" $opts $extra "$work" $seeddir >"$logs/worker$i.log" 2>&1 &
    eval "pid$i=$!"
    i=$((i + 1))
  done
  i=0
  execs=0
  rate=0
  while [ $i -lt "$workers" ]; do
    eval "p=\$pid$i"
    if ! wait "$p"; then status=FAILED; fi
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/worker$i.log" | tail -1)
    r=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logs/worker$i.log" | tail -1)
    execs=$((execs + ${n:-0}))
    rate=$((rate + ${r:-0}))
    i=$((i + 1))
  done
  printf '%-18s %14s %10s  %s\n' "$t" "$execs" "$rate" "$status"
  if [ "$status" != ok ]; then
    failed="$failed $t"
    grep -h -E 'ERROR|invariant failed|runtime error|Test unit written' "$logs"/worker*.log | head -20 >&2 || true
  fi
done
if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed (inputs in $build/artifacts/)" >&2
  exit 1
fi
