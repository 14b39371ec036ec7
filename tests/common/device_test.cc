/*
 * Runs each device test in a forked child and turns the way the simulated device stopped into a
 * pass or a failure. The public entry points, one for a test body and one for a whole boot, hand a
 * closure to in_child, which powers the board, runs the closure, classifies the result and judges
 * it before calling the test's own check. Two flags set on the device thread tell how far a body
 * got; they live in the child's copy of memory, so the parent learns the outcome only from the
 * exit status.
 */
#include "device_test.h"

#include <firmware_applications_u5/applications.h>
#include <firmware_applications_u5/startup.h>
#include <host_port.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace device_test {

namespace {

// Set on the device's threads, read after the run has joined them.
std::atomic<bool> g_body_ran{false};
// Stays false when the body crashes, resets the device or blocks for ever, which separates those
// runs from a normal end.
std::atomic<bool> g_body_returned{false};

enum class Form { Run, Boot };

// The order of the tests matters: a crash is looked at before the plain stop reasons, because a
// crash also ends in a reset or a halt and would otherwise pass for one without a report.
Ending ending_of(Form form, const host_kernel::RunResult& r, bool crashed, const std::string& log) {
    using host_kernel::StopReason;
    // Whatever stopped a run form before its body, start-up failed.
    if(form == Form::Run && !g_body_ran) return Ending::NotStarted;
    if(crashed) return r.reason == StopReason::Reset ? Ending::CrashReset : Ending::CrashHalt;
    if(r.reason == StopReason::Reset) return Ending::Reset;
    if(r.reason == StopReason::Halt) return Ending::Halt;
    if(r.reason == StopReason::EntryReturned) return Ending::NotStarted;
    // Both conditions are needed: a body that blocks for ever leaves g_body_returned false and so
    // counts as Stopped, which fails a run that expects Returned.
    if(form == Form::Run)
        return r.reason == StopReason::Requested && g_body_returned ? Ending::Returned : Ending::Stopped;
    // A booted image that stops on its own before the end of start-up hung
    // in it (a service that never lets "Init" go on, a wait for a record
    // nobody publishes).
    if(plain(log).find("[Vantrel] Startup complete\r\n") == std::string::npos) return Ending::NotStarted;
    return Ending::Stopped;
}

// The harness's own verdict, as a gtest failure in the child.
void judge(Form form, const Outcome& o, const Options& options) {
    // An explicit expectation replaces the default of the form. For a run form, a body that never
    // started fails before this value is compared, so even expecting NotStarted cannot pass there.
    const Ending want = options.expect.value_or(form == Form::Run ? Ending::Returned : Ending::Stopped);
    if(form == Form::Run && !o.body_ran)
        ADD_FAILURE() << "the test body never ran: the device " << (o.crashed ? "crashed" : "stopped")
                      << " during start-up (stop reason " << host_kernel::stop_reason_name(o.result.reason)
                      << "); a test of start-up boots the image instead";
    else if(o.ending != want)
        ADD_FAILURE() << "the device run ended with " << ending_name(o.ending) << " (stop reason "
                      << host_kernel::stop_reason_name(o.result.reason) << "), the test expects "
                      << ending_name(want);
}

int in_child(Form form, const std::function<host_kernel::RunResult()>& go,
             const std::function<void(const Outcome&)>& check, const Options& options) {
    // Text still buffered at the fork would be copied into the child and printed twice, once by
    // each process.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if(pid < 0) {
        std::printf("device test: fork failed\n");
        return -1;
    }
    if(pid == 0) {
        // SIGALRM ends the child even when firmware code loops without yielding; the parent
        // recognises that signal below. Zero sets no limit.
        if(options.host_timeout_s) alarm(options.host_timeout_s);
        sim::Board& board = sim::Board::get();
        board.power_on(options.state);
        board.log.set_echo(options.echo_log);
        host_kernel::set_debugger_attached(options.debugger);
        if(options.prepare) options.prepare(board);
        Outcome outcome;
        outcome.result = go();
        outcome.log = board.log.text();
        outcome.crashed = board.crash_entered;
        outcome.body_ran = g_body_ran;
        outcome.ending = ending_of(form, outcome.result, outcome.crashed, outcome.log);
        judge(form, outcome, options);
        if(check) check(outcome);
        // Collects failures from the device body, from judge and from check alike, so it has to
        // come after all three.
        bool failed = ::testing::Test::HasFailure();
        if(failed && !options.echo_log) std::printf("---- device log ----\n%s\n--------------------\n", outcome.log.c_str());
        std::fflush(stdout);
        std::fflush(stderr);
        // Leaves without running static destructors or exit handlers, which belong to the parent's
        // test program. Stdio is not flushed by _exit either, hence the two flushes before it.
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    // A signal may interrupt the wait before the child has ended; only EINTR is retried.
    while(waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if(WIFEXITED(status)) return WEXITSTATUS(status);
    if(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        std::printf("device test: the run took more than %u s of host time and was killed\n", options.host_timeout_s);
    else
        std::printf("device test: the child ended by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return -1;
}

} // namespace

const char* ending_name(Ending ending) {
    switch(ending) {
    case Ending::Returned: return "the body returning";
    case Ending::Stopped: return "a stop without fault";
    case Ending::Reset: return "a reset";
    case Ending::Halt: return "a halt";
    case Ending::CrashReset: return "a crash and reset";
    case Ending::CrashHalt: return "a crash and halt";
    case Ending::NotStarted: return "a start-up failure";
    }
    return "?";
}

Options expecting(Ending ending, Options base) {
    base.expect = ending;
    return base;
}

int run(const std::function<void()>& body, const std::function<void(const Outcome&)>& check,
        const Options& options) {
    // The closures capture by reference, which works because in_child finishes with them before it
    // returns, in both processes.
    return in_child(Form::Run,
                    [&] {
                        return host_port::run_on_core(
                            [&] {
                                // Set before the body is called, so a body that crashes on its
                                // first line still counts as started.
                                g_body_ran = true;
                                body();
                                g_body_returned = true;
                            },
                            options.kernel, options.priority);
                    },
                    check, options);
}

int boot(const std::function<void(const Outcome&)>& check, const Options& options) {
    return in_child(Form::Boot, [&] { return host_port::boot_firmware(options.kernel); }, check, options);
}

std::string plain(const std::string& log) { return sim::strip_colours(log); }

void start_services(std::initializer_list<const char*> names) {
    for(const char* name : names) {
        bool found = false;
        for(size_t i = 0; i < VANTREL_SERVICES_COUNT; i++) found = found || std::string(VANTREL_SERVICES[i].name) == name;
        if(!found) ADD_FAILURE() << "no service " << name << " in the service table";
    }
    // The table drives the outer loop, so services start in table order whatever order the caller
    // names them in.
    for(size_t i = 0; i < VANTREL_SERVICES_COUNT; i++)
        for(const char* name : names)
            if(std::string(VANTREL_SERVICES[i].name) == name) run_service(&VANTREL_SERVICES[i]);
}

} // namespace device_test
