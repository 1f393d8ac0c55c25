// A fake package repository for the demo: serves <pasta>/<natureza>.sqlite.zip under
// http://127.0.0.1:<port>/inpi until interrupted. With --zipar it first packs each
// <pasta>/<natureza>.sqlite into its archive.

#include "gerador_pacotes/gerador_pacotes.h"
#include "gerador_pacotes/repositorio.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

namespace {
volatile std::sig_atomic_t g_parar = 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "uso: repositorio_pacotes <pasta> [--zipar]\n";
        return 2;
    }
    std::filesystem::path pasta = argv[1];
    if (argc > 2 && std::strcmp(argv[2], "--zipar") == 0) {
        for (const char* n : {"marca", "patente", "software", "contrato"}) {
            auto db = pasta / (std::string(n) + ".sqlite");
            if (std::filesystem::exists(db))
                gerador_pacotes::zipar(db, pasta / (std::string(n) + ".sqlite.zip"), db.filename());
        }
    }
    gerador_pacotes::RepositorioFalso r(pasta);
    std::cout << "BRV_PACOTES_URL=" << r.url() << std::endl;
    std::signal(SIGINT, [](int) { g_parar = 1; });
    std::signal(SIGTERM, [](int) { g_parar = 1; });
    while (!g_parar)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}
