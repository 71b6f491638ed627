// The program's standard output as a stream buffer over its descriptor that
// keeps the first write error, so that output lost to a full disk or a
// closed pipe ends the program with an error instead of a success.
//
//     FdOutput buf(STDOUT_FILENO);
//     std::ostream out(&buf);
//     out << report << std::flush;       // a failed write sets badbit
//     if (!buf.finish()) complain(buf.error());
#pragma once

#include <cerrno>
#include <streambuf>
#include <unistd.h>

class FdOutput : public std::streambuf {
public:
    explicit FdOutput(int fd) : m_fd(fd) { setp(m_buf, m_buf + sizeof m_buf); }
    ~FdOutput() override { sync(); }
    FdOutput(const FdOutput &) = delete;
    FdOutput &operator=(const FdOutput &) = delete;

    // Writes what is buffered; true when every write so far succeeded.
    bool finish() { return sync() == 0; }
    // errno of the first failed write; 0 while none failed.
    int error() const { return m_error; }

protected:
    int_type overflow(int_type c) override
    {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain()
    {
        const char *p = pbase();
        while (m_error == 0 && p < pptr()) {
            const ssize_t n = ::write(m_fd, p, size_t(pptr() - p));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                m_error = n < 0 ? errno : EIO;
            else
                p += n;
        }
        // What could not be written is dropped: the error stands for it.
        setp(m_buf, m_buf + sizeof m_buf);
        return m_error == 0;
    }

    int m_fd;
    int m_error = 0;
    char m_buf[8192];
};
