// The main window as the command line sees it: the latest text of each
// control, and message boxes handed to a callback (usually: print to stderr).
// Keeps nothing else, so a logger that polls for days uses constant memory.
#pragma once

#include "DisplaySink.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

class CliSink : public NullDisplaySink {
public:
    explicit CliSink(std::function<void(const MessageBoxRequest &)> onMessage = {}) : m_onMessage(std::move(onMessage))
    {
    }

    void setText(int control, const std::string &utf8) override
    {
        std::lock_guard lock(m_mutex);
        m_texts[control] = utf8;
    }

    MsgResult messageBox(const MessageBoxRequest &request) override
    {
        if (m_onMessage)
            m_onMessage(request);
        return MsgResult::Ok;
    }
    // No prompt: the password guards the panel's windows; whoever runs this
    // tool can read the settings file it would be checked against anyway.
    bool askPassword(int) override { return true; }

    // The story of a link that comes back by itself (set before connecting).
    struct LinkHandlers {
        std::function<void(const LinkOutage &)> lost;
        std::function<void(const std::string &)> event;
        std::function<void(const LinkOutage &)> restored;
    };
    void setLinkHandlers(LinkHandlers handlers) { m_link = std::move(handlers); }
    void linkLost(const LinkOutage &outage) override
    {
        if (m_link.lost)
            m_link.lost(outage);
    }
    void linkEvent(const std::string &utf8) override
    {
        if (m_link.event)
            m_link.event(utf8);
    }
    void linkRestored(const LinkOutage &outage) override
    {
        if (m_link.restored)
            m_link.restored(outage);
    }

    std::map<int, std::string> texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    std::function<void(const MessageBoxRequest &)> m_onMessage;
    LinkHandlers m_link;
    mutable std::mutex m_mutex;
    std::map<int, std::string> m_texts;
};
