#pragma once

// The records of the two background download-and-install jobs. Each record has its own lock: the
// handler that starts a job, the worker that reports on it and the handler that reads its state
// share it, so every read and write of a field happens under that lock.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace web {

// Progress of a download: bytes received so far and bytes expected (0 when not announced).
using Progresso = std::function<void(int64_t baixado, int64_t total)>;

// What a job's work answers: success, or the failure's text.
struct ResultadoJob {
    bool ok = false;
    std::string erro;
};

class EstadoJob {
  public:
    // `com_natureza` selects the layout of the package job (`natureza` is one of its fields).
    explicit EstadoJob(bool com_natureza) : com_natureza_(com_natureza) {}
    EstadoJob(const EstadoJob&) = delete;
    EstadoJob& operator=(const EstadoJob&) = delete;

    // Back to the initial values (module load).
    void reiniciar();

    // The one-job start rule as one indivisible step: when no job runs, marks the record active
    // and resets its fields (and `natureza`), answering true; answers false when one runs.
    bool iniciar(std::optional<std::string> natureza = std::nullopt);

    // Stores a progress report of the running job.
    void progresso(int64_t baixado, int64_t total);
    // A callback that stores progress reports in this record (to hand to a download).
    Progresso callback_progresso() {
        return [this](int64_t b, int64_t t) { progresso(b, t); };
    }

    // The end of the job. `ativo` is cleared last, in the same locked step as the outcome.
    void concluir_ok();
    void falhar(const std::string& msg);

    // Starts `trabalho` on a detached worker thread when no job runs (the rule of `iniciar`);
    // false when one already runs. An exception escaping `trabalho` ends the job as a failure
    // with the exception's text, so the record never stays active.
    bool disparar(std::function<ResultadoJob(const Progresso&)> trabalho,
                  std::optional<std::string> natureza = std::nullopt);

    // A copy of the record taken at one moment, fields in the record's own order.
    nlohmann::ordered_json copia() const;
    bool ativo() const;

  private:
    mutable std::mutex m_;
    bool com_natureza_;
    bool ativo_ = false;
    std::optional<std::string> natureza_;
    int64_t baixado_ = 0;
    int64_t total_ = 0;
    bool ok_ = false;
    std::optional<std::string> erro_;
};

// The whole number nearest to 100 × baixado ÷ total, a half going to the even neighbour; 0 when
// total is 0.
int pct(int64_t baixado, int64_t total);

// The first-run installation of the core data package ("/api/setup/...").
EstadoJob& download_estado();
// The installation of one data package by nature ("/api/pacote/...").
EstadoJob& pacote_estado();

} // namespace web
