#include "testkit/testkit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

int porta_fechada() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int porta = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        porta = ntohs(a.sin_port);
    if (s >= 0) ::close(s);
    return porta;
}

} // namespace testkit
