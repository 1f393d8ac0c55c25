#pragma once

// A fake package repository on 127.0.0.1 (a free port): serves the files of a folder under
// "/inpi/<name>", streamed from disk with a Content-Length, and can fail the ways a real one does.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace gerador_pacotes {

class RepositorioFalso {
  public:
    explicit RepositorioFalso(std::filesystem::path pasta);
    ~RepositorioFalso();
    RepositorioFalso(const RepositorioFalso&) = delete;
    RepositorioFalso& operator=(const RepositorioFalso&) = delete;

    int porta() const { return porta_; }
    // "http://127.0.0.1:<porta>/inpi", the value for BRV_PACOTES_URL.
    std::string url() const;
    const std::filesystem::path& pasta() const { return pasta_; }

    // Switches; each stays until changed.
    void falhar(int status) {
        std::lock_guard l(m_);
        status_ = status;
    } // 0: serve normally
    // Closes the connection after this many body bytes, having announced the whole length.
    void cortar_apos(std::optional<int64_t> bytes) {
        std::lock_guard l(m_);
        corte_ = bytes;
    }
    // Sends no Content-Length (chunked), as some proxies do.
    void sem_tamanho(bool v) {
        std::lock_guard l(m_);
        sem_tamanho_ = v;
    }
    // Answers every package request with a redirect to this address (empty: off).
    void redirecionar(const std::string& destino) {
        std::lock_guard l(m_);
        redirecao_ = destino;
    }
    // Holds every answer until `liberar` (lets a test see a job while it runs).
    void segurar();
    void liberar();

    int pedidos() const {
        std::lock_guard l(m_);
        return pedidos_;
    }
    std::string ultimo_user_agent() const {
        std::lock_guard l(m_);
        return user_agent_;
    }

  private:
    std::filesystem::path pasta_;
    std::unique_ptr<httplib::Server> srv_;
    std::thread th_;
    int porta_ = 0;
    mutable std::mutex m_;
    int status_ = 0;
    std::optional<int64_t> corte_;
    bool sem_tamanho_ = false;
    std::string redirecao_;
    bool segurando_ = false;
    bool parando_ = false;
    std::condition_variable cv_;
    int pedidos_ = 0;
    std::string user_agent_;
};

} // namespace gerador_pacotes
