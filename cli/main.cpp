// orni415ctl: the command-line companion of the ОРНИ-415-07 control panel.
#include "Commands.h"

#include <csignal>
#include <iostream>

int main(int argc, char **argv)
{
    // A closed pipe on stdout must end in an error, not in a killed logger.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    const int rc = RunCli(args, std::cout, std::cerr);
    std::cout.flush();
    return rc;
}
