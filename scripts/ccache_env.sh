# Sourced by the build scripts: compiles through ccache when it is there, so
# that a second build of the same sources (another clone, another run of CI on
# the same machine) takes what the first compiled. Paths below the project
# are hashed relative to it, and the build folder is left out of the hash of
# debug information, so clones in other folders share the cache.
# Expects $root.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
