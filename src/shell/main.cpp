#include "shell/app_launcher.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // A closed console or pipe must not kill the program in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);
    if (app_launcher::tem_sync_only(argc, argv)) return app_launcher::sync_only();
    int status = app_launcher::main_gui();
    // Background threads may still be inside the server or a synchronisation: end the process
    // without running static destructors under their feet.
    std::fflush(nullptr);
    std::_Exit(status);
}
