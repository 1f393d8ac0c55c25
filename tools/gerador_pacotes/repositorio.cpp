#include "gerador_pacotes/repositorio.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace gerador_pacotes {

RepositorioFalso::RepositorioFalso(fs::path pasta)
    : pasta_(std::move(pasta)), srv_(std::make_unique<httplib::Server>()) {
    srv_->Get(R"(/inpi/([A-Za-z0-9_.\-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        int status;
        std::optional<int64_t> corte;
        bool sem_tamanho;
        std::string redirecao;
        {
            std::unique_lock l(m_);
            ++pedidos_;
            user_agent_ = req.get_header_value("User-Agent");
            cv_.wait(l, [&] { return !segurando_ || parando_; });
            status = status_;
            corte = corte_;
            sem_tamanho = sem_tamanho_;
            redirecao = redirecao_;
        }
        if (!redirecao.empty()) {
            res.set_redirect(redirecao, 302);
            return;
        }
        if (status != 0) {
            res.status = status;
            res.set_content("falha simulada", "text/plain");
            return;
        }
        fs::path arq = pasta_ / req.matches[1].str();
        std::error_code ec;
        if (!fs::is_regular_file(arq, ec)) {
            res.status = 404;
            res.set_content("não encontrado", "text/plain");
            return;
        }
        size_t tamanho = static_cast<size_t>(fs::file_size(arq));
        auto in = std::make_shared<std::ifstream>(arq, std::ios::binary);
        // Streams from disk in blocks, so a package of gigabytes never sits in memory.
        auto enviar = [in, corte](size_t offset, httplib::DataSink& sink) {
            if (corte && offset >= static_cast<size_t>(*corte)) return false; // drops the connection
            char buf[64 * 1024];
            size_t quer = sizeof buf;
            if (corte) quer = std::min(quer, static_cast<size_t>(*corte) - offset);
            in->read(buf, static_cast<std::streamsize>(quer));
            auto n = static_cast<size_t>(in->gcount());
            if (n == 0) {
                sink.done();
                return true;
            }
            return sink.write(buf, n);
        };
        if (sem_tamanho) {
            res.set_chunked_content_provider(
                "application/zip", [enviar](size_t off, httplib::DataSink& s) { return enviar(off, s); });
        } else {
            res.set_content_provider(
                tamanho, "application/zip",
                [enviar](size_t off, size_t, httplib::DataSink& s) { return enviar(off, s); });
        }
    });
    porta_ = srv_->bind_to_any_port("127.0.0.1");
    if (porta_ <= 0) throw std::runtime_error("repositório falso: não foi possível abrir uma porta");
    th_ = std::thread([this] { srv_->listen_after_bind(); });
    // stop() does nothing before the accept loop runs, so the destructor could wait forever.
    while (!srv_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RepositorioFalso::~RepositorioFalso() {
    {
        std::lock_guard l(m_);
        parando_ = true;
    }
    cv_.notify_all();
    srv_->stop();
    if (th_.joinable()) th_.join();
}

std::string RepositorioFalso::url() const {
    return "http://127.0.0.1:" + std::to_string(porta_) + "/inpi";
}

void RepositorioFalso::segurar() {
    std::lock_guard l(m_);
    segurando_ = true;
}

void RepositorioFalso::liberar() {
    {
        std::lock_guard l(m_);
        segurando_ = false;
    }
    cv_.notify_all();
}

} // namespace gerador_pacotes
