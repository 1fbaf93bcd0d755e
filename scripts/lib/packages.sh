# Installs the Debian packages given that are not installed yet (apt-get, with sudo when not root).
# Sourced by the scripts beside it.

ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    echo "Installing ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building and running Trelvane needs (xdg-utils opens the output folder in the file manager).
APP_PACKAGES=(build-essential cmake pkg-config tcl8.6-dev tk8.6-dev tkdnd ffmpeg libicu-dev nlohmann-json3-dev
    xdg-utils)
# What the test suite needs besides (the MinGW cross compiler checks that the Windows code compiles;
# clang with its libFuzzer runtime builds the fuzz targets; wish drives the application in tests).
TEST_PACKAGES=(libgtest-dev libgmock-dev xvfb xauth g++-mingw-w64-x86-64 clang libclang-rt-dev tk8.6)
