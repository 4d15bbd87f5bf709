#pragma once

// While it lives, the process can open no further file: the open-file limit
// is lowered to the descriptors in use and every gap below it is filled. This
// is how "no free file number" looks to the program.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace coretest {

class NoFreeFileNumbers {
public:
    NoFreeFileNumbers() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 2;
        for (int fd = 0; fd < 4096; ++fd)
            if (fcntl(fd, F_GETFD) != -1)
                highest = fd;
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
        active_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        if (!active_)
            return;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            fillers_.push_back(fd);
        }
    }
    ~NoFreeFileNumbers() {
        for (int fd : fillers_)
            ::close(fd);
        if (active_)
            setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoFreeFileNumbers(const NoFreeFileNumbers&) = delete;
    NoFreeFileNumbers& operator=(const NoFreeFileNumbers&) = delete;

    bool active() const { return active_; }

private:
    rlimit saved_{};
    bool active_ = false;
    std::vector<int> fillers_;
};

} // namespace coretest
