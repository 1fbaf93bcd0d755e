# Times the start of a program to its mapped main window: starts it, then asks it over Tk's send
# every few milliseconds whether its main window is mapped. The same asking serves both programs,
# so their ratio is fair.
# Usage: wish startup.tcl -- APPLICATION_NAME PROGRAM [ARGUMENT...]   prints the milliseconds
# ("--" keeps wish from taking options meant for the program as its own.)
wm withdraw .
set name [lindex $argv 0]
set command [lrange $argv 1 end]
set start [clock microseconds]
set pid [exec {*}$command &]
while {[catch {send $name {winfo ismapped .}} mapped] || !$mapped} {
    if {[clock microseconds] - $start > 60000000} {
        puts stderr "$name did not show its window"
        exit 1
    }
    after 2
}
puts [expr {([clock microseconds] - $start) / 1000.0}]
catch {send $name {destroy .}}
after 200
catch {exec kill $pid}
exit
