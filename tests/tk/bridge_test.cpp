/*
 * Exercises the bridge between C++ and Tcl/Tk against a real interpreter: values passed in and
 * out, variables, event bindings, timers and errors. C++ callbacks are registered as Tcl commands,
 * and the name that comes back is what scripts, bindings and calls use. Generated events run their
 * handlers at once, so those tests can check straight away, while timers, idle work and posted
 * callbacks need the event loop to be pumped first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/event_pump.h"
#include "tk/interp.h"
#include "tk/poster.h"
#include "tk/variable.h"

namespace trelvane::tk {
namespace {

using fixtures::pump_until;
using ::testing::ElementsAre;

// Texts that would change a Tcl script if they were pasted into one.
const std::vector<std::string> AWKWARD_TEXTS = {
    "",
    "plain",
    "two words",
    "{unbalanced",
    "closing}",
    "{balanced braces}",
    "\"double quoted\"",
    "$HOME and $::env(PATH)",
    "[exec rm -rf /]",
    "back\\slash\\",
    "tab\tand\nnewline",
    "Zoë Ångström · Ørsted",
    "日本語のファイル名",
    "clip 🎬.mp4",
    "-dash",
    ";",
    "#comment",
    std::string("nul\0inside", 10),
};

// Every test gets a fresh interpreter, so commands, variables and bindings on the shared tag "all"
// cannot leak from one test to the next.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { interp = Interp::create(); }

    // Tk delivers generated events only to windows that are shown.
    void show_target() {
        interp->call("frame", ".target", "-width", 10, "-height", 10);
        interp->call("pack", ".target");
        // Packing leaves the layout for idle time; update carries it out now, so the frame is on
        // screen before the caller generates an event.
        interp->call("update");
    }

    std::unique_ptr<Interp> interp;
};

// Sends each text through calls, variables, a C++ command, a widget option and a list, since each
// route could quote or convert differently. The last text is built with an explicit length of 10,
// as its embedded NUL would otherwise end it after three characters.
TEST_F(BridgeTest, TextsCrossTheBridgeUnchangedEveryWay) {
    std::vector<std::string> received;
    std::string echo = interp->create_command("echo", [&](const Args& args) {
        // The first element is the first argument, not the name of the command.
        received.push_back(args.at(0));
        return Reply(args.at(0));
    });
    interp->call("label", ".probe");
    for (const std::string& text : AWKWARD_TEXTS) {
        SCOPED_TRACE(text);
        EXPECT_EQ(interp->call("set", "value", text), text);
        EXPECT_EQ(interp->get_var("value"), text);
        interp->set_var("other", text);
        EXPECT_EQ(interp->call("set", "other"), text);
        EXPECT_EQ(interp->call(echo, text), text);
        EXPECT_EQ(received.back(), text);
        interp->call(".probe", "configure", "-text", text);
        EXPECT_EQ(interp->call(".probe", "cget", "-text"), text);
        // The text stands both first and last because Tcl quotes by position: a leading # needs
        // protection only in the first element. The "x" between them shows that neither copy runs
        // into its neighbour.
        EXPECT_THAT(split_list(list_text({text, "x", text})), ElementsAre(text, "x", text));
    }
}

TEST_F(BridgeTest, NumbersBecomeTheirDecimalWords) {
    EXPECT_EQ(interp->call("set", "n", 42), "42");
    EXPECT_EQ(interp->call("set", "n", -7L), "-7");
    EXPECT_EQ(interp->call("set", "n", 0.5), "0.5");
    // This is the largest 64-bit unsigned value; passed on as a signed number it would arrive as
    // -1.
    EXPECT_EQ(interp->call("set", "n", 18446744073709551615ULL), "18446744073709551615");
    EXPECT_EQ(interp->call("set", "n", true), "1");
    // The whole expression travels as one word, and it is expr itself that takes it apart.
    EXPECT_EQ(interp->call("expr", "1 + 2"), "3");
}

// A C++ exception must not unwind through Tcl's C code, so one thrown inside a command has to
// travel as a Tcl error and reappear as TclError with the same message.
TEST_F(BridgeTest, TclFailuresAndCommandExceptionsBecomeTclErrors) {
    EXPECT_THROW(interp->call("no_such_command"), TclError);
    std::string failing = interp->create_command(
        "failing", [](const Args&) -> Reply { throw std::runtime_error("the disk is full"); });
    try {
        interp->call(failing);
        FAIL() << "expected a TclError";
    } catch (const TclError& error) {
        EXPECT_STREQ(error.what(), "the disk is full");
    }
    // Tcl code that calls the command sees an ordinary error it can catch.
    EXPECT_EQ(interp->eval("catch {" + failing + "} message; set message"), "the disk is full");
}

TEST_F(BridgeTest, SplitListRejectsTextThatIsNoList) {
    EXPECT_THROW(split_list("{unclosed"), TclError);
    // An empty text is a list of no elements, not a list holding one empty text.
    EXPECT_THAT(split_list(""), ElementsAre());
}

TEST_F(BridgeTest, VariablesHoldTextsAndBooleansAndAreUnsetWithTheirOwner) {
    std::string name;
    {
        Variable flag(*interp, "flag", false);
        name = flag.name();
        EXPECT_FALSE(flag.get_bool());
        flag.set_bool(true);
        EXPECT_EQ(flag.get(), "1");
        EXPECT_TRUE(flag.get_bool());
        flag.set("no");
        EXPECT_FALSE(flag.get_bool());
        // A text that is no boolean reads as false and does not throw.
        flag.set("not a boolean");
        EXPECT_FALSE(flag.get_bool());
        // The Tcl variable must survive the move under the same name and disappear only when the
        // block ends.
        Variable moved = std::move(flag);
        EXPECT_EQ(moved.name(), name);
        EXPECT_TRUE(interp->var_exists(name));
    }
    EXPECT_FALSE(interp->var_exists(name));

    // Both ask for the same base name, so the bridge has to make the names distinct or the second
    // would overwrite the first one's value.
    Variable first(*interp, "text", "a");
    Variable second(*interp, "text", "b");
    EXPECT_NE(first.name(), second.name());
    EXPECT_EQ(first.get(), "a");
    EXPECT_EQ(second.get(), "b");
}

TEST_F(BridgeTest, BindingsPassPercentFieldsAsSingleWords) {
    std::vector<std::string> seen;
    std::string handler = interp->create_command("handler", [&](const Args& args) {
        seen = args;
        return Reply();
    });
    show_target();
    interp->bind(".target", "<<Payload>>", handler, {"%W", "%d"});
    // The payload holds a space, braces, a dollar sign, brackets and a backslash. Pasted into the
    // script unquoted, it would be split or evaluated; here it must arrive as one argument after
    // the window path.
    interp->call("event", "generate", ".target", "<<Payload>>", "-data", "{a b} $x [y] \\z");
    EXPECT_THAT(seen, ElementsAre(".target", "{a b} $x [y] \\z"));
}

TEST_F(BridgeTest, AddedBindingsKeepWhatWasBoundBefore) {
    std::vector<std::string> order;
    std::string first = interp->create_action("first", [&] { order.push_back("first"); });
    std::string second = interp->create_action("second", [&] { order.push_back("second"); });
    show_target();
    interp->bind("all", "<<Ping>>", first);
    interp->bind("all", "<<Ping>>", second, {}, BindMode::add);
    interp->call("event", "generate", ".target", "<<Ping>>");
    EXPECT_THAT(order, ElementsAre("first", "second"));

    order.clear();
    // Without BindMode::add a binding replaces what was there, so "first" no longer runs.
    interp->bind("all", "<<Ping>>", second);
    interp->call("event", "generate", ".target", "<<Ping>>");
    EXPECT_THAT(order, ElementsAre("second"));
}

// Tk works through a window's bind tags in order, its own path before "all". The stop reply from
// the first handler ends that walk, so the second handler stays silent.
TEST_F(BridgeTest, AStoppedEventSkipsTheRemainingBindTags) {
    std::vector<std::string> order;
    std::string stopper = interp->create_command("stopper", [&](const Args&) {
        order.push_back("widget");
        return Reply::stop_event();
    });
    std::string later = interp->create_action("later", [&] { order.push_back("all"); });
    show_target();
    interp->bind(".target", "<<Ping>>", stopper);
    interp->bind("all", "<<Ping>>", later);
    interp->call("event", "generate", ".target", "<<Ping>>");
    EXPECT_THAT(order, ElementsAre("widget"));
}

TEST_F(BridgeTest, BindingResultsReachTk) {
    // tkdnd and similar libraries read the binding script's result.
    std::string answer =
        interp->create_command("answer", [](const Args& args) { return Reply("copy:" + args.at(0)); });
    EXPECT_EQ(interp->call(answer, "x y"), "copy:x y");
    interp->call("frame", ".target");
    interp->bind(".target", "<<Ask>>", answer, {"%d"});
    // Runs the stored binding script directly, with no event behind it. Nothing replaces %d, so
    // the command receives those two characters literally and answers "copy:%d". The frame
    // therefore need not be shown.
    EXPECT_EQ(interp->eval("uplevel #0 [bind .target <<Ask>>]"), "copy:%d");
}

TEST_F(BridgeTest, TimersRunInDelayOrderAndCanBeWithdrawn) {
    std::vector<std::string> order;
    interp->after(30, [&] { order.push_back("30 ms"); });
    TimerId withdrawn = interp->after(10, [&] { order.push_back("withdrawn"); });
    interp->after(5, [&] { order.push_back("5 ms"); });
    interp->after_idle([&] { order.push_back("idle"); });
    interp->cancel(withdrawn);
    interp->cancel(withdrawn);  // a second withdrawal is harmless
    // The withdrawn timer was due at 10 ms, ahead of the 30 ms one, so if the cancellation failed
    // its text would be among the first entries and spoil the comparison below.
    ASSERT_TRUE(pump_until(*interp, [&] { return order.size() == 3; }));
    // Where the idle callback falls among the timers depends on how busy the machine is.
    EXPECT_THAT(order, ::testing::UnorderedElementsAre("idle", "5 ms", "30 ms"));
    EXPECT_LT(std::find(order.begin(), order.end(), "5 ms"), std::find(order.begin(), order.end(), "30 ms"));
}

TEST_F(BridgeTest, FailuresWithoutACallerBecomeBackgroundErrors) {
    std::vector<std::string> reported;
    // Tcl looks up bgerror by exactly this name to report errors that have no caller, hence
    // define_command instead of create_command with its returned name.
    interp->define_command("bgerror", [&](const Args& args) {
        reported.push_back(args.at(0));
        return Reply();
    });
    interp->after(0, [] { throw std::runtime_error("timer broke"); });
    interp->after_idle([] { throw std::runtime_error("idle broke"); });
    // An int carries no message, so the report falls back to a fixed text that tells a timer from
    // a posted callback.
    interp->after(0, [] { throw 1; });
    interp->poster()->post([] { throw std::runtime_error("post broke"); });
    interp->poster()->post([] { throw 1; });
    ASSERT_TRUE(pump_until(*interp, [&] { return reported.size() == 5; }));
    EXPECT_THAT(reported,
                ::testing::UnorderedElementsAre("timer broke", "idle broke", "unknown failure in a timer",
                                                "post broke", "unknown failure in a posted callback"));
}

// Both callbacks are still pending when their interpreter is destroyed. Tcl's event queue belongs
// to the thread, so pumping a second interpreter for 50 ms, well past the 1 ms delay, would run
// anything left behind.
TEST(BridgeLifetimeTest, TimersOfADeletedInterpreterNeverRun) {
    bool ran = false;
    auto doomed = Interp::create();
    doomed->after(1, [&] { ran = true; });
    doomed->after_idle([&] { ran = true; });
    doomed.reset();
    auto next = Interp::create();
    fixtures::pump_for(*next, std::chrono::milliseconds(50));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace trelvane::tk
