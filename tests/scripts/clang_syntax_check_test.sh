#!/usr/bin/env bash
# The clang check of a build fails on a source that the build's compiler
# takes and clang refuses (a lambda capturing a structured binding, which
# clang 14 refuses), names it, and passes a build whose sources all compile.
set -euo pipefail

CHECK=${1:?usage: clang_syntax_check_test.sh ClangSyntaxCheck.cmake clang++ ninja}
CLANG=${2:?}
NINJA=${3:?}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cat >"$WORK/taken.cpp" <<'CPP'
#include <utility>
int main() { return std::pair{1, 60}.first - 1; }
CPP
cat >"$WORK/refused.cpp" <<'CPP'
#include <utility>
int main() {
    const auto [hand, pitch] = std::pair{1, 60};
    return [&] { return hand + pitch; }();
}
CPP

# A build folder whose compile commands are the gcc commands of the sources given.
make_build() {
  local build=$1
  shift
  mkdir -p "$build"
  local entries=() source
  for source in "$@"; do
    entries+=("{\"directory\": \"$build\", \"command\": \"/usr/bin/c++ -std=c++20 -O2 -o $source.o -c $WORK/$source\", \"file\": \"$WORK/$source\"}")
  done
  local IFS=,
  echo "[${entries[*]}]" >"$build/compile_commands.json"
}

run_check() {
  cmake -DBUILD_DIR="$1" -DCLANG="$CLANG" -DNINJA="$NINJA" -DJOBS=2 -P "$CHECK" >"$1/out.txt" 2>&1
}

failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

make_build "$WORK/all-taken" taken.cpp
run_check "$WORK/all-taken" || fail "A build whose sources all compile failed: $(cat "$WORK/all-taken/out.txt")"
# Checked again, nothing changed: nothing to check.
run_check "$WORK/all-taken" && grep -q "no work to do" "$WORK/all-taken/out.txt" ||
  fail "A second check of an unchanged build checked again: $(cat "$WORK/all-taken/out.txt")"

make_build "$WORK/one-refused" taken.cpp refused.cpp
if run_check "$WORK/one-refused"; then
  fail "A build with a source clang refuses passed."
fi
grep -q "refused.cpp:4:.*error: reference to local binding 'hand'" "$WORK/one-refused/out.txt" ||
  fail "The check did not show clang's error on the refused source: $(cat "$WORK/one-refused/out.txt")"
if grep -q "taken.cpp.*error" "$WORK/one-refused/out.txt"; then
  fail "The check named a source clang takes."
fi

[ "$failures" -eq 0 ] && echo "The clang check fails on the source clang refuses, and only on it."
exit "$failures"
