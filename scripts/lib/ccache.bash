# The compiler cache of every build folder the scripts configure (source
# it from the source root, after scripts/setup has installed ccache):
#     ccache_options           CMake options that put ccache before the
#                              compilers; empty where it is missing
#     ccache_log FILE          counts each compilation from here on in FILE
#     ccache_hit_rate          prints the hits and misses FILE counted
# The cache stays in the user's cache folder (ccache's default), shared by
# every clone: paths under the clone are hashed relative to it and the
# working folder not at all, so a fresh clone at another path hits what the
# developer's own tree compiled at the same commit. The user's own ccache
# configuration and counters are left as they are: a log of the run's own
# compilations counts them even while other builds share the cache.

ccache_options=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  ccache_options=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

ccache_log() {
  export CCACHE_STATSLOG
  CCACHE_STATSLOG=$(realpath -m "$1")
  mkdir -p "$(dirname "$CCACHE_STATSLOG")"
  rm -f "$CCACHE_STATSLOG"
}

ccache_hit_rate() {
  if ((${#ccache_options[@]} == 0)); then
    echo "ccache: not installed, nothing cached"
  elif [[ ! -s $CCACHE_STATSLOG ]]; then
    echo "ccache: nothing compiled"
  else
    echo "ccache:"
    ccache --show-log-stats | sed -n '/^Cacheable/,/^ *Misses/p'
  fi
}
