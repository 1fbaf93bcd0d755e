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

# What building and running Trelvane needs (xdg-utils opens the output folder in the file manager;
# rsvg-convert draws the application icon's sizes; sd-bus from libsystemd speaks D-Bus to the
# desktop).
APP_PACKAGES=(build-essential cmake pkg-config tcl8.6-dev tk8.6-dev tkdnd ffmpeg libicu-dev nlohmann-json3-dev
    xdg-utils librsvg2-bin libsystemd-dev)
# What the test suite needs besides (xdotool gives the tests real pointer, wheel and key input, and
# wish drives the application; the MinGW cross compiler checks that the Windows code compiles; xprop
# reads the window's properties as the desktop sees them; Wine runs the Windows code built with it,
# and GoogleTest's sources are built for it; dpkg-source unpacks the Debian sources of Tcl/Tk, ICU,
# FFmpeg and LAME built for the Windows program, and NSIS makes its installer; clang with its
# libFuzzer runtime builds the fuzz targets; ccache keeps compiled objects between runs and clones;
# a GTK 3 program in Python is the second kind of program files are dragged from; ImageMagick's
# import reads the screen's pixels; dbus-daemon runs private buses on which stand-ins of the
# desktop's services, in Python with GIO, record what the program asks, and dbus-send clicks their
# notifications; Openbox frames the window where the tests need a window manager).
TEST_PACKAGES=(libgtest-dev libgmock-dev googletest xvfb xauth xdotool tk8.6 g++-mingw-w64-x86-64 x11-utils
    wine64 dpkg-dev nsis clang libclang-rt-dev clang-format ccache python3-gi gir1.2-gtk-3.0 imagemagick
    dbus-daemon dbus-bin openbox)
# What building the Debian package and checking it needs.
PACKAGE_PACKAGES=(dpkg-dev lintian desktop-file-utils appstream)
# What building the Windows program and its installer needs (scripts/package --windows; ImageMagick
# draws the installer's picture).
WINDOWS_PACKAGE_PACKAGES=(build-essential cmake g++-mingw-w64-x86-64 dpkg-dev nsis librsvg2-bin imagemagick
    nlohmann-json3-dev)
