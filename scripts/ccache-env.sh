# Sourced by the build scripts: ccache settings that let a fresh clone of the repository on the
# same machine reuse the objects of earlier builds (paths are hashed relative to the clone).
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
