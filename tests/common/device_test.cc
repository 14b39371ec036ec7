#include "device_test.h"

#include <host_port.h>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace device_test {

namespace {

int in_child(const std::function<host_kernel::RunResult()>& go, const std::function<void(const Outcome&)>& check,
             const Options& options) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if(pid < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    if(pid == 0) {
        sim::Board& board = sim::Board::get();
        board.power_on(options.state);
        board.log.set_echo(options.echo_log);
        host_kernel::set_debugger_attached(options.debugger);
        if(options.prepare) options.prepare(board);
        Outcome outcome;
        outcome.result = go();
        outcome.log = board.log.text();
        if(check) check(outcome);
        bool failed = ::testing::Test::HasFailure();
        if(failed && !options.echo_log) std::printf("---- device log ----\n%s\n--------------------\n", outcome.log.c_str());
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if(WIFEXITED(status)) return WEXITSTATUS(status);
    ADD_FAILURE() << "device test child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return -1;
}

} // namespace

int run(const std::function<void()>& body, const std::function<void(const Outcome&)>& check,
        const Options& options) {
    return in_child([&] { return host_port::run_on_core(body, options.kernel, options.priority); }, check, options);
}

int boot(const std::function<void(const Outcome&)>& check, const Options& options) {
    return in_child([&] { return host_port::boot_firmware(options.kernel); }, check, options);
}

std::string plain(const std::string& log) {
    std::string out;
    for(size_t i = 0; i < log.size(); i++) {
        if(log[i] == '\033') {
            while(i < log.size() && log[i] != 'm') i++;
            continue;
        }
        out.push_back(log[i]);
    }
    return out;
}

} // namespace device_test
