#!/usr/bin/env bash
# Runs every fuzz target of a build for a while (60 seconds each unless told),
# starting from its seed corpus; the inputs it finds go to
# <build>/fuzz/corpus/<target>, a crashing input to <build>/fuzz/crash-*.
set -euo pipefail

BUILD_DIR=${1:?"usage: fuzz/run_fuzzers.sh BUILD_DIR [SECONDS_EACH]"}
SECONDS_EACH=${2:-60}
# Longest single input (seconds) and memory (MiB) before a run counts as a hang or a blow-up.
INPUT_TIMEOUT=10
MEMORY_LIMIT_MB=2048

cd "$BUILD_DIR/fuzz"
status=0
for target in *_fuzzer; do
  mkdir -p "corpus/$target"
  echo "== $target"
  ./"$target" -max_total_time="$SECONDS_EACH" -timeout="$INPUT_TIMEOUT" -rss_limit_mb="$MEMORY_LIMIT_MB" \
    -print_final_stats=1 "corpus/$target" "seeds/$target" || status=1
done
exit $status
