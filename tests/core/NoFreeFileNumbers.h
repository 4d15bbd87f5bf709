#pragma once

// While it lives, the process can open no further file: the open-file limit
// is lowered to the descriptors in use and every gap below it is filled. This
// is how "no free file number" looks to the program.
//
// The sanitizers' runtime still gets the pipe it checks memory through (its
// check of an object's type before a virtual call reads the object's table
// that way; without a pipe it takes every such call for a wrong one): a
// pipe() made meanwhile gets two descriptors above the lowered limit, which
// is raised for that call alone. Whatever the program opens finds none free.

#include <sys/resource.h>
#include <vector>

namespace coretest {

class NoFreeFileNumbers {
public:
    NoFreeFileNumbers();
    ~NoFreeFileNumbers();
    NoFreeFileNumbers(const NoFreeFileNumbers&) = delete;
    NoFreeFileNumbers& operator=(const NoFreeFileNumbers&) = delete;

    bool active() const { return active_; }

private:
    rlimit saved_{};
    bool active_ = false;
    std::vector<int> fillers_;
};

} // namespace coretest
