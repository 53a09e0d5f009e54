# shellcheck shell=bash disable=SC2154
# The build folder scripts/run and scripts/test share, sourced by both (after setting `root`):
# the same folder, cache variables and compiler cache, so that either reuses every object the
# other compiled. tests/scripts/run_build_check.sh checks that they do.

lurvik_build_dir=$root/build
# Line tables are all a failing test's report needs; full debug information would cost
# about a third more compile work.
lurvik_build_flags=(-DLURVIK_WERROR=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
# What running needs: the daemon and the desktop's bundle (lurvik-desktop with the front end
# inside, the daemon beside it); no test program or benchmark.
lurvik_run_targets=(lurvik-daemon lurvik-bundle)

# Paths inside the clone are hashed relative to the clone's parent, so clones in other
# folders share cached objects.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi

# scripts/run's build: what running needs.
lurvik_build_for_run() {
  "$root/scripts/build.sh" "$lurvik_build_dir" "${lurvik_build_flags[@]}" --target "${lurvik_run_targets[@]}"
}

# scripts/test's build: everything.
lurvik_build_for_test() {
  "$root/scripts/build.sh" "$lurvik_build_dir" "${lurvik_build_flags[@]}"
}
