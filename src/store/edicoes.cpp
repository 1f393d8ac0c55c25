#include "store/db.h"

namespace db {

bool edicao_processada(int64_t numero, int64_t secao) {
    return conn()
        .escalar_int("SELECT 1 FROM rpi_edicao WHERE numero = ? AND secao = ? AND processado_em IS NOT NULL",
                     {numero, secao})
        .has_value();
}

void marcar_edicao(int64_t numero, int64_t secao, const std::string& data_pub, int64_t n_ocor) {
    conn().executar(R"SQL(
        INSERT INTO rpi_edicao (numero, secao, data_publicacao, processado_em, ocorrencias)
        VALUES (?, ?, ?, datetime('now'), ?)
        ON CONFLICT (numero, secao) DO UPDATE SET processado_em = excluded.processado_em,
                                                 ocorrencias = excluded.ocorrencias)SQL",
                    {numero, secao, data_pub, n_ocor});
}

std::optional<int64_t> ultima_edicao_processada(int64_t secao) {
    auto n = conn().escalar_int(
        "SELECT MAX(numero) FROM rpi_edicao WHERE secao = ? AND processado_em IS NOT NULL", {secao});
    if (!n || *n == 0) return std::nullopt;
    return n;
}

} // namespace db
