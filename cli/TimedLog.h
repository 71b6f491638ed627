// Log lines on stderr with the local time, one writer at a time, for the
// commands that run for long (record, publish). once() says a line said
// again in a row (a relay that stays away) only the first time.
#pragma once

#include <ctime>
#include <mutex>
#include <ostream>
#include <string>

class TimedLog {
public:
    explicit TimedLog(std::ostream &err) : m_err(err) {}
    void operator()(const std::string &text)
    {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        std::lock_guard lock(m_mutex);
        m_err << '[' << when << "] " << text << std::endl;
    }
    void once(const std::string &text)
    {
        {
            std::lock_guard lock(m_mutex);
            if (text == m_last)
                return;
            m_last = text;
        }
        (*this)(text);
    }
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_last.clear();
    }

private:
    std::ostream &m_err;
    std::mutex m_mutex;
    std::string m_last;
};
