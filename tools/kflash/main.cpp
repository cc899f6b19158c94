// kflash: the loader's unattended command line as a native program for one
// or several instruments. `kflash --help` tells how to use it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "args.h"
#include "fleet.h"
#include "run.h"

int main(int argc, char** argv)
{
    // Before any thread exists: SIGINT and SIGTERM are only ever taken by
    // sigtimedwait (console.h, fleet.h), never by a handler, so no system call
    // is cut short and no frame is left half written. A reader of the output
    // that goes away must not end a flash halfway.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const FlashArguments a = FLASH_SplitArguments(argc, argv);
    if (a.help) {
        std::fputs(FLASH_HelpText().c_str(), stdout);
        return 0;
    }
    if (a.devices.size() > 1 && !a.child) return FLEET_Run(a);
    return FLASH_Run(a);
}
