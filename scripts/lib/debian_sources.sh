# Fetches Debian source packages through a private apt configuration: a deb-src line, package
# lists and a download cache of its own in a scratch folder, so that nothing system-wide is read or
# changed. Sourced by the scripts that cross-build libraries for Windows.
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
    apt-cache "${debian_sources_options[@]}" showsrc "$1" | awk '/^Version:/ { print $2; exit }'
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
