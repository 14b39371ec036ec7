// The co-processor's serial port wired to a host serial device or
// pseudo-terminal. What the firmware sends goes out on it at the speed the
// firmware set; what arrives is handed to the port's receiver one byte per
// character time, as a real line delivers it: a USB serial adapter or a pty
// brings bytes in bursts, and a burst handed over at once would overrun a
// receive FIFO that a real UART never fills that fast. The reset and
// boot-select lines have no host counterpart: the peer enters and leaves its
// bootloader on its own (the byte the device sends after each reset is its
// cue).
#include "coproc_port.h"

#include <host_kernel.h>
#include <sim/board/coproc_model.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

speed_t speed_of(uint32_t baud) {
    switch(baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B115200;
    }
}

// Both directions of the line, read as the bootloader dialogue and its
// Kermit transfers.
class LineMonitor {
public:
    void device_byte(uint8_t b) {
        std::lock_guard<std::mutex> lk(mu_);
        if(awaiting_slot_ && std::isxdigit(b)) {
            pending_slot_ = (char)b;
            awaiting_slot_ = false;
        }
        KermitFrame f;
        if(transfers_.empty() || device_.feed(b, f) != KermitParser::Result::Frame) return;
        PortTransfer& t = transfers_.back();
        switch(f.type) {
        case 'S':
            t.data.clear();
            last_data_seq_ = -1;
            break;
        case 'D':
            // A packet sent again after a NAK carries the same number.
            if(f.seq != last_data_seq_) {
                kermit_wire_decode(f.data, t.data);
                last_data_seq_ = f.seq;
            }
            break;
        case 'B': break_seq_ = f.seq; break;
        default: break;
        }
    }

    void peer_byte(uint8_t b) {
        std::lock_guard<std::mutex> lk(mu_);
        KermitFrame f;
        if(peer_.feed(b, f) == KermitParser::Result::Frame && f.type == 'Y' && f.seq == break_seq_ &&
           !transfers_.empty()) {
            transfers_.back().completed = true;
            break_seq_ = -1;
        }
        text_.push_back((char)b);
        if(text_.size() > 256) text_.erase(0, text_.size() - 128);
        if(seen("Image No(")) {
            awaiting_slot_ = true;
        } else if(seen("Send NWP firmware") || seen("Send MCU firmware")) {
            PortTransfer t;
            t.image_type = text_.find("NWP") != std::string::npos ? 'B' : '4';
            t.slot = pending_slot_;
            transfers_.push_back(t);
            device_.reset();
            peer_.reset();
            break_seq_ = -1;
            last_data_seq_ = -1;
            text_.clear();
        } else if(seen("Upgradation Successful") || seen("Upgradation Failed")) {
            bool ok = text_.find("Successful") != std::string::npos;
            for(auto it = transfers_.rbegin(); it != transfers_.rend(); ++it)
                if(!it->verdict_seen) {
                    it->verdict_seen = true;
                    it->install_ok = ok;
                    break;
                }
            text_.clear();
        }
    }

    std::vector<PortTransfer> transfers() {
        std::lock_guard<std::mutex> lk(mu_);
        return transfers_;
    }

private:
    // Whether the received text ends in `s`; a match is consumed.
    bool seen(const char* s) {
        size_t n = std::strlen(s);
        if(text_.size() < n || text_.compare(text_.size() - n, n, s) != 0) return false;
        if(std::strcmp(s, "Image No(") == 0) text_.clear();
        return true;
    }

    std::mutex mu_;
    std::vector<PortTransfer> transfers_;
    KermitParser device_;
    KermitParser peer_;
    std::string text_;
    bool awaiting_slot_ = false;
    char pending_slot_ = 0;
    int break_seq_ = -1;
    int last_data_seq_ = -1;
};

LineMonitor g_monitor;

class HostSerialPeer : public UsartPeer {
public:
    HostSerialPeer(int fd, UsartModel* usart)
        : fd_(fd)
        , usart_(usart) {
        reader_ = std::thread([this] { read_loop(); });
        reader_.detach();
    }

