// The desktop session over D-Bus with sd-bus: one thread owns both connections and every call; the
// main thread hands it what happened through a queue and an eventfd.

#include "desktop/dbus_session.h"

#if !defined(_WIN32) && !defined(__APPLE__)

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace trelvane {
namespace {

// Keeps the system awake and shows a batch's progress over D-Bus without making the caller wait
// for a bus. The public methods queue commands under a mutex and write to an eventfd; a single
// background thread takes them in order, sends the calls and runs sd-bus's callbacks, so
// connection and lock state need no locking. The sleep lock is a small state machine: login1 is
// asked first, the portal if that fails, and each answer is checked against whether the lock is
// still wanted. The destructor queues a stop command and joins the thread, which releases the lock
// and flushes both connections.
constexpr const char* LOGIN1_SERVICE = "org.freedesktop.login1";
constexpr const char* LOGIN1_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIN1_MANAGER = "org.freedesktop.login1.Manager";

constexpr const char* PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* PORTAL_INHIBIT = "org.freedesktop.portal.Inhibit";
constexpr const char* PORTAL_REQUEST = "org.freedesktop.portal.Request";
// The portal's flag for suspending, automatic suspending on idle included. Its flag for idle
// would keep the session from going idle, and with it the screen on.
constexpr std::uint32_t PORTAL_INHIBIT_SUSPEND = 4;

constexpr const char* NOTIFICATIONS_SERVICE = "org.freedesktop.Notifications";
constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
constexpr const char* NOTIFICATIONS = "org.freedesktop.Notifications";
// The action a notification server invokes when the notification itself is clicked.
constexpr std::string_view DEFAULT_ACTION = "default";
constexpr const char* DEFAULT_ACTION_LABEL = "Show";
// Let the server choose how long the notification stays.
constexpr std::int32_t SERVER_CHOOSES_TIMEOUT = -1;

constexpr const char* LAUNCHER_ENTRY = "com.canonical.Unity.LauncherEntry";

// What is still queued for writing when the program ends gets this long to go out.
constexpr auto FINAL_FLUSH_TIME = std::chrono::milliseconds(250);

// These are std::string copies because sd-bus takes C strings, and a string_view does not promise
// a terminating null.
const std::string APPLICATION_NAME(DESKTOP_APPLICATION_NAME);
const std::string APPLICATION_ID(DESKTOP_APPLICATION_ID);
const std::string APPLICATION_URI(LAUNCHER_APPLICATION_URI);
const std::string TITLE(BATCH_END_TITLE);
const std::string WHAT(INHIBIT_WHAT);
const std::string WHO(INHIBIT_WHO);
const std::string WHY(INHIBIT_WHY);
const std::string MODE(INHIBIT_MODE);

// Closing does not wait for queued writes. Whatever must still go out has to be flushed before the
// pointer is reset, as stop() does.
struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// The clock must be CLOCK_MONOTONIC, in microseconds: sd_bus_get_timeout gives its deadlines as
// absolute times on that clock, and wait_for_work compares them with this value.
std::uint64_t monotonic_microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Gives null when the message cannot be created, so callers test the pointer before they append
// arguments.
MessagePtr method_call(sd_bus* bus, const char* service, const char* path, const char* interface,
                       const char* method) {
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(bus, &message, service, path, interface, method) < 0) return nullptr;
    return MessagePtr(message);
}

// A call that timed out also arrives here as an error message, made by sd-bus itself, so one check
// covers both a refusal and silence.
bool is_error(sd_bus_message* reply) { return sd_bus_message_is_method_error(reply, nullptr) > 0; }

// Gives queued writes until `deadline` to go out.
void flush_until(sd_bus* bus, std::uint64_t deadline) {
    while (true) {
        std::uint64_t queued = 0;
        if (sd_bus_get_n_queued_write(bus, &queued) < 0 || queued == 0) return;
        const std::uint64_t now = monotonic_microseconds();
        if (now >= deadline) return;
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return;
        // Progress was made, so the queue is checked again before sleeping.
        if (processed > 0) continue;
        const int events = sd_bus_get_events(bus);
        const int fd = sd_bus_get_fd(bus);
        if (events < 0 || fd < 0) return;
        pollfd wanted{fd, static_cast<short>(events), 0};
        // Rounded up to whole milliseconds: 1500 microseconds left give (1500 + 999) / 1000 = 2.
        // Rounding down would turn the last fraction of a millisecond into a timeout of 0 and spin
        // until the deadline.
        poll(&wanted, 1, static_cast<int>((deadline - now + 999) / 1000));
    }
}

// One event on its way from the main thread to the bus thread. The fraction has meaning for
// progress alone, the summary and the announce flag for finished alone.
struct Command {
    enum class Kind { started, progress, finished, abandoned, stop };
    Kind kind;
    double fraction = 0;
    std::string summary{};
    bool announce = false;
};

// The mutex guards the queue and the starting of the thread. The eventfd is created before the
// thread and closed after it is joined, so the bus thread may use it without the mutex.
class DbusSession final : public DesktopSession {
public:
    // Opens no connection and starts no thread; the first command does that. The process id makes
    // the launcher path unique: process 4242 gets the prefix followed by 4242.
    DbusSession(std::function<void()> activate, BusAddresses addresses)
        : activate_(std::move(activate)),
          addresses_(std::move(addresses)),
          launcher_path_(std::string(LAUNCHER_ENTRY_PATH_PREFIX) + std::to_string(getpid())) {}

    // Stop goes to the back of the queue, so an end of batch queued just before is still handled
    // and announced. Without a thread there is nothing to release.
    ~DbusSession() override {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) return;
            commands_.push_back({.kind = Command::Kind::stop});
            wake();
        }
        // Joined with the mutex free, since the bus thread needs it to fetch the stop command. The
        // eventfd is closed afterwards because the thread polls it until it returns.
        thread_.join();
        close(wake_);
    }

    // The thread and the bus callbacks hold a pointer to this object, so it must stay where it is.
    DbusSession(const DbusSession&) = delete;
    DbusSession& operator=(const DbusSession&) = delete;

    void batch_started() override { send({.kind = Command::Kind::started}); }
    void batch_progress(double fraction) override {
        send({.kind = Command::Kind::progress, .fraction = fraction});
    }
    // LauncherEntry has no error state.
    void item_ended(bool) override {}
    void batch_finished(const std::string& summary, bool window_focused) override {
        send({.kind = Command::Kind::finished, .summary = summary, .announce = !window_focused});
    }
    void batch_abandoned() override { send({.kind = Command::Kind::abandoned}); }

