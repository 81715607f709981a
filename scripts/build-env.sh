# Sourced by the build scripts (with $root set to the repository): where the framework is cached
# (the same place scripts/deps.sh uses, also when HOME is unset), and ccache settings that let a
# fresh clone of the repository on the same machine reuse the objects of earlier builds (paths are
# hashed relative to the clone).
export VORN_DEPS_DIR=${VORN_DEPS_DIR:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/zel-vorn}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
