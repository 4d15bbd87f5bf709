/*
 * Carries bytes between a simulated peer and the master end of a pseudo-terminal on one worker
 * thread, which sleeps in poll() until there is input, room to write, a wake-up or something due.
 * A pipe brings the wake-ups, both from the simulator's callback and from stop(). The thread
 * copies the master descriptor under the mutex and uses it after releasing the lock, so it must be
 * joined before another thread closes or replaces the line; reopen() and the destructor keep that
 * order.
 */
#include "simulator/PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Resetting to -1 makes a second call harmless: closeLine() may run in serve() on a hang-up and
// again from reopen() or the destructor.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

PtyServer::PtyServer(Peer& peer) : simulator_(peer) {
    int pipeFds[2];
    // Non-blocking at both ends: serve() can drain the pipe until a read fails, and a wake-up
    // never stalls its sender. When the pipe is full the write is lost, but poll() already has
    // bytes to wake for.
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw SystemError("cannot make the simulator's wake-up pipe");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    open();
    simulator_.setWakeUp([fd = wakeWrite_] {
        const char c = 1;
        [[maybe_unused]] const auto n = ::write(fd, &c, 1);
    });
    start();
}

PtyServer::~PtyServer() {
    // Dropped before the pipe closes, since the callback holds a copy of the descriptor number and
    // not the member.
    simulator_.setWakeUp({});
    stop();
    closeLine();
    removeLink();
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

void PtyServer::open() {
    // Non-blocking, so a program that does not read its port cannot hold serve() inside write().
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        throw SystemError("cannot open a pseudo-terminal");
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        throw SystemError("cannot prepare the pseudo-terminal");
    }
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        throw SystemError(std::string("cannot open ") + name);
    }
    // Raw 9600,n,8,1: no echo, no line editing, no character translation.
    termios settings{};
    if (::tcgetattr(slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, B9600);
        ::cfsetospeed(&settings, B9600);
        settings.c_cflag |= CLOCAL | CREAD | CS8;
        settings.c_cflag &= ~(PARENB | CSTOPB);
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    // Members change only once every step that throws is past, so a failed open leaves them as
    // they were.
    std::lock_guard lock(mutex_);
    master_ = master;
    slaveHolder_ = slave;
    devicePath_ = name;
    lineOpen_ = true;
}

void PtyServer::start() {
    // Cleared before the thread exists; after a stop() the new serve() would otherwise return at
    // once.
    stopping_ = false;
    thread_ = std::thread([this] { serve(); });
}

void PtyServer::stop() {
    // The flag goes up before the byte, so the woken thread finds it set. A byte left unread costs
    // the next serve() just one extra pass.
    stopping_ = true;
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(wakeWrite_, &c, 1);
    if (thread_.joinable())
        thread_.join();
}

void PtyServer::closeLine() {
    std::lock_guard lock(mutex_);
    CloseFd(master_);
    CloseFd(slaveHolder_);
    lineOpen_ = false;
}

std::string PtyServer::devicePath() const {
    std::lock_guard lock(mutex_);
    return devicePath_;
}

void PtyServer::linkAs(const std::string& path) {
    makeLink(path);
    std::lock_guard lock(mutex_);
    linkPath_ = path;
}

void PtyServer::updateLink() {
    std::string link;
    {
        // Copied out because makeLink() locks the same non-recursive mutex through devicePath().
        std::lock_guard lock(mutex_);
        link = linkPath_;
    }
    if (!link.empty())
        makeLink(link);
}

void PtyServer::makeLink(const std::string& link) {
    namespace fs = std::filesystem;
    const fs::path path(link);
    // Looks at the link itself: following it would find the terminal device, and an existing link
    // would be refused as a non-link.
    const fs::file_status status = fs::symlink_status(path);
    if (fs::exists(status) && !fs::is_symlink(status))
        throw std::runtime_error("will not replace " + link + ": it is not a symbolic link");
    fs::remove(path);
    fs::create_symlink(devicePath(), path);
}

void PtyServer::removeLink() {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!linkPath_.empty() && fs::is_symlink(fs::symlink_status(linkPath_, error)))
        fs::remove(linkPath_, error);
}

void PtyServer::hangUp() {
    simulator_.hangUp();
}

void PtyServer::reopen() {
    // The link is renewed after open(), which sets the path it must point to.
    stop();
    closeLine();
    open();
    updateLink();
    start();
}

void PtyServer::serve() {
    std::string pending; // characters the line has not taken yet
    char buffer[4096];
    while (!stopping_) {
        int master;
        {
            std::lock_guard lock(mutex_);
            master = master_;
        }
        if (master >= 0) {
            const Output output = simulator_.takeDue(Clock::now());
            pending += output.bytes;
            while (!pending.empty()) {
                const ssize_t n = ::write(master, pending.data(), pending.size());
                // A full line ends the attempt; the rest stays in pending, in order, and POLLOUT
                // is requested below.
                if (n <= 0)
                    break;
                pending.erase(0, static_cast<std::size_t>(n));
            }
            if (output.hangUp) {
                closeLine();
                pending.clear();
                master = -1;
            }
        }

        int timeout = -1;
        if (master >= 0) {
            // A run waiting on real time (a checkpoint window, a hold's bound)
            // is woken on the same clock: here the simulator's clock is real.
            auto due = simulator_.nextDue();
            if (const auto real = simulator_.nextRealDeadline(); real && (!due || *real < *due))
                due = real;
            if (due) {
                // Rounded up, so 0.4 ms left waits 1 ms and does not spin on a zero timeout. An
                // overdue time gives 0, and a wait over a minute is simply taken in several
                // passes.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
                timeout = static_cast<int>(std::clamp<long long>(wait.count(), 0, 60000));
            }
        }
        pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {master, POLLIN, 0}};
        if (!pending.empty())
            fds[1].events |= POLLOUT;
        const nfds_t count = master >= 0 ? 2 : 1;
        if (::poll(fds, count, timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
        if (master >= 0 && (fds[1].revents & POLLIN)) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                simulator_.receive(std::string_view(buffer, static_cast<std::size_t>(n)),
                                   Clock::now());
        }
    }
}

} // namespace sim
