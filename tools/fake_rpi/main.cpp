// fake_rpi: serves a folder of editions as the gazette site on 127.0.0.1, for the demo.
//   fake_rpi <pasta>     prints the base URL (the value for BRV_RPI_URL) and serves until killed.

#include "fake_rpi/fake_rpi.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s <pasta>\n", argv[0]);
        return 2;
    }
    try {
        fake_rpi::SiteFalso site(argv[1]);
        std::printf("%s\n", site.url().c_str());
        std::fflush(stdout);
        site.esperar();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
