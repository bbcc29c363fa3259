# Sourced by run.sh and profile.sh: installs the scenes' engines at the
# versions of package-lock.json into BUILD/bench-frames (outside the test
# namespaces, which have no network) and exports their folder.
#   engines_install BUILD_DIR
engines_install() {
    local here engines
    here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
    engines="$1/bench-frames"
    if ! cmp -s "$here/package-lock.json" "$engines/package-lock.json" 2>/dev/null \
        || [ ! -d "$engines/node_modules" ]; then
        mkdir -p "$engines"
        cp "$here/package.json" "$here/package-lock.json" "$engines/"
        (cd "$engines" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
    fi
    export VH_FRAMES_ENGINES="$engines/node_modules"
}
