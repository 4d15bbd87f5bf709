#include "NoFreeFileNumbers.h"

#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using PipeCall = int (*)(int*);

// The pipe() this one stands in front of: the sanitizers' own when they are
// built in, the C library's otherwise.
PipeCall nextPipe() {
    static const PipeCall next = reinterpret_cast<PipeCall>(dlsym(RTLD_NEXT, "pipe"));
    return next;
}

// The lowered limit while every file number is taken, 0 otherwise.
std::atomic<rlim_t> lowered{0};

} // namespace

extern "C" int pipe(int fds[2]) {
    const PipeCall next = nextPipe();
    const rlim_t limit = lowered.load();
    if (limit == 0)
        return next(fds);
    // Every number below the limit is taken: the pipe's two come from just
    // above it, and nothing is left free once the limit is back.
    rlimit raised{};
    getrlimit(RLIMIT_NOFILE, &raised);
    const rlimit restored = raised;
    raised.rlim_cur = limit + 2;
    setrlimit(RLIMIT_NOFILE, &raised);
    const int result = next(fds);
    setrlimit(RLIMIT_NOFILE, &restored);
    return result;
}

namespace coretest {

NoFreeFileNumbers::NoFreeFileNumbers() {
    nextPipe();
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 2;
    for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            highest = fd;
    rlimit limited = saved_;
    limited.rlim_cur = static_cast<rlim_t>(highest + 1);
    // Room above the limit for the pipe lent meanwhile.
    if (saved_.rlim_max != RLIM_INFINITY && limited.rlim_cur + 2 > saved_.rlim_max)
        return;
    active_ = setrlimit(RLIMIT_NOFILE, &limited) == 0;
    if (!active_)
        return;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        fillers_.push_back(fd);
    }
    lowered.store(limited.rlim_cur);
}

NoFreeFileNumbers::~NoFreeFileNumbers() {
    lowered.store(0);
    for (int fd : fillers_)
        ::close(fd);
    if (active_)
        setrlimit(RLIMIT_NOFILE, &saved_);
}

} // namespace coretest
