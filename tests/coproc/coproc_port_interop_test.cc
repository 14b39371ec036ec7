// The whole update stage in vantrel-sim talking over --coproc-port to real
// Kermit receivers from Debian (G-Kermit, C-Kermit): socat makes a pty
// pair, our bootloader stand-in (bootmenu_standin) says the menu on one
// end and runs the receiver, the simulator drives the other end. The
// update must complete (exit status 0) with both images byte-identical at
// the receiver and the summary telling what the line showed.
#include <demo.h>
#include <package_builder.h>
#include <card_image.h>
#include <version/version.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector and no error, so an image that never arrived
// appears in the comparisons below as a difference in content.
std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the arguments through a shell so that output can go to `log`. The `exec` makes the shell
// replace itself, so the pid returned is the program's own and end() signals the program itself.
// Each argument is put in single quotes: spaces survive, but an argument containing a single quote
// would break the command. A result of -1 means only that the shell could not be started; a
// missing program shows up in the log.
pid_t spawn(const std::vector<std::string>& args, const fs::path& log) {
    std::string cmd;
    for(const std::string& a : args) cmd += "'" + a + "' ";
    std::string shell = "exec " + cmd + ">'" + log.string() + "' 2>&1 </dev/null";
    const char* argv[] = {"sh", "-c", shell.c_str(), nullptr};
    pid_t pid = -1;
    if(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    return pid;
}

// Ends a process this test started.
void end(pid_t pid) {
    // A failed spawn() gives -1, and kill(-1, ...) would signal every process this user may
    // signal.
    if(pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    // Up to 40 waits of 50 ms give the process about 2 s to leave after SIGTERM; waitpid also
    // reaps it, so no zombie stays behind.
    for(int i = 0; i < 40; i++) {
        if(waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

struct Receiver {
    const char* name;
    const char* program;
};

class CoprocPort : public ::testing::TestWithParam<Receiver> {};

TEST_P(CoprocPort, UpdateCompletesWithARealKermitReceiver) {
    const Receiver& rx = GetParam();
    for(const char* p : {rx.program, "socat"})
        ASSERT_TRUE(have(p)) << p << " is not installed (scripts/setup.sh installs it)";

    const fs::path dir = fs::path(::testing::TempDir()) / (std::string("coproc_port_") + rx.name);
    std::error_code ec;
    // Images or pty links left by an earlier run would satisfy the waits and comparisons below.
    fs::remove_all(dir, ec);
    fs::create_directories(dir);

    // The demo package, asking for the two co-processor images only.
    demo::DemoPackage d;
    std::string err;
    ASSERT_TRUE(demo::make_demo_inputs((dir / "inputs").string(), version_get_target(version_get()), &d, &err)) << err;
    d.inputs.session = package::SessionFlags{false, true, true, false};
    const fs::path card_path = dir / "card.img";
    {
        auto card = tools::CardImage::create(card_path.string(), 400ULL << 20, &err);
        ASSERT_TRUE(card) << err;
        ASSERT_TRUE(package::write_package_to_card(d.inputs, *card, &err)) << err;
    }

    const fs::path dev = dir / "dev", menu = dir / "menu";
    pid_t socat = spawn({"socat", "pty,raw,echo=0,link=" + dev.string(), "pty,raw,echo=0,link=" + menu.string()},
                        dir / "socat.log");
    for(int i = 0; i < 100 && !(fs::exists(dev) && fs::exists(menu)); i++) usleep(50 * 1000);
    ASSERT_TRUE(fs::exists(dev) && fs::exists(menu)) << "socat made no ptys";
    pid_t standin = spawn({BOOTMENU_STANDIN_PATH, menu.string(), rx.name, (dir / "received").string()},
                          dir / "standin.out");

    const std::string cmd = std::string(VANTREL_SIM_PATH) + " --card '" + card_path.string() + "' --out '" +
                            (dir / "out").string() + "' --coproc-port '" + dev.string() +
                            "' --quiet --time-limit 240000 2>&1";
    std::string summary;
    // Reading to end of file before pclose keeps the simulator from blocking on a full pipe.
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while((n = std::fread(buf, 1, sizeof buf, p)) > 0) summary.append(buf, n);
    const int status = pclose(p);
    end(standin);
    end(socat);

    const std::vector<uint8_t> log = slurp(dir / "received" / "standin.log");
    SCOPED_TRACE(summary + "\nstand-in:\n" + std::string(log.begin(), log.end()));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(slurp(dir / "received" / "B_0.bin"), slurp(d.inputs.coproc_radio_firmware.path)) << "radio image";
    EXPECT_EQ(slurp(dir / "received" / "4_1.bin"), slurp(d.inputs.coproc_firmware.path)) << "application image";
    // file_size throws if the source image is missing, so two absent files, both read as empty,
    // cannot pass the test as equal.
    const std::string radio_size = std::to_string(fs::file_size(d.inputs.coproc_radio_firmware.path));
    const std::string app_size = std::to_string(fs::file_size(d.inputs.coproc_firmware.path));
    EXPECT_NE(summary.find("radio image, slot 0: " + radio_size +
                           " bytes sent, transfer completed, peer: Upgradation Successful"),
              std::string::npos);
    EXPECT_NE(summary.find("application image, slot 1: " + app_size +
                           " bytes sent, transfer completed, peer: Upgradation Successful"),
              std::string::npos);
    EXPECT_NE(summary.find("[ ok ] co-processor holds the radio image"), std::string::npos);
    EXPECT_NE(summary.find("[ ok ] co-processor holds the application image"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Receivers, CoprocPort,
                         ::testing::Values(Receiver{"gkermit", "gkermit"}, Receiver{"ckermit", "kermit"}),
                         [](const ::testing::TestParamInfo<Receiver>& info) { return std::string(info.param.name); });

} // namespace
