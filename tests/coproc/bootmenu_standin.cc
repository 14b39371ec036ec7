// bootmenu_standin: stands in for the co-processor's ROM bootloader on a
// serial line (a pty made by socat, or a real port), in front of a real
// Kermit receiver. It says the menu texts the update stage answers - each
// text in one write, as a USB adapter delivers it - and when the device
// asks to send an image it starts the receiver on a pty of its own and
// relays both ways until the receiver has the file; then it gives its
// verdict from the receiver's exit status.
//
// The device's Kermit sender takes exactly the 13 parameter fields of the
// bootloader's own Send-Init answer; G-Kermit and C-Kermit answer with
// more. The relay cuts that one acknowledgement to its first 13 fields
// (with a new check) and passes every other byte through untouched.
//
// Each reset of the co-processor shows on the line as the NUL byte the
// device sends after it (the reset line has no host counterpart); that
// byte starts a session.
//
//   bootmenu_standin LINE gkermit|ckermit OUT_DIR
//
// The received images land in OUT_DIR as <type>_<slot>.bin ("B_0.bin" for
// the radio image, "4_1.bin" for the application image); OUT_DIR/standin.log
// says what happened. It ends when the line closes.
#include <sim/board/coproc_model.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

FILE* g_log = stderr;

void say_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(g_log, format, args);
    va_end(args);
    std::fputc('\n', g_log);
    std::fflush(g_log);
}

const char* const kBootPrompt = "\r\n\r\nEnter 'U' to start the boot menu\r\n";
const char* const kMenu = "\r\nBootLoader Version 1.0.7\r\nB Burn wireless image\r\n4 Burn M4 image\r\n"
                          "b Change UART Baud Rate\r\nEnter Next Command\r\n";
const char* const kSpeedMenu = "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";

const char* receiver_command(const std::string& name) {
    // %1$s: the receiver's pty, %2$s: its log file.
    if(name == "gkermit") return "gkermit -r -i -P -w <%1$s >%1$s 2>%2$s";
    if(name == "ckermit") return "kermit -Y -B -l %1$s -i -P -w -e 9024 -r >%2$s 2>&1";
    return nullptr;
}

