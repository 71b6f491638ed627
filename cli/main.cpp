// orni415ctl: the command-line companion of the ОРНИ-415-07 control panel.
#include "Commands.h"
#include "FdOutput.h"

#include <csignal>
#include <iostream>

int main(int argc, char **argv)
{
    // A closed pipe on stdout must end in an error, not in a killed logger.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    FdOutput outBuf(STDOUT_FILENO);
    std::ostream out(&outBuf);
    int rc = RunCli(args, out, std::cerr);
    if (!outBuf.finish()) {
        std::cerr << OutputFailedText(outBuf.error()) << '\n';
        if (rc == 0)
            rc = 1;
    }
    return rc;
}
