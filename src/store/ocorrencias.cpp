#include "core/datas.h"
#include "store/db.h"

#include <algorithm>

namespace db {

int64_t criar_ocorrencia(int64_t cliente_id, const std::string& numero, std::optional<int64_t> numero_rpi,
                         const std::string& codigo, const std::string& descricao,
                         const std::string& severidade) {
    auto& c = conn();
    c.executar(R"SQL(
        INSERT INTO ocorrencia (cliente_id, numero, numero_rpi, codigo_despacho, descricao, severidade)
        VALUES (?, ?, ?, ?, ?, ?))SQL",
               {cliente_id, numero, numero_rpi, codigo, descricao, severidade});
    return c.ultimo_id();
}

Registros listar_ocorrencias(const std::string& status, std::optional<int64_t> cliente_id,
                             const std::optional<std::string>& severidade) {
    std::string sql = R"SQL(
        SELECT o.*, c.nome AS cliente_nome
        FROM ocorrencia o JOIN cliente c ON c.id = o.cliente_id
        WHERE 1 = 1)SQL";
    core::Params params;
    if (!status.empty()) {
        sql += " AND o.status = ?";
        params.push_back(status);
    }
    if (cliente_id && *cliente_id != 0) {
        sql += " AND o.cliente_id = ?";
        params.push_back(*cliente_id);
    }
    if (severidade && !severidade->empty()) {
        sql += " AND o.severidade = ?";
        params.push_back(*severidade);
    }
    sql += R"SQL(
        ORDER BY CASE o.severidade WHEN 'critico' THEN 0 WHEN 'oportunidade' THEN 1
                                   WHEN 'atencao' THEN 2 ELSE 3 END,
                 o.criado_em DESC, o.id DESC)SQL";
    return conn().consultar(sql, params);
}

std::map<std::string, Registro> ultima_movimentacao(const std::vector<std::string>& numeros) {
    std::map<std::string, Registro> out;
    if (numeros.empty()) return out;
    // Slices of 500 keep each statement small whatever the portfolio's size. Each number costs one
    // backward seek in ix_ocor_numero: its highest edition, and within it the highest id; numbers
    // without an edition sort lowest, so a renewal notice wins only where nothing else exists.
    // Sorted, the seeks walk the index in order and touch each page once.
    constexpr size_t FATIA = 500;
    std::vector<std::string> nums(numeros);
    std::sort(nums.begin(), nums.end());
    nums.erase(std::unique(nums.begin(), nums.end()), nums.end());
    auto& c = conn();
    for (size_t i = 0; i < nums.size(); i += FATIA) {
        nlohmann::json fatia = nlohmann::json::array();
        for (size_t k = i; k < std::min(nums.size(), i + FATIA); ++k)
            fatia.push_back(nums[k]);
        auto q = c.cursor(R"SQL(
            SELECT o.numero, o.descricao, o.codigo_despacho, o.numero_rpi, o.severidade, o.criado_em, o.status
            FROM json_each(?) AS n
            JOIN ocorrencia o ON o.id = (SELECT u.id FROM ocorrencia u WHERE u.numero = n.value
                                         ORDER BY u.numero_rpi DESC, u.id DESC LIMIT 1))SQL",
                          {fatia.dump()});
        while (q.proxima()) {
            std::string n = q.texto(0);
            out.emplace_hint(out.end(), std::move(n), q.registro());
        }
    }
    return out;
}

