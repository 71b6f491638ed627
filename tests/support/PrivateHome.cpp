#include "PrivateHome.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

PrivateHome::PrivateHome()
{
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "orni-test-XXXXXX").string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr)
        return;
    const std::string config = pattern + "/config", runtime = pattern + "/runtime";
    // The runtime folder must be the user's alone, or Qt refuses it.
    if (::mkdir(config.c_str(), 0700) != 0 || ::mkdir(runtime.c_str(), 0700) != 0) {
        fs::remove_all(pattern, ec);
        return;
    }
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    m_path = pattern;
}

PrivateHome::~PrivateHome()
{
    if (!m_path.empty()) {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
}
