// fake_rpi: serves a folder of editions as the gazette site on 127.0.0.1, for the demo.
//   fake_rpi <pasta> [<secao>:<numero>:<DD/MM/YYYY>:<arquivo.zip> ...]
// Each extra argument publishes that zip (copied under <pasta>/txt/) before serving. Prints the base
// URL (the value for BRV_RPI_URL) and serves until killed.

#include "fake_rpi/fake_rpi.h"

#include <cstdio>
#include <sstream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s <pasta> [<secao>:<numero>:<DD/MM/YYYY>:<arquivo.zip> ...]\n", argv[0]);
        return 2;
    }
    try {
        fake_rpi::SiteFalso site(argv[1]);
        for (int i = 2; i < argc; ++i) {
            std::vector<std::string> p;
            std::stringstream ss(argv[i]);
            for (std::string s; std::getline(ss, s, ':');)
                p.push_back(s);
            if (p.size() != 4) {
                std::fprintf(stderr, "edição mal indicada: %s\n", argv[i]);
                return 2;
            }
            std::filesystem::path zip = p[3];
            site.publicar(std::stoi(p[0]), std::stoll(p[1]), p[2], zip.filename().string(), zip);
        }
        std::printf("%s\n", site.url().c_str());
        std::fflush(stdout);
        site.esperar();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
