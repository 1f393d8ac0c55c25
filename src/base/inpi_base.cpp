#include "base/inpi_base.h"

#include <filesystem>
#include <mutex>

namespace inpi_base {

namespace {
std::mutex g_mtx;
std::optional<std::string> g_caminho;
} // namespace

void configurar(const std::string& caminho) {
    std::lock_guard lk(g_mtx);
    g_caminho = caminho;
}

std::optional<std::string> caminho() {
    std::lock_guard lk(g_mtx);
    return g_caminho;
}

bool disponivel() {
    auto c = caminho();
    std::error_code ec;
    return c && std::filesystem::exists(*c, ec);
}

} // namespace inpi_base