Registro resumo_severidade() {
    Registro out = {{"critico", 0}, {"oportunidade", 0}, {"atencao", 0}, {"informativo", 0}};
    // Counted range by range inside ix_ocor_status: a plain count per known severity, and grouped
    // counts only over the gaps between them, where null, empty and unexpected severities lie.
    auto q = conn().cursor(R"SQL(
        SELECT 'critico', COUNT(*) FROM ocorrencia WHERE status = 'novo' AND severidade = 'critico'
        UNION ALL
        SELECT 'oportunidade', COUNT(*) FROM ocorrencia WHERE status = 'novo' AND severidade = 'oportunidade'
        UNION ALL
        SELECT 'atencao', COUNT(*) FROM ocorrencia WHERE status = 'novo' AND severidade = 'atencao'
        UNION ALL
        SELECT 'informativo', COUNT(*) FROM ocorrencia WHERE status = 'novo' AND severidade = 'informativo'
        UNION ALL
        SELECT NULL, COUNT(*) FROM ocorrencia WHERE status = 'novo' AND severidade IS NULL
        UNION ALL
        SELECT * FROM (SELECT severidade, COUNT(*) FROM ocorrencia
                       WHERE status = 'novo' AND severidade < 'atencao' GROUP BY severidade)
        UNION ALL
        SELECT * FROM (SELECT severidade, COUNT(*) FROM ocorrencia
                       WHERE status = 'novo' AND severidade > 'atencao' AND severidade < 'critico'
                       GROUP BY severidade)
        UNION ALL
        SELECT * FROM (SELECT severidade, COUNT(*) FROM ocorrencia
                       WHERE status = 'novo' AND severidade > 'critico' AND severidade < 'informativo'
                       GROUP BY severidade)
        UNION ALL
        SELECT * FROM (SELECT severidade, COUNT(*) FROM ocorrencia
                       WHERE status = 'novo' AND severidade > 'informativo' AND severidade < 'oportunidade'
                       GROUP BY severidade)
        UNION ALL
        SELECT * FROM (SELECT severidade, COUNT(*) FROM ocorrencia
                       WHERE status = 'novo' AND severidade > 'oportunidade' GROUP BY severidade))SQL");
    while (q.proxima()) {
        int64_t n = q.inteiro(1);
        if (n == 0) continue;
        std::string s = q.nulo(0) ? std::string() : q.texto(0);
        if (s.empty()) s = "informativo";
        out[s] = out.value(s, int64_t{0}) + n;
    }
    return out;
}

void decidir_ocorrencia(int64_t oid, const std::string& decisao) {
    conn().executar("UPDATE ocorrencia SET status = ?, decidido_em = datetime('now') WHERE id = ?",
                    {decisao, oid});
}

Registros prazos_por_mes(int64_t meses) {
    return conn().consultar(R"SQL(
        SELECT substr(data_fim, 1, 7) AS mes, COUNT(*) AS n
        FROM prazo WHERE status = 'aberto' AND data_fim >= ?
        GROUP BY mes ORDER BY mes LIMIT ?)SQL",
                            {core::hoje(), meses});
}

Registros top_clientes(int64_t limite) {
    return conn().consultar(R"SQL(
        SELECT c.id, c.nome,
               (SELECT COUNT(*) FROM carteira ca WHERE ca.cliente_id = c.id) AS marcas,
               (SELECT COUNT(*) FROM ocorrencia o WHERE o.status = 'novo' AND o.cliente_id = c.id) AS pend
        FROM cliente c
        ORDER BY marcas DESC, c.id
        LIMIT ?)SQL",
                            {limite});
}

Registro resumo_prazos() {
    std::string hoje = core::hoje();
    std::string em30 = core::somar_dias(hoje, 30);
    auto& c = conn();
    // The date counts stay inside ix_prazo_venc; only the kind needs the rows.
    auto r = c.consultar_um(R"SQL(
        SELECT COUNT(*) AS abertos,
               COALESCE(SUM(data_fim < ?), 0) AS vencidos,
               COALESCE(SUM(data_fim BETWEEN ? AND ?), 0) AS em30
        FROM prazo WHERE status = 'aberto')SQL",
                            {hoje, hoje, em30});
    (*r)["prorrogacoes"] =
        c.escalar_int("SELECT COUNT(*) FROM prazo WHERE status = 'aberto' AND tipo = 'prorrogacao'")
            .value_or(0);
    return *r;
}

} // namespace db
