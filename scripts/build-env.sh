# Sourced by the scripts (and by hand: `source scripts/build-env.sh`) before anything is fetched,
# configured or built. It is the one place that says where the framework is cached:
# $VORN_DEPS_DIR when set, else zel-vorn in the user's cache folder ($XDG_CACHE_HOME, else
# ~/.cache; /root/.cache when HOME is unset, as in some containers). scripts/deps.sh unpacks JUCE
# there and CMake reads the location from it. The ccache settings let a fresh clone of the
# repository on the same machine reuse the objects of earlier builds (paths are hashed relative
# to the clone).
root=${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export VORN_DEPS_DIR=${VORN_DEPS_DIR:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/zel-vorn}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
