# CMake options shared by the scripts beside it. Sourced, not run; they expect $root, the
# repository's folder.

# Debian's hardening flags (fortified functions, stack protector, format checks, bind now; GCC
# makes position-independent executables by default), as dpkg-buildflags gives them for a package
# build, in HARDENING_OPTIONS. Its -g and -ffile-prefix-map are left out: they are not hardening,
# the package is stripped anyway, and the prefix map would name the folder the build runs in.
HARDENING_OPTIONS=()
set_hardening_options() {
    local cxxflags flag kept=()
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    for flag in $cxxflags; do
        case "$flag" in
            -g | -ffile-prefix-map=*) ;;
            *) kept+=("$flag") ;;
        esac
    done
    HARDENING_OPTIONS=("-DCMAKE_CXX_FLAGS=${kept[*]}" "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)")
}

# Compiles through ccache when it is installed, in COMPILER_CACHE_OPTIONS. Paths inside the
# repository are hashed relative to it, so another clone of the same sources (every CI run is one)
# reuses what was compiled before.
COMPILER_CACHE_OPTIONS=()
set_compiler_cache_options() {
    command -v ccache >/dev/null || return 0
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
    COMPILER_CACHE_OPTIONS=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
}