bool write_all(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while(n > 0) {
        ssize_t w = ::write(fd, p, n);
        if(w < 0) {
            if(errno == EINTR) continue;
            if(errno == EAGAIN) {
                pollfd pf = {fd, POLLOUT, 0};
                ::poll(&pf, 1, 100);
                continue;
            }
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

class Standin {
public:
    Standin(int line, std::string receiver, fs::path out)
        : line_(line)
        , receiver_(std::move(receiver))
        , out_(std::move(out)) {}

    int run() {
        uint8_t buf[4096];
        for(;;) {
            pollfd fds[2] = {{line_, POLLIN, 0}, {rx_master_, POLLIN, 0}};
            int n = ::poll(fds, rx_master_ >= 0 ? 2 : 1, 50);
            if(n < 0 && errno != EINTR) return 1;
            if(fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t r = ::read(line_, buf, sizeof buf);
                if(r <= 0) {
                    if(r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                    say_log("line closed");
                    stop_receiver();
                    return 0;
                }
                for(ssize_t i = 0; i < r; i++) {
                    // What came after a reset came while the ROM was not
                    // yet listening.
                    if(from_device(buf[i])) break;
                }
            }
            if(rx_master_ >= 0 && (fds[1].revents & POLLIN)) {
                ssize_t r = ::read(rx_master_, buf, sizeof buf);
                if(r > 0) from_receiver(buf, (size_t)r);
            }
            if(rx_pid_ > 0) check_receiver();
        }
    }

private:
    enum class St { WaitReset, WaitU, Menu, SpeedMenu, Leader, LeaderAgain, Slot, Kermit, Done };

    void send(const std::string& text) { write_all(line_, text.data(), text.size()); }

    // True for a reset, after which the rest of what was read is dropped.
    bool from_device(uint8_t b) {
        if(b == 0x00) {
            // A reset: whatever ran, a new session starts once the ROM has
            // booted; it hears nothing before its prompt.
            stop_receiver();
            say_log("reset: new session");
            usleep(60 * 1000);
            tcflush(line_, TCIFLUSH);
            st_ = St::WaitU;
            send(kBootPrompt);
            return true;
        }
        switch(st_) {
        case St::WaitU:
            if(b == 'U') {
                st_ = St::Menu;
                send(kMenu);
            }
            break;
        case St::Menu:
            if(b == 'b') {
                st_ = St::SpeedMenu;
                send(kSpeedMenu);
            } else if(b == 'B' || b == '4') {
                type_ = (char)b;
                st_ = St::Slot;
                send(b == 'B' ? "\r\nEnter Wireless Image No(0-f)\r\n" : "\r\nEnter M4 Image No(1-f)\r\n");
            }
            break;
        case St::SpeedMenu:
            if(b >= '0' && b <= '5') {
                say_log("speed choice %c", b);
                st_ = St::Leader;
            }
            break;
        case St::Leader:
            // The leader at the new speed: answered, for the device's speed
            // detection.
            if(b == 'U') {
                st_ = St::LeaderAgain;
                send("U");
            }
            break;
        case St::LeaderAgain:
            if(b == 'U') {
                st_ = St::Menu;
                send("\r\nBaud Rate was updated successfully!\r\n");
                // The ROM takes a moment before its menu at the new speed.
                usleep(40 * 1000);
                send(kMenu);
            }
            break;
        case St::Slot:
            if(std::isxdigit(b)) {
                slot_ = (char)b;
                st_ = St::Kermit;
                if(!start_receiver()) {
                    st_ = St::Menu;
                    send(std::string("\r\nUpgradation Failed\r\n") + kMenu);
                    break;
                }
                send(type_ == 'B' ? "\r\nSend NWP firmware(*.rps) " : "\r\nSend MCU firmware(*.rps) ");
            }
            break;
        case St::Kermit:
            write_all(rx_master_, &b, 1);
            break;
        default: break;
        }
        return false;
    }

    void from_receiver(const uint8_t* data, size_t n) {
        if(passthrough_) {
            send(std::string(data, data + n));
            return;
        }
        for(size_t i = 0; i < n; i++) {
            if(passthrough_) {
                send(std::string(1, (char)data[i]));
                continue;
            }
            pending_.push_back(data[i]);
            sim::KermitFrame f;
            if(parser_.feed(data[i], f) != sim::KermitParser::Result::Frame) continue;
            if(f.type == 'Y' && f.seq == 0) {
                say_log("Send-Init answer of %zu fields cut to 13", f.data.size());
                std::vector<uint8_t> cut(f.data.begin(), f.data.begin() + std::min<size_t>(13, f.data.size()));
                std::vector<uint8_t> ack = sim::kermit_wire_packet(0, 'Y', cut);
                send(std::string(ack.begin(), ack.end()));
                passthrough_ = true;
            } else {
                send(std::string(pending_.begin(), pending_.end()));
            }
            pending_.clear();
        }
    }

    bool start_receiver() {
        const char* cmd = receiver_command(receiver_);
        char dir_template[] = "/tmp/vantrel-standin-XXXXXX";
        if(!mkdtemp(dir_template)) return false;
        rx_dir_ = dir_template;
        int slave = -1;
        char slave_name[128] = {};
        if(openpty(&rx_master_, &slave, slave_name, nullptr, nullptr) != 0) return false;
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(rx_master_, F_SETFL, fcntl(rx_master_, F_GETFL) | O_NONBLOCK);
        char line[1024];
        std::snprintf(line, sizeof line, cmd, slave_name, (rx_dir_ + "/receiver.log").c_str());
        std::string shell = "cd " + rx_dir_ + " && exec " + line;
        const char* argv[] = {"sh", "-c", shell.c_str(), nullptr};
        if(posix_spawn(&rx_pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            rx_pid_ = -1;
            return false;
        }
        close(slave);
        parser_.reset();
        pending_.clear();
        passthrough_ = false;
        // The receiver sets up its line before the first packet arrives, as
        // a bootloader is ready when it prints its prompt.
        usleep(300 * 1000);
        say_log("receiver %s started for image %c slot %c in %s", receiver_.c_str(), type_, slot_, rx_dir_.c_str());
        return true;
    }

    void check_receiver() {
        int status = 0;
        if(waitpid(rx_pid_, &status, WNOHANG) != rx_pid_) return;
        rx_pid_ = -1;
        // What the receiver still said goes to the device.
        uint8_t buf[4096];
        ssize_t r;
        while((r = ::read(rx_master_, buf, sizeof buf)) > 0) from_receiver(buf, (size_t)r);
        close(rx_master_);
        rx_master_ = -1;
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::ifstream in(rx_dir_ + "/FIRMWA.RPS", std::ios::binary);
        std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const fs::path target = out_ / (std::string(1, type_) + "_" + std::string(1, slot_) + ".bin");
        std::ofstream(target, std::ios::binary).write(file.data(), (std::streamsize)file.size());
        say_log("receiver ended with status %d, %zu bytes in %s", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                file.size(), target.c_str());
        std::error_code ec;
        fs::copy_file(rx_dir_ + "/receiver.log", out_ / (std::string(1, type_) + "_receiver.log"),
                      fs::copy_options::overwrite_existing, ec);
        fs::remove_all(rx_dir_, ec);
        send("\r\nLoading...\r\n");
        usleep(50 * 1000);
        send(std::string(ok && !file.empty() ? "\r\nUpgradation Successful\r\n" : "\r\nUpgradation Failed\r\n") +
             kMenu);
        st_ = St::Done;
    }

    void stop_receiver() {
        if(rx_pid_ > 0) {
            kill(rx_pid_, SIGKILL);
            int status;
            waitpid(rx_pid_, &status, 0);
            rx_pid_ = -1;
        }
        if(rx_master_ >= 0) close(rx_master_);
        rx_master_ = -1;
        if(!rx_dir_.empty()) {
            std::error_code ec;
            fs::remove_all(rx_dir_, ec);
            rx_dir_.clear();
        }
    }

    int line_;
    std::string receiver_;
    fs::path out_;
    St st_ = St::WaitReset;
    char type_ = 0;
    char slot_ = 0;
    int rx_master_ = -1;
    pid_t rx_pid_ = -1;
    std::string rx_dir_;
    sim::KermitParser parser_;
    std::vector<uint8_t> pending_;
    bool passthrough_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if(argc != 4 || !receiver_command(argv[2])) {
        std::fprintf(stderr, "usage: bootmenu_standin LINE gkermit|ckermit OUT_DIR\n");
        return 2;
    }
    fs::path out = argv[3];
    std::error_code ec;
    fs::create_directories(out, ec);
    g_log = std::fopen((out / "standin.log").c_str(), "w");
    if(!g_log) g_log = stderr;
    int line = ::open(argv[1], O_RDWR | O_NOCTTY);
    if(line < 0) {
        std::fprintf(stderr, "bootmenu_standin: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    termios t;
    if(tcgetattr(line, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(line, TCSANOW, &t);
    }
    signal(SIGPIPE, SIG_IGN);
    return Standin(line, argv[2], out).run();
}
