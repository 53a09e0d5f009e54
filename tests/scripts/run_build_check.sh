#!/usr/bin/env bash
# scripts/run builds what running needs and nothing else, in the folder and with the settings
# scripts/test builds with: its build step compiles or links no test program, test helper or
# benchmark, and each command it runs is one scripts/test's build runs too, whichever of the
# two configured the folder last. Ninja runs a command again only when its text changed, so
# neither compiles anything the other compiled. Configures a throw-away folder for each order;
# builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/build_settings.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LURVIK_BUILD_DRY_RUN=1
not_for_running='(_tests|_test_support|_stub_daemon|_bench)\b|_test\.cpp|/bench/|/testing/|gtest|gmock'
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The commands of one script's build step, and the cache variables it leaves (CMake's own
# internal entries change from one configure to the next), in the folder given.
commands_of() {
  lurvik_build_dir=$1
  "lurvik_build_for_$2" | sort -u >"$1.$2"
  grep -Ev '^(#|//)|:INTERNAL=' "$1/CMakeCache.txt" >"$1.$2.cache"
}

# Both orders: the run's build after the test's, and the test's after the run's; or the one
# named by the arguments ("run test" or "test run"), so that CTest runs and times each alone.
orders=("run test" "test run")
(($# > 0)) && orders=("$*")
for order in "${orders[@]}"; do
  folder=$work/${order// /-then-}
  for script in $order; do commands_of "$folder" "$script"; done
  run=$folder.run
  test=$folder.test
  grep -q 'lurvik-daemon' "$run" || fail "($order) the run's build does not link lurvik-daemon"
  grep -q 'lurvik-desktop' "$run" || fail "($order) the run's build does not link lurvik-desktop"
  grep -Eq "$not_for_running" "$test" || fail "($order) the pattern finds no test program in the test's build"
  if grep -E "$not_for_running" "$run" >"$folder.extra"; then
    fail "($order) the run's build compiles or links for tests or benchmarks:"
    head -n 5 "$folder.extra" >&2
  fi
  if ! comm -23 "$run" "$test" >"$folder.missing" || [[ -s $folder.missing ]]; then
    fail "($order) commands of the run's build that the test's build would run differently:"
    head -n 5 "$folder.missing" >&2
  fi
  diff -u "$folder.run.cache" "$folder.test.cache" >&2 || fail "($order) the two scripts configure different cache variables"
done

((failures == 0)) && echo "(${orders[*]}) scripts/run builds $(wc -l <"$work/${orders[0]// /-then-}.run") commands, all of them scripts/test's, none for tests"
exit $((failures > 0))
