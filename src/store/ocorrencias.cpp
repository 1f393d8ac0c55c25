#include "core/datas.h"
#include "store/db.h"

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
    // Slices keep each statement under SQLite's bound on parameters, whatever the portfolio's size.
    constexpr size_t FATIA = 500;
    auto& c = conn();
    for (size_t i = 0; i < numeros.size(); i += FATIA) {
        size_t fim = std::min(numeros.size(), i + FATIA);
        std::string sql = R"SQL(
            SELECT numero, descricao, codigo_despacho, numero_rpi, severidade, criado_em, status
            FROM ocorrencia WHERE numero IN ()SQL";
        core::Params params;
        for (size_t k = i; k < fim; ++k) {
            sql += k == i ? "?" : ", ?";
            params.push_back(numeros[k]);
        }
        sql += ") ORDER BY numero_rpi DESC, id DESC";
        auto q = c.cursor(sql, params);
        while (q.proxima()) {
            std::string n = q.texto(0);
            if (!out.count(n)) out.emplace(std::move(n), q.registro());
        }
    }
    return out;
}

Registro resumo_severidade() {
    Registro out = {{"critico", 0}, {"oportunidade", 0}, {"atencao", 0}, {"informativo", 0}};
    auto q = conn().cursor(R"SQL(
        SELECT COALESCE(NULLIF(severidade, ''), 'informativo') AS s, COUNT(*)
        FROM ocorrencia WHERE status = 'novo' GROUP BY s)SQL");
    while (q.proxima())
        out[q.texto(0)] = q.inteiro(1);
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
        SELECT c.id, c.nome, COALESCE(m.n, 0) AS marcas, COALESCE(p.n, 0) AS pend
        FROM cliente c
        LEFT JOIN (SELECT cliente_id, COUNT(*) AS n FROM carteira GROUP BY cliente_id) m
            ON m.cliente_id = c.id
        LEFT JOIN (SELECT cliente_id, COUNT(*) AS n FROM ocorrencia WHERE status = 'novo'
                   GROUP BY cliente_id) p
            ON p.cliente_id = c.id
        ORDER BY marcas DESC, c.id
        LIMIT ?)SQL",
                            {limite});
}

Registro resumo_prazos() {
    std::string hoje = core::hoje();
    std::string em30 = core::somar_dias(hoje, 30);
    auto r = conn().consultar_um(R"SQL(
        SELECT COUNT(*) AS abertos,
               COALESCE(SUM(data_fim < ?), 0) AS vencidos,
               COALESCE(SUM(data_fim BETWEEN ? AND ?), 0) AS em30,
               COALESCE(SUM(tipo = 'prorrogacao'), 0) AS prorrogacoes
        FROM prazo WHERE status = 'aberto')SQL",
                                 {hoje, hoje, em30});
    return *r;
}

} // namespace db
