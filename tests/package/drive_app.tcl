# Drives a running Trelvane as a person would: the real pointer and keys through xdotool. Tk's send
# is used only to read where a control is on the screen and what the window shows.
#
#   wish drive_app.tcl <video> <output folder>
#
# Adds the video with the file dialog, picks the output folder with the folder dialog, converts,
# waits for the summary and closes the window, answering its question. Exits 0 when every step was seen to happen.

package require Tk
wm withdraw .

lassign $argv video output_folder
set app trelvane

proc fail {message} {
    puts stderr "drive_app: $message"
    exit 1
}

# Evaluates a script in the application.
proc in_app {script} {
    return [send $::app $script]
}

# Waits until `condition` (a script evaluated here) is true, for at most `seconds`.
proc wait_for {what condition {seconds 30}} {
    set deadline [expr {[clock milliseconds] + $seconds * 1000}]
    while {[clock milliseconds] < $deadline} {
        if {![catch {uplevel #0 $condition} result] && $result} return
        after 100
    }
    fail "gave up waiting for $what"
}

proc xdotool {args} {
    exec xdotool {*}$args
}

# The first widget of the application whose shown text matches the glob `pattern`
# (tests/fixtures/app_queries.tcl, defined in the application once it answers).
proc widget_showing {pattern} {
    return [in_app [list ::test_widget_showing $pattern]]
}

proc showing {pattern} {
    expr {[widget_showing $pattern] ne ""}
}

# Whether the whole of `widget` lies inside the visible part of the application's window.
proc fully_visible {widget} {
    in_app [list apply {{w} {
        expr {[winfo rooty $w] >= [winfo rooty .] &&
              [winfo rooty $w] + [winfo height $w] <= [winfo rooty .] + [winfo height .]}
    }} $widget]
}

# Moves the real pointer onto the middle of the control showing `text` and clicks it; turns the
# wheel over the window first while the control is below its visible part.
proc click {text} {
    wait_for "a control showing \"$text\"" [list showing $text]
    set widget [widget_showing $text]
    for {set turns 0} {![fully_visible $widget] && $turns < 20} {incr turns} {
        lassign [in_app {list [expr {[winfo rootx .] + 10}] [expr {[winfo rooty .] + 10}]}] x y
        xdotool mousemove --sync $x $y
        xdotool click 5
        after 100
    }
    lassign [in_app [list apply {{w} {
        list [expr {[winfo rootx $w] + [winfo width $w] / 2}] [expr {[winfo rooty $w] + [winfo height $w] / 2}]
    }} $widget]] x y
    xdotool mousemove --sync $x $y
    after 100
    xdotool click 1
}

proc type_text {text} {
    xdotool type --delay 20 -- $text
}

proc press {key} {
    xdotool key -- $key
}

proc dialog_open {title} {
    in_app [list ::test_dialog_open $title]
}

# Waits until the dialog titled `title` is open and its name field has the keyboard: the field
# takes the X focus a moment after the dialog maps, and keys typed before go elsewhere.
proc wait_for_dialog {title} {
    wait_for "the dialog \"$title\"" [list dialog_open $title]
    wait_for "the keys to reach the dialog \"$title\"" [list in_app [list ::test_typing_into $title]]
}

# The application's window: mapped and answering, with the class its menu entry groups it by and
# the application icon.
wait_for "the window" {expr {![catch {in_app {winfo ismapped .}} mapped] && $mapped}}
set queries [open [file join [file dirname [info script]] .. fixtures app_queries.tcl]]
in_app [read $queries]
close $queries
set properties [exec xprop -name Trelvane WM_CLASS _NET_WM_ICON]
if {![string match {*WM_CLASS(STRING) = "trelvane", "Trelvane"*} $properties]} {
    fail "the window's class is not Trelvane: [lindex [split $properties \n] 0]"
}
if {![string match "*Icon (128 x 128)*" $properties]} {
    fail "the window has no 128 x 128 icon"
}

# A video through the file dialog: its file name typed into the dialog's name field.
click "Choose Videos"
wait_for_dialog "Select Video Files"
type_text $video
press Return
wait_for "the video in the queue" [list showing [file tail $video]]

# The output folder through the folder dialog.
click "Output Folder"
wait_for_dialog "Select Output Folder"
# Return opens the typed folder in the dialog; OK chooses it.
type_text $output_folder
press Return
click OK
wait_for "the folder dialog to close" {expr {![dialog_open "Select Output Folder"]}}
wait_for "the output folder" [list showing $output_folder]

click "Convert to MP3"
wait_for "the conversion's summary" {showing "Total 1 videos: 1 completed."} 60

click "Close"
wait_for "the close question" {dialog_open "Close Application"}
press Return
# The application ends; send then finds no interpreter to talk to.
wait_for "the window to close" {expr {$::app ni [winfo interps]}}
exit 0
