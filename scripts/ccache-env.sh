# Sourced by the build scripts. Paths inside the checkout are hashed relative to it, so a clone in
# another folder (a second checkout, a CI run) is served from the same compiler cache.
cache_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$cache_root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
