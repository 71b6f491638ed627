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
    FuzzInput(const uint8_t *data, size_t size) : m_p(data), m_left(size) {}

    uint8_t byte()
    {
        if (m_left == 0)
            return 0;
        --m_left;
        return *m_p++;
    }
    uint16_t u16() { return uint16_t(byte() | byte() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }

    // Up to n bytes off the front.
    size_t take(size_t n, const uint8_t **out)
    {
        if (n > m_left)
            n = m_left;
        *out = m_p;
        m_p += n;
        m_left -= n;
        return n;
    }
    const uint8_t *rest() const { return m_p; }
    size_t left() const { return m_left; }

private:
    const uint8_t *m_p;
    size_t m_left;
};

// One in-memory file, rewritten for every input and opened by its /proc path,
// so the readers take their ordinary path through open, fstat and read.
class MemFile {
public:
    MemFile()
    {
        m_fd = ::memfd_create("orni-fuzz", MFD_CLOEXEC);
        if (m_fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }

    const std::string &write(const uint8_t *data, size_t size)
    {
        if (::ftruncate(m_fd, 0) != 0 || (size > 0 && ::pwrite(m_fd, data, size, 0) != ssize_t(size)))
            std::abort();
        return m_path;
    }

private:
    int m_fd = -1;
    std::string m_path;
};

#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                              \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
