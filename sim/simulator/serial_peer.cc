// The co-processor's serial port wired to a host serial device or
// pseudo-terminal: what the firmware sends goes out on it at the speed the
// firmware set, what arrives is fed into the port's receiver as it comes.
// The reset and boot-select lines have no host counterpart: the peer must
// enter and leave its bootloader on its own.
#include "package_check.h"

#include <host_kernel.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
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

    void read_loop() {
        uint8_t buf[256];
        for(;;) {
            ssize_t n = ::read(fd_, buf, sizeof(buf));
            if(n <= 0) {
                if(n < 0 && errno == EINTR) continue;
                return;
            }
            std::vector<uint8_t> bytes(buf, buf + n);
            UsartModel* u = usart_;
            host_kernel::post_external([u, bytes] {
                for(uint8_t b : bytes) u->receive(b, u->baud(), u->frame());
            });
        }
    }

    int fd_;
    UsartModel* usart_;
    uint32_t baud_ = 0;
    std::thread reader_;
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
    board.usart[1].attach(peer.get());
    return "";
}

} // namespace sim
