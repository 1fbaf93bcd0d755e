# What the tests share that use a Windows program under Wine in the current X display as a user
# would, with real pointer, wheel and key events (xdotool) and Windows' own dialogs. Sourced by
# them; the program's window is "Trelvane" and the places clicked are window-relative places of
# its controls in the window's layout.
#
#   wine_session <wine64> <test name>
#
# sets `wine`, `server` (its wineserver) and `work` (a scratch folder, removed at exit with
# everything in it) and a Wine folder of its own in $work/prefix; at exit the Wine server and
# every program it runs are ended, and the server's folder is removed. When a test with a display fails, the open windows' titles are
# listed and, when ImageMagick is installed, a screenshot is kept as <test name>_failure.png in the
# working folder.

wine_session() {
    wine=$1
    test_name=$2
    server=$(dirname "$wine")/wineserver
    work=$(mktemp -d)
    export WINEPREFIX=$work/prefix WINEDEBUG=-all
    # Neither Mono nor Gecko is wanted: without these Wine would offer to download them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    trap wine_session_end EXIT
    # The Wine folder is made without the display, and its Wine server is let go before any program
    # starts: a server started without a display would keep its desktop off the screen. On a
    # heavily loaded machine a test once spent over 200 s before its program started, and then saw
    # no window: making the folder gets a time limit and one more try, and a server that does not
    # end by itself is ended. The time it took is told when the test fails.
    local begun=$SECONDS attempt
    for attempt in 1 2; do
        if (unset DISPLAY && timeout 90 "$wine" wineboot --init >/dev/null 2>&1); then break; fi
        "$server" -k 2>/dev/null || true
        [ "$attempt" -eq 1 ] || fail "the Wine folder could not be made"
    done
    timeout 30 "$server" -w || "$server" -k 2>/dev/null || true
    wine_folder_seconds=$((SECONDS - begun))
}

wine_session_end() {
    local status=$?
    if [ "$status" -ne 0 ]; then
        if [ -n "${wine_folder_seconds:-}" ]; then
            echo "$test_name: the Wine folder took $wine_folder_seconds s to make" >&2
        fi
        if [ -n "${DISPLAY:-}" ]; then
            echo "$test_name: windows open: $(xdotool search --name . getwindowname %@ 2>/dev/null | sort -u |
                tr '\n' ' ')" >&2
            if command -v import >/dev/null; then import -window root "$PWD/${test_name}_failure.png" || true; fi
        fi
    fi
    local server_folder=
    [ -d "$WINEPREFIX" ] && server_folder=$(wine_server_folder "$WINEPREFIX")
    "$server" -k 2>/dev/null || true
    rm -rf "$work" ${server_folder:+"$server_folder"}
    [ -z "$server_folder" ] || rmdir "$(dirname "$server_folder")" 2>/dev/null || true
    exit "$status"
}

# The folder of the Wine server of the Wine folder $1, which outlives both unless removed: the
# server's socket is kept in /tmp/wine-<random>/server-<device>-<inode of the Wine folder>.
wine_server_folder() {
    local name folder
    name=$(printf 'server-%x-%x' $(stat -c '%d %i' "$1"))
    for folder in /tmp/wine-*/"$name"; do
        if [ -d "$folder" ]; then echo "$folder"; fi
    done
}

fail() {
    echo "$test_name: $*" >&2
    exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1
    shift
    local tries=$((seconds * 10))
    for _ in $(seq 1 "$tries"); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}

window_named() { xdotool search --name "^$1\$" 2>/dev/null | head -n 1; }
window_exists() { [ -n "$(window_named "$1")" ]; }
window_gone() { [ -z "$(window_named "$1")" ]; }
# Windows paths of this machine's files: Wine's drive Z: is the root folder.
windows_path() { echo "Z:${1//\//\\}"; }
# This machine's path of a Windows path on drive C: of the session's Wine folder.
drive_c_path() {
    local inside=${1#C:\\}
    echo "$WINEPREFIX/drive_c/${inside//\\//}"
}

# Starts a Windows program of the session in the background and waits for the window "Trelvane";
# `window` is then its X window.
start_trelvane() {
    "$wine" "$@" >/dev/null 2>&1 &
    wait_for 60 window_exists Trelvane || fail "no window titled \"Trelvane\" appeared"
    window=$(window_named Trelvane)
    # It stays on top for a moment after it opens, which Windows does by making its frame anew.
    sleep 1
}

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
scroll_to_end() { xdotool mousemove --window "$window" 400 40 click --repeat 20 --delay 30 5; }
# Clicks ($1, $2) until the window titled $3 opens: on a loaded machine a click while the window
# is still settling can go unseen. A click that the open window's modality swallows does nothing.
click_for_window() {
    for _ in 1 2 3; do
        click "$1" "$2"
        if wait_for 10 window_exists "$3"; then return 0; fi
    done
    fail "the window \"$3\" did not open"
}
# Types a path into the open file dialog's name field and confirms it with Return.
type_into_dialog() {
    sleep 0.5
    xdotool type --delay 20 "$1"
    xdotool key Return
}

# "Choose Videos": the folder's files named (each in double quotes, as the dialog takes several).
choose_videos() {
    local folder=$1
    shift
    click_for_window 415 181 "Select Video Files"
    type_into_dialog "$(windows_path "$folder")"
    sleep 0.5
    local names=() name
    for name in "$@"; do names+=("\"$name\""); done
    xdotool type --delay 20 "${names[*]}"
    xdotool key Return
    wait_for 30 window_gone "Select Video Files" || fail "the file dialog did not close"
    sleep 1
}

# "Output Folder": the folder typed and confirmed.
choose_output_folder() {
    click_for_window 87 217 "Select Output Folder"
    type_into_dialog "$(windows_path "$1")"
    # The first Return may only have opened the typed folder; a second accepts it. Only then: a
    # Return that reaches the main window presses its focused button.
    if ! wait_for 2 window_gone "Select Output Folder"; then xdotool key Return; fi
    wait_for 30 window_gone "Select Output Folder" || fail "the folder dialog did not close"
    sleep 1
}

# The middle of the buttons in the window's last row ("Convert to MP3", "Cancel Current", ...):
# that row keeps the same distance to the window's lower edge whatever the window's height.
last_row_y() {
    local HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$window" | grep '^HEIGHT=')"
    echo $((HEIGHT - 38))
}

# "Convert to MP3", at the end of the window.
press_convert() {
    scroll_to_end
    sleep 0.5
    click 73 "$(last_row_y)"
}

# The text of the open message box titled $1, as the box shows it; the Windows program
# message_box_text.exe (tests/windows) reads it. `windows_tools` names the folder that holds it.
message_box_text() {
    wait_for 30 window_exists "$1" || fail "no message box \"$1\" opened"
    "$wine" "$windows_tools/message_box_text.exe" "$1" | tr -d '\r'
}

# Closes the open message box titled $1 with its default button.
close_message_box() {
    xdotool key Return
    wait_for 10 window_gone "$1" || fail "the message box \"$1\" did not close"
}
