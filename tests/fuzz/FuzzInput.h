// Helpers shared by the harnesses: taking numbers off the front of the input,
// and giving the input a path for readers that open files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// Consumes the input from the front; past its end every number is 0.
class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : p_(data), left_(size) {}

    uint8_t byte()
    {
        if (left_ == 0)
            return 0;
        --left_;
        return *p_++;
    }
    uint16_t u16() { return uint16_t(byte() | byte() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }

    // Up to n bytes off the front.
    size_t take(size_t n, const uint8_t **out)
    {
        if (n > left_)
            n = left_;
        *out = p_;
        p_ += n;
        left_ -= n;
        return n;
    }
    const uint8_t *rest() const { return p_; }
    size_t left() const { return left_; }

private:
    const uint8_t *p_;
    size_t left_;
};

// One in-memory file, rewritten for every input and opened by its /proc path,
// so the readers take their ordinary path through open, fstat and read.
class MemFile {
public:
    MemFile()
    {
        fd_ = ::memfd_create("orni-fuzz", MFD_CLOEXEC);
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }

    const std::string &write(const uint8_t *data, size_t size)
    {
        if (::ftruncate(fd_, 0) != 0 || (size > 0 && ::pwrite(fd_, data, size, 0) != ssize_t(size)))
            std::abort();
        return path_;
    }

private:
    int fd_ = -1;
    std::string path_;
};

#define FUZZ_CHECK(cond)                                                    \
    do {                                                                    \
        if (!(cond)) {                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                   \
        }                                                                   \
    } while (0)
