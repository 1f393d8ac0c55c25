#include "testkit/testkit.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testkit {

PastaTemp::PastaTemp() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        auto p = base / ("brv-test-" + std::to_string(rd()) + std::to_string(rd()));
        if (std::filesystem::create_directory(p)) {
            p_ = p;
            return;
        }
    }
    throw std::runtime_error("não foi possível criar pasta temporária");
}

PastaTemp::~PastaTemp() {
    std::error_code ec;
    std::filesystem::remove_all(p_, ec);
}

void escrever(const std::filesystem::path& caminho, const std::string& conteudo) {
    if (caminho.has_parent_path()) std::filesystem::create_directories(caminho.parent_path());
    std::ofstream f(caminho, std::ios::binary);
    f << conteudo;
}

std::string ler(const std::filesystem::path& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace testkit