private:
    // Where the sleep lock stands. The asking states mean that an answer is awaited and nothing is
    // held yet; the held states say how to give the lock back: by closing a descriptor or by
    // closing a portal request.
    enum class Lock { none, asking_login1, asking_portal, held_descriptor, held_portal };

    // Main thread. A session whose thread cannot start does nothing.
    void send(Command command) {
        std::lock_guard lock(mutex_);
        if (!start_thread()) return;
        // Only the latest progress matters.
        if (command.kind == Command::Kind::progress && !commands_.empty() &&
            commands_.back().kind == Command::Kind::progress) {
            // Only the last entry is replaced, so the order among other commands stays. Progress
            // 0.2 followed by 0.3 leaves just 0.3, but progress after a newly queued start is
            // appended behind it.
            commands_.back() = std::move(command);
        } else {
            commands_.push_back(std::move(command));
        }
        wake();
    }

    // Under the mutex.
    bool start_thread() {
        // Creates the eventfd and the thread on first use. A failure is remembered, so later
        // commands are dropped at once instead of trying again.
        if (thread_.joinable()) return true;
        if (thread_failed_) return false;
        // Non-blocking because wait_for_work reads it after every wake-up, including those caused
        // by a bus, when the counter may be 0.
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            thread_failed_ = true;
            return false;
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            close(wake_);
            wake_ = -1;
            thread_failed_ = true;
            return false;
        }
        return true;
    }

    // Under the mutex.
    void wake() {
        // Several wake-ups before the next read add up in the counter and are cleared together.
        // The result can be ignored: a write refused because the counter is full leaves the
        // descriptor readable anyway.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    }

    // Everything below runs on the bus thread.

    void run() {
        while (true) {
            std::deque<Command> commands;
            {
                // The whole queue is taken in one swap and handled with the mutex free, so opening
                // a bus does not hold up the main thread in send().
                std::lock_guard lock(mutex_);
                commands.swap(commands_);
            }
            for (const Command& command : commands) {
                if (command.kind == Command::Kind::stop) {
                    stop();
                    return;
                }
                handle(command);
            }
            // The system bus goes first: if login1 refuses here, the portal is asked on the
            // session bus, which is then processed in the same round.
            process(system_, true);
            process(session_, false);
            wait_for_work();
        }
    }

    void handle(const Command& command) {
        switch (command.kind) {
            case Command::Kind::started:
                // A bus that could not be reached is tried again at each start, and only then.
                connect(system_, addresses_.system, true);
                connect(session_, addresses_.session, false);
                // Needs the connections opened just above, since it asks login1 on one and may
                // fall back to the portal on the other.
                take_lock();
                progress_shown_ = true;
                shown_permille_ = 0;
                show_progress(0, true);
                break;
            case Command::Kind::progress: {
                // Progress outside a running batch is ignored, so it cannot bring the indicator
                // back after it was cleared.
                if (!progress_shown_) break;
                const double fraction = std::clamp(command.fraction, 0.0, 1.0);
                // Limits signals to steps of a thousandth. 0.1234 becomes 123 and is sent; 0.12341
                // also becomes 123 and is skipped; 0.1236 becomes 124 and is sent, with the
                // unrounded fraction.
                const long permille = std::lround(fraction * 1000);
                if (permille == shown_permille_) break;
                shown_permille_ = permille;
                show_progress(fraction, true);
                break;
            }
            case Command::Kind::finished:
                release_lock();
                // Before the progress goes: whoever sees the progress go has seen the announcement.
                if (command.announce) announce(command.summary);
                clear_progress();
                break;
            case Command::Kind::abandoned:
                release_lock();
                clear_progress();
                break;
            // run() handles stop itself before calling this method; the case completes the switch.
            case Command::Kind::stop:
                break;
        }
    }

    // Both connections share one deadline, so the flushes together get about 250 ms, not 250 ms
    // each. The release and the clearing come first because they queue the messages to be flushed.
    void stop() {
        release_lock();
        clear_progress();
        const std::uint64_t deadline =
            monotonic_microseconds() +
            static_cast<std::uint64_t>(std::chrono::microseconds(FINAL_FLUSH_TIME).count());
        for (BusPtr* bus : {&system_, &session_}) {
            if (*bus) flush_until(bus->get(), deadline);
            bus->reset();
        }
    }

    // Sleeps until a command comes or a bus has something to do.
    void wait_for_work() {
        // Room for the eventfd and the two buses; a bus that is not connected takes no slot.
        pollfd wanted[3];
        nfds_t count = 0;
        wanted[count++] = {wake_, POLLIN, 0};
        std::uint64_t deadline = UINT64_MAX;
        for (const BusPtr* bus : {&system_, &session_}) {
            if (!*bus) continue;
            const int fd = sd_bus_get_fd(bus->get());
            const int events = sd_bus_get_events(bus->get());
            if (fd < 0 || events < 0) continue;
            wanted[count++] = {fd, static_cast<short>(events), 0};
            std::uint64_t until = UINT64_MAX;
            // sd-bus's own deadline must bound the sleep, or a call without an answer would not
            // time out until something else woke the thread.
            if (sd_bus_get_timeout(bus->get(), &until) >= 0) deadline = std::min(deadline, until);
        }
        int timeout_ms = -1;
        if (deadline != UINT64_MAX) {
            const std::uint64_t now = monotonic_microseconds();
            timeout_ms =
                deadline <= now
                    ? 0
                    : static_cast<int>(std::min<std::uint64_t>((deadline - now + 999) / 1000, INT_MAX));
        }
        poll(wanted, count, timeout_ms);
        std::uint64_t woken = 0;
        // Clears the counter, or the next poll would return at once. No command is lost: a command
        // is queued before its wake-up is written, and run() takes the queue after this read.
        [[maybe_unused]] const ssize_t read_bytes = read(wake_, &woken, sizeof woken);
    }

    // Handles what came in; a connection that has failed is dropped, and what depended on it ends.
    void process(BusPtr& bus, bool system) {
        if (!bus) return;
        int processed = 0;
        // Each call handles a limited amount of work, so it is repeated until it reports 0. The
        // reply and signal callbacks run inside this loop, on the bus thread.
        while ((processed = sd_bus_process(bus.get(), nullptr)) > 0) {
        }
        if (processed >= 0) return;
        bus.reset();
        if (system) {
            // With login1 still unanswered, a lost system bus counts as a refusal and leads to the
            // portal. A descriptor already held is left alone, as it does not depend on the
            // connection.
            if (lock_ == Lock::asking_login1) login1_refused();
        } else {
            // The portal ends the lock of a connection that has gone.
            if (lock_ == Lock::asking_portal || lock_ == Lock::held_portal) lock_ = Lock::none;
            portal_request_.clear();
            notification_ = 0;
        }
    }

    // Null while the bus cannot be reached.
    sd_bus* system_bus() const { return system_.get(); }
    sd_bus* session_bus() const { return session_.get(); }

    // An open connection is kept, so the signal match below is added once per connection.
    void connect(BusPtr& bus, const std::string& address, bool system) {
        if (bus) return;
        sd_bus* opened = nullptr;
        int result = 0;
        if (address.empty()) {
            result = system ? sd_bus_open_system(&opened) : sd_bus_open_user(&opened);
        } else {
            result = sd_bus_new(&opened);
            if (result >= 0) result = sd_bus_set_address(opened, address.c_str());
            // Marks the other end as a message bus, so that sd-bus sends the Hello that a bus
            // expects before other calls.
            if (result >= 0) result = sd_bus_set_bus_client(opened, 1);
            if (result >= 0) result = sd_bus_start(opened);
            if (result < 0 && opened != nullptr) sd_bus_unref(opened);
        }
        if (result < 0) return;
        bus.reset(opened);
        if (!system) {
            // Passing no slot ties the match to the connection's lifetime. The asynchronous form
            // does not wait for the bus to confirm it.
            sd_bus_match_signal_async(opened, nullptr, NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH,
                                      NOTIFICATIONS, "ActionInvoked", &DbusSession::action_invoked, nullptr,
                                      this);
        }
    }

    // Sends a call whose answer, or its failure, goes to `answered`; false when it was not sent.
    bool call(sd_bus* bus, sd_bus_message* message, sd_bus_message_handler_t answered) {
        const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(DBUS_CALL_TIMEOUT);
        return sd_bus_call_async(bus, nullptr, message, answered, this,
                                 static_cast<std::uint64_t>(timeout.count())) >= 0;
    }

    // When a lock is held or being asked for, recording the wish is enough. If a batch ends and
    // another starts before login1 answers, the one pending answer serves the new batch.
    void take_lock() {
        lock_wanted_ = true;
        if (lock_ == Lock::none) ask_login1();
    }

    void release_lock() {
        lock_wanted_ = false;
        if (lock_ == Lock::held_descriptor) {
            // Closing our descriptor is what ends login1's lock; no call is needed.
            close(lock_descriptor_);
            lock_descriptor_ = -1;
            lock_ = Lock::none;
        } else if (lock_ == Lock::held_portal) {
            close_portal_request();
            lock_ = Lock::none;
        }
        // A lock still asked for is given back as soon as it comes.
    }

    // A missing bus, a message that cannot be built and a call that cannot be sent all lead to the
    // portal at once. A refusal that comes as an answer gets there through login1_answered.
    void ask_login1() {
        if (sd_bus* bus = system_bus()) {
            MessagePtr message = method_call(bus, LOGIN1_SERVICE, LOGIN1_PATH, LOGIN1_MANAGER, "Inhibit");
            if (message &&
                sd_bus_message_append(message.get(), "ssss", WHAT.c_str(), WHO.c_str(), WHY.c_str(),
                                      MODE.c_str()) >= 0 &&
                call(bus, message.get(), &DbusSession::login1_answered)) {
                lock_ = Lock::asking_login1;
                return;
            }
        }
        ask_portal();
    }

    static int login1_answered(sd_bus_message* reply, void* session, sd_bus_error*) {
        auto& self = *static_cast<DbusSession*>(session);
        // An answer that is no longer awaited must not change the lock's state.
        if (self.lock_ != Lock::asking_login1) return 0;
        int received = -1;
        // The message keeps its descriptor: a copy of our own, closed on exec, is the lock.
        const int descriptor = !is_error(reply) && sd_bus_message_read(reply, "h", &received) >= 0
                                   ? fcntl(received, F_DUPFD_CLOEXEC, 3)
                                   : -1;
        // Covers an error reply, an answer without a descriptor and a failed copy alike.
        if (descriptor < 0) {
            self.login1_refused();
        } else if (!self.lock_wanted_) {
            // The batch ended while login1 was being asked, so the lock is given back at once.
            close(descriptor);
            self.lock_ = Lock::none;
        } else {
            self.lock_descriptor_ = descriptor;
            self.lock_ = Lock::held_descriptor;
        }
        return 0;
    }

    // The portal is asked only while a batch still wants the lock; otherwise the state just
    // returns to none.
    void login1_refused() {
        lock_ = Lock::none;
        if (lock_wanted_) ask_portal();
    }

    void ask_portal() {
        // Set first so that each failure below leaves the state at none, from which the next batch
        // asks again.
        lock_ = Lock::none;
        sd_bus* bus = session_bus();
        if (bus == nullptr) return;
        MessagePtr message = method_call(bus, PORTAL_SERVICE, PORTAL_PATH, PORTAL_INHIBIT, "Inhibit");
        // In the argument list 1u is the number of entries in the options dictionary, which holds
        // the reason alone.
        if (message &&
            sd_bus_message_append(message.get(), "sua{sv}", "", PORTAL_INHIBIT_SUSPEND, 1u, "reason", "s",
                                  WHY.c_str()) >= 0 &&
            call(bus, message.get(), &DbusSession::portal_answered)) {
            lock_ = Lock::asking_portal;
        }
    }

    static int portal_answered(sd_bus_message* reply, void* session, sd_bus_error*) {
        auto& self = *static_cast<DbusSession*>(session);
        if (self.lock_ != Lock::asking_portal) return 0;
        const char* request = nullptr;
        if (is_error(reply) || sd_bus_message_read(reply, "o", &request) < 0 || request == nullptr) {
            self.lock_ = Lock::none;
            return 0;
        }
        // Copied because the path read from the reply belongs to the message. It is needed later
        // to address the Close call.
        self.portal_request_ = request;
        if (self.lock_wanted_) {
            self.lock_ = Lock::held_portal;
        } else {
            self.close_portal_request();
            self.lock_ = Lock::none;
        }
        return 0;
    }

    // Close is sent without expecting an answer, so nothing here waits or calls back. Without a
    // session connection the path is simply forgotten.
    void close_portal_request() {
        if (session_) {
            MessagePtr message =
                method_call(session_.get(), PORTAL_SERVICE, portal_request_.c_str(), PORTAL_REQUEST, "Close");
            if (message && sd_bus_message_set_expect_reply(message.get(), 0) >= 0) {
                sd_bus_send(session_.get(), message.get(), nullptr);
            }
        }
        portal_request_.clear();
    }

    // The values go through a variadic call, so their types must match the signature exactly: the
    // double parameter turns a literal 0 into the "d" that is expected, and a D-Bus boolean is
    // passed as an int. 2u counts the dictionary's entries.
    void show_progress(double fraction, bool visible) {
        sd_bus* bus = session_bus();
        if (bus == nullptr) return;
        sd_bus_emit_signal(bus, launcher_path_.c_str(), LAUNCHER_ENTRY, "Update", "sa{sv}",
                           APPLICATION_URI.c_str(), 2u, "progress", "d", fraction, "progress-visible", "b",
                           visible ? 1 : 0);
    }

    void clear_progress() {
        // Makes clearing harmless to repeat: stop() after a finished batch sends no second signal.
        if (!progress_shown_) return;
        progress_shown_ = false;
        show_progress(0, false);
    }

    void announce(const std::string& summary) {
        sd_bus* bus = session_bus();
        if (bus == nullptr) return;
        MessagePtr message =
            method_call(bus, NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH, NOTIFICATIONS, "Notify");
        const std::string default_action(DEFAULT_ACTION);
        // The arguments follow "susssasa{sv}i": 0u replaces no earlier notification, 2u counts the
        // strings of the action list, which holds an action's key and then its label, and 1u
        // counts the hints.
        if (message &&
            sd_bus_message_append(message.get(), "susssasa{sv}i", APPLICATION_NAME.c_str(), 0u,
                                  APPLICATION_ID.c_str(), TITLE.c_str(), summary.c_str(), 2u,
                                  default_action.c_str(), DEFAULT_ACTION_LABEL, 1u, "desktop-entry", "s",
                                  APPLICATION_ID.c_str(), SERVER_CHOOSES_TIMEOUT) >= 0) {
            call(bus, message.get(), &DbusSession::announced);
        }
    }

    static int announced(sd_bus_message* reply, void* session, sd_bus_error*) {
        auto& self = *static_cast<DbusSession*>(session);
        std::uint32_t id = 0;
        // A failed announcement leaves the earlier id in place. A successful one replaces it, so
        // clicks on older announcements no longer count.
        if (!is_error(reply) && sd_bus_message_read(reply, "u", &id) >= 0) self.notification_ = id;
        return 0;
    }

    // The signal can concern other programs' notifications too, so both the id and the action must
    // match. An id of 0 means that nothing has been announced.
    static int action_invoked(sd_bus_message* signal, void* session, sd_bus_error*) {
        auto& self = *static_cast<DbusSession*>(session);
        std::uint32_t id = 0;
        const char* action = nullptr;
        if (sd_bus_message_read(signal, "us", &id, &action) < 0 || action == nullptr) return 0;
        if (id == 0 || id != self.notification_ || action != DEFAULT_ACTION) return 0;
        // An exception must not pass through sd-bus's C code, which is what calls this function.
        try {
            self.activate_();
        } catch (...) {
            // The window could not be reached; the thread goes on.
        }
        return 0;
    }

    const std::function<void()> activate_;
    const BusAddresses addresses_;
    const std::string launcher_path_;

    std::mutex mutex_;
    std::deque<Command> commands_;
    std::thread thread_;
    bool thread_failed_ = false;
    int wake_ = -1;

    // The bus thread's own.
    BusPtr system_;
    BusPtr session_;
    // Changed by requests, answers and lost connections, while lock_wanted_ follows the batch
    // alone. Comparing the two when an answer arrives decides whether to keep the lock.
    Lock lock_ = Lock::none;
    bool lock_wanted_ = false;
    // Owned by this session while the state is held_descriptor, and -1 otherwise.
    int lock_descriptor_ = -1;
    std::string portal_request_;
    bool progress_shown_ = false;
    // The last progress sent, in thousandths; each start sets it to 0 to match the signal sent
    // then.
    long shown_permille_ = -1;
    // The id of the latest announcement; 0 for none.
    std::uint32_t notification_ = 0;
};

}  // namespace

// Cheap to call even if no batch ever runs, as buses and thread wait for the first command. The
// activation function is kept for the session's whole life and must cope with being called on the
// bus thread.
std::unique_ptr<DesktopSession> open_dbus_session(std::function<void()> activate, BusAddresses addresses) {
    return std::make_unique<DbusSession>(std::move(activate), std::move(addresses));
}

}  // namespace trelvane

#endif
