# Fetches Debian source packages through a private apt configuration: a deb-src line, package
# lists and a download cache of its own in a scratch folder, so that nothing system-wide is read or
# changed; and frames the scripts that cross-build libraries for Windows from them, which source
# this file.
#
#   debian_sources_init <scratch folder>      once, before the others
#   debian_source_version <package>           the version Debian has now
#   debian_source_fetch <folder> <package>... downloads the source packages into the folder

debian_sources_suite=${TRELVANE_DEBIAN_SUITE:-bookworm}
debian_sources_options=()

debian_sources_init() {
    local scratch=$1
    mkdir -p "$scratch/lists/partial" "$scratch/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $debian_sources_suite main" \
        >"$scratch/sources.list"
    debian_sources_options=(
        -o "Dir::Etc::SourceList=$scratch/sources.list"
        -o Dir::Etc::SourceParts=/dev/null
        -o "Dir::State::Lists=$scratch/lists"
        -o "Dir::Cache=$scratch/cache"
        -o Debug::NoLocking=1
        # Downloads into the scratch folder as the user running this, not apt's own user.
        -o APT::Sandbox::User="$(id -un)"
    )
    apt-get "${debian_sources_options[@]}" -qq update >&2
}

debian_source_version() {
    # awk reads to the end: leaving early would end apt-cache with SIGPIPE, a failure under pipefail.
    apt-cache "${debian_sources_options[@]}" showsrc "$1" | awk '/^Version:/ && !found { print $2; found = 1 }'
}

debian_source_fetch() {
    local folder=$1
    shift
    (cd "$folder" && apt-get "${debian_sources_options[@]}" -qq source --download-only "$@" >&2)
}

# The folder a library built for Windows is kept in, outside any work tree so that fresh clones
# share it: ${XDG_CACHE_HOME:-$HOME/.cache}/trelvane/windows/<name>-<versions>-<hash>, the hash
# taken over the building scripts given, so that a changed recipe builds anew.
#
#   windows_cache_folder <name> <versions> <script>...
windows_cache_folder() {
    local name=$1 versions=$2
    shift 2
    local hash
    hash=$(cat "$@" | sha256sum | cut -c1-12)
    local key="$name-$versions-$hash"
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/trelvane/windows/${key//[^A-Za-z0-9.+_-]/_}"
}

# The frame of a script that builds a library for Windows from Debian's sources and caches it.
#
#   windows_build_begin <name> <building script> <package>...
#
# Sets `work` (a scratch folder, removed when the script exits), `versions` (package name to
# Debian's source version) and `prefix` (the cache folder, windows_cache_folder). When the cache
# is complete it prints `prefix` and ends the script. Otherwise it fetches the packages' sources
# into $work/sources and sets `staging`, the folder to install into, beside `prefix`.
#
#   windows_build_finish
#
# Marks the staging folder complete, moves it onto `prefix` with one rename and prints `prefix`.
declare -A versions
work=
staging=
prefix=

windows_build_begin() {
    local name=$1 script=$2
    shift 2
    work=$(mktemp -d)
    trap 'rm -rf "$work" ${staging:+"$staging"}' EXIT
    debian_sources_init "$work"
    local package key=
    for package in "$@"; do
        versions[$package]=$(debian_source_version "$package")
        if [ -z "${versions[$package]}" ]; then
            echo "$name: Debian has no source version of $package" >&2
            exit 1
        fi
        key+="${key:+-}${package}_${versions[$package]}"
    done
    prefix=$(windows_cache_folder "$name" "$key" "$script" "${BASH_SOURCE[0]}")
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        exit 0
    fi
    echo "$name: building $key for Windows into $prefix" >&2
    mkdir -p "$work/sources" "$(dirname "$prefix")"
    debian_source_fetch "$work/sources" "$@"
    # Installed beside the cache and moved into place with one rename, so that a build stopped
    # half-way never looks complete.
    staging=$(mktemp -d "$prefix.staging.XXXXXX")
}

windows_build_finish() {
    local package
    for package in "${!versions[@]}"; do
        printf '%s %s\n' "$package" "${versions[$package]}"
    done >"$staging/.complete"
    rm -rf "$prefix"
    mv "$staging" "$prefix"
    staging=
    echo "$prefix"
}