    void on_tx(uint8_t byte, uint32_t baud, const UsartFrame& frame) override {
        (void)frame;
        g_monitor.device_byte(byte);
        if(baud != baud_) set_speed(baud);
        ssize_t n = ::write(fd_, &byte, 1);
        (void)n;
    }
    bool needs_line_timing() const override { return false; }

private:
    void set_speed(uint32_t baud) {
        baud_ = baud;
        struct termios t;
        if(tcgetattr(fd_, &t) != 0) return; // a pseudo-terminal may not care
        cfsetispeed(&t, speed_of(baud));
        cfsetospeed(&t, speed_of(baud));
        tcsetattr(fd_, TCSANOW, &t);
    }

    uint64_t char_cycles() const {
        uint32_t baud = usart_->baud() ? usart_->baud() : 115200;
        return (uint64_t)std::llround(usart_->frame().bits_per_char() * (double)host_kernel::kCyclesPerSecond / baud);
    }

    void read_loop() {
        uint8_t buf[256];
        for(;;) {
            ssize_t n = ::read(fd_, buf, sizeof(buf));
            if(n <= 0) {
                if(n < 0 && errno == EINTR) continue;
                return;
            }
            std::lock_guard<std::mutex> lk(mu_);
            pending_.insert(pending_.end(), buf, buf + n);
            if(!pumping_) {
                pumping_ = true;
                host_kernel::post_external([this] { start(); });
            }
        }
    }

    // The first byte of a burst starts on the wire now and is complete one
    // character time later.
    void start() {
        due_ = host_kernel::now_cycles() + char_cycles();
        host_kernel::schedule_at(due_, [this] { deliver(); });
    }

    void deliver() {
        uint8_t byte;
        {
            std::lock_guard<std::mutex> lk(mu_);
            byte = pending_.front();
            pending_.pop_front();
        }
        usart_->receive(byte, usart_->baud(), usart_->frame());
        g_monitor.peer_byte(byte);
        std::lock_guard<std::mutex> lk(mu_);
        if(pending_.empty()) {
            pumping_ = false;
            return;
        }
        // Back to back at the line's rate. Behind the host clock (the host
        // was busy) at most a few characters catch up at once, with the
        // receive interrupt between them; beyond that the line just pauses,
        // as an adapter's bursts do.
        const uint64_t c = char_cycles();
        const uint64_t now = host_kernel::now_cycles();
        const uint64_t lag = 4 * c;
        due_ = std::max(due_ + c, now > lag ? now - lag : 0);
        host_kernel::schedule_at(due_, [this] { deliver(); });
    }

    int fd_;
    UsartModel* usart_;
    uint32_t baud_ = 0;
    std::thread reader_;
    std::mutex mu_;
    std::deque<uint8_t> pending_;
    bool pumping_ = false;
    uint64_t due_ = 0;
};

} // namespace

std::string attach_coproc_port(Board& board, const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if(fd < 0) return std::strerror(errno);
    struct termios t;
    if(tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
    }
    // Lives for the rest of the process, as the port does.
    static std::unique_ptr<HostSerialPeer> peer;
    peer = std::make_unique<HostSerialPeer>(fd, &board.usart[1]);
    board.coproc.disconnect();
    board.usart[1].attach(peer.get());
    return "";
}

std::vector<PortTransfer> coproc_port_transfers() { return g_monitor.transfers(); }

std::vector<std::pair<std::string, std::vector<uint8_t>>> coproc_port_installed() {
    std::map<std::string, std::vector<uint8_t>> last;
    for(const PortTransfer& t : g_monitor.transfers())
        if(t.completed && t.verdict_seen && t.install_ok)
            last[std::string(1, t.image_type) + "/" + std::string(1, t.slot ? t.slot : '?')] = t.data;
    return {last.begin(), last.end()};
}

std::vector<std::string> coproc_port_summary() {
    std::vector<std::string> lines;
    for(const PortTransfer& t : g_monitor.transfers()) {
        std::string kind = t.image_type == 'B' ? "radio" : "application";
        std::string line = kind + " image, slot " + std::string(1, t.slot ? t.slot : '?') + ": " +
                           std::to_string(t.data.size()) + " bytes sent, " +
                           (t.completed ? "transfer completed" : "transfer not completed") + ", peer: " +
                           (!t.verdict_seen ? "no verdict" : t.install_ok ? "Upgradation Successful" :
                                                                            "Upgradation Failed");
        lines.push_back(line);
    }
    if(lines.empty()) lines.push_back("no transfer reached the peer");
    return lines;
}

} // namespace sim
