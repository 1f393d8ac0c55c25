#pragma once

// What tests share: a temporary folder removed at the end, and a free loopback port.

#include <filesystem>
#include <string>

namespace testkit {

// A fresh folder under the system's temporary folder, removed with everything in it.
class PastaTemp {
  public:
    PastaTemp();
    ~PastaTemp();
    PastaTemp(const PastaTemp&) = delete;
    PastaTemp& operator=(const PastaTemp&) = delete;
    const std::filesystem::path& path() const { return p_; }
    std::string str(const std::string& nome = "") const {
        return nome.empty() ? p_.string() : (p_ / nome).string();
    }

  private:
    std::filesystem::path p_;
};

// Writes `conteudo` to `caminho`, creating parent folders.
void escrever(const std::filesystem::path& caminho, const std::string& conteudo);
std::string ler(const std::filesystem::path& caminho);

// A loopback port bound once by the kernel's choice and closed again, so that nothing listens there:
// a connection to it is refused at once.
int porta_fechada();

} // namespace testkit
