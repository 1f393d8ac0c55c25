#include "store/db.h"

namespace db {

std::map<std::string, Registro> regras() {
    std::map<std::string, Registro> out;
    for (auto& r : conn().consultar("SELECT * FROM regra_despacho")) {
        std::string codigo = r["codigo"].get<std::string>();
        out.emplace(std::move(codigo), std::move(r));
    }
    return out;
}

Registros listar_regras() {
    return conn().consultar("SELECT * FROM regra_despacho ORDER BY severidade, codigo");
}

void atualizar_regra(const std::string& codigo, const std::string& severidade, int64_t gera_prazo,
                     std::optional<int64_t> dias, const std::string& texto_alerta,
                     std::optional<int64_t> ativo, std::optional<int64_t> conferido) {
    auto& c = conn();
    if (conferido) {
        // The review toggle: nothing but the mark changes.
        c.executar("UPDATE regra_despacho SET conferido = ? WHERE codigo = ?", {*conferido, codigo});
        return;
    }
    // A length of 0 means no deadline length at all.
    core::Valor v_dias = (dias && *dias != 0) ? core::Valor(*dias) : core::Valor();
    c.executar(R"SQL(
        UPDATE regra_despacho SET severidade = ?, gera_prazo = ?, dias = ?, texto_alerta = ?, ativo = ?
        WHERE codigo = ?)SQL",
               {severidade, gera_prazo, v_dias, texto_alerta, ativo, codigo});
}

std::pair<int64_t, int64_t> regras_conferidas() {
    auto q = conn().cursor("SELECT COALESCE(SUM(conferido = 1), 0), COUNT(*) FROM regra_despacho");
    q.proxima();
    return {q.inteiro(0), q.inteiro(1)};
}

Registros desconhecidos_pendentes() {
    return conn().consultar("SELECT * FROM despacho_desconhecido ORDER BY ocorrencias DESC, codigo");
}

void registrar_desconhecido(const std::string& codigo, const std::string& descricao,
                            std::optional<int64_t> rpi) {
    // Description and edition stay those of the first sighting; later ones only count.
    conn().executar(R"SQL(
        INSERT INTO despacho_desconhecido (codigo, descricao, visto_rpi, ocorrencias) VALUES (?, ?, ?, 1)
        ON CONFLICT (codigo) DO UPDATE SET ocorrencias = ocorrencias + 1)SQL",
                    {codigo, descricao, rpi});
}

} // namespace db
