// The Kermit sender against standard Kermit receivers (G-Kermit and
// C-Kermit from Debian) over a pseudo-terminal, in real time: the file they
// write must be byte-identical to the one sent.
//
// Both receivers answer the Send-Init with more parameter fields than the
// 13 the sender takes; the relay between the pty and the sender cuts that
// one acknowledgement to its first 13 fields (with a new check) and passes
// every other byte through untouched.
#include <device_test.h>
#include <peer_tools.h>
#include <test_data.h>
#include <sim/board/coproc_model.h>
#include <sl_updater/kermit.h>

#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using device_test::Outcome;
using device_test::plain;

namespace {

using Bytes = std::vector<uint8_t>;

struct Peer {
    const char* name;
    const char* program;
    // %1$s: the pty's slave path, %2$s: the log file.
    const char* command;
};

struct Link {
    int master = -1;
    Bytes file;
    size_t pos = 0;
    size_t sent_bytes = 0;
    static int32_t read(void* context, uint8_t* buffer, size_t length) {
        auto* l = static_cast<Link*>(context);
        size_t n = std::min(length, l->file.size() - l->pos);
        std::copy(l->file.begin() + l->pos, l->file.begin() + l->pos + n, buffer);
        l->pos += n;
        return (int32_t)n;
    }
    static int32_t send(void* context, const uint8_t* bytes, size_t length) {
        auto* l = static_cast<Link*>(context);
        size_t done = 0;
        while(done < length) {
            ssize_t w = ::write(l->master, bytes + done, length - done);
            if(w < 0) {
                if(errno == EAGAIN || errno == EINTR) {
                    pollfd p = {l->master, POLLOUT, 0};
                    ::poll(&p, 1, 100);
                    continue;
                }
                break;
            }
            done += (size_t)w;
        }
        l->sent_bytes += done;
        return (int32_t)done;
    }
};

const KermitIo kLinkIo = {Link::read, Link::send};

struct Result {
    bool sender_done = false;
    int peer_status = -1;
    Bytes received;
    std::string peer_log;
    uint32_t announced_ext = 0; // the receiver's extended maximum
    size_t init_fields = 0; // data fields of its Send-Init answer
    double seconds = 0;
};

Bytes slurp(const std::string& path) { return test_data::read_file(path); }

// Runs one transfer of `file` to `peer`; runs inside a device thread (the
// sender needs the Core) but talks to the pty with the host's own calls.
Result run_transfer(const Peer& peer, const Bytes& file) {
    Result r;
    char dir_template[] = "/tmp/vantrel-kermit-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    int master = -1, slave = -1;
    char slave_name[128] = {};
    if(openpty(&master, &slave, slave_name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty";
        return r;
    }
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::string log = dir + "/peer.log";
    char cmd[1024];
    std::snprintf(cmd, sizeof(cmd), peer.command, slave_name, log.c_str());
    std::string shell = "cd " + dir + " && exec " + cmd;
    const char* argv[] = {"sh", "-c", shell.c_str(), nullptr};
    pid_t pid = -1;
    if(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        ADD_FAILURE() << "spawn " << peer.program;
        return r;
    }
    close(slave);

    Link link;
    link.master = master;
    link.file = file;
    Kermit* k = kermit_alloc(&kLinkIo, &link);
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(20);
    bool started = false;
    bool passthrough = false;
    sim::KermitParser relay;
    Bytes pending;
    bool failed = false;
    // Give the receiver a moment to set up its line, as a user would.
    usleep(300 * 1000);
    started = kermit_start(k, 2);
    while(started && !failed && kermit_is_active(k) && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {master, POLLIN, 0};
        if(::poll(&p, 1, 200) <= 0) continue;
        uint8_t buf[4096];
        ssize_t n = ::read(master, buf, sizeof(buf));
        if(n <= 0) continue;
        if(passthrough) {
            failed = !kermit_feed_serial_data(k, buf, (size_t)n);
            continue;
        }
        // Until the parameters' acknowledgement is through, collect whole
        // packets and hand on the cut-down one.
        for(ssize_t i = 0; i < n && !failed; i++) {
            if(passthrough) {
                failed = !kermit_feed_serial_data(k, buf + i, 1);
                continue;
            }
            pending.push_back(buf[i]);
            sim::KermitFrame f;
            if(relay.feed(buf[i], f) != sim::KermitParser::Result::Frame) continue;
            if(f.type == 'Y' && f.seq == 0) {
                r.init_fields = f.data.size();
                if(f.data.size() >= 13) r.announced_ext = (f.data[11] - 32) * 95 + (f.data[12] - 32);
                Bytes cut(f.data.begin(), f.data.begin() + std::min<size_t>(13, f.data.size()));
                Bytes ack = sim::kermit_wire_packet(0, 'Y', cut);
                failed = !kermit_feed_serial_data(k, ack.data(), ack.size());
                passthrough = true;
            } else {
                failed = !kermit_feed_serial_data(k, pending.data(), pending.size());
            }
            pending.clear();
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.sender_done = started && !kermit_is_active(k);
    kermit_free(k);

    // The receiver leaves once the break packet is acknowledged.
    int status = 0;
    for(int i = 0; i < 100; i++) {
        if(waitpid(pid, &status, WNOHANG) == pid) {
            r.peer_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        usleep(50 * 1000);
    }
    if(r.peer_status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    r.received = slurp(dir + "/" KERMIT_FILE_NAME);
    Bytes l = slurp(log);
    r.peer_log.assign(l.begin(), l.end());
    if(std::getenv("VANTREL_KEEP_KERMIT_DIR")) {
        std::printf("kept %s\n", dir.c_str());
    } else {
        std::string rm = "rm -rf " + dir;
        std::system(rm.c_str());
    }
    return r;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for(auto& x : b) x = (uint8_t)rng();
    return b;
}

// Every byte value, runs of control characters (long enough for packets
// whose data field is at the receiver's maximum) and of the prefix itself,
// then noise: every branch of the encoder on the wire.
Bytes mixed_file(size_t n) {
    Bytes b;
    for(int i = 0; i < 256; i++) b.push_back((uint8_t)i);
    b.insert(b.end(), 12000, 0x00);
    b.insert(b.end(), 300, 0x0D);
    b.insert(b.end(), 300, '#');
    b.insert(b.end(), 300, 0xFF);
    Bytes noise = random_bytes(n - b.size(), 42);
    b.insert(b.end(), noise.begin(), noise.end());
    return b;
}

const Peer kGkermit = {"G-Kermit", "gkermit", "gkermit -r -i -P -w <%1$s >%1$s 2>%2$s"};
const Peer kCkermit = {"C-Kermit", "kermit", "kermit -Y -B -l %1$s -i -P -w -e 9024 -r >%2$s 2>&1"};

void expect_delivered(const Peer& peer, const Bytes& file) {
    REQUIRE_PEER_TOOL(peer.program);
    EXPECT_ON_DEVICE([&] {
        Result r = run_transfer(peer, file);
        EXPECT_TRUE(r.sender_done) << peer.name << " log:\n" << r.peer_log;
        EXPECT_EQ(r.peer_status, 0) << r.peer_log;
        EXPECT_EQ(r.received.size(), file.size());
        EXPECT_TRUE(r.received == file) << "file differs";
        std::printf("%s: %zu bytes in %.2f s, Send-Init answer of %zu fields, extended maximum %u\n", peer.name,
                    file.size(), r.seconds, r.init_fields, r.announced_ext);
    });
}

} // namespace

// G-Kermit as installed announces 4000; asked for 9000 with -e it
// announces 9000 but overflows its buffer on a 9000-byte data field.
TEST(KermitInterop, GKermitReceivesIdenticalFile) { expect_delivered(kGkermit, mixed_file(200 * 1024)); }

TEST(KermitInterop, CKermitReceivesIdenticalFile) { expect_delivered(kCkermit, mixed_file(300 * 1024)); }
