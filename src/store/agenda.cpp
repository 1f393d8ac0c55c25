#include "store/db.h"

#include <algorithm>
#include <tuple>

namespace db {

int64_t criar_compromisso(const std::string& data, const std::string& titulo, const std::string& hora_inicio,
                          const std::string& hora_fim, const std::string& tipo,
                          std::optional<int64_t> cliente_id, const std::string& local, const std::string& obs,
                          const std::string& responsavel) {
    auto nulo_se_vazio = [](const std::string& s) { return s.empty() ? core::Valor() : core::Valor(s); };
    core::Valor cli = cliente_id && *cliente_id != 0 ? core::Valor(*cliente_id) : core::Valor();
    auto& c = conn();
    c.executar(R"SQL(
        INSERT INTO compromisso (data, hora_inicio, hora_fim, titulo, tipo, cliente_id, local, obs, responsavel)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))SQL",
               {data, nulo_se_vazio(hora_inicio), nulo_se_vazio(hora_fim), titulo, tipo, cli, local, obs,
                responsavel});
    return c.ultimo_id();
}

void excluir_compromisso(int64_t cid) {
    conn().executar("DELETE FROM compromisso WHERE id = ?", {cid});
}

Registros agenda(const std::string& desde, const std::string& ate) {
    auto& c = conn();
    Registros itens = c.consultar(R"SQL(
        SELECT p.id, p.data_fim AS data, p.tipo, p.numero, p.base_legal, c.nome AS cliente_nome, p.cliente_id,
               p.status, 'prazo' AS evento, '' AS hora
        FROM prazo p JOIN cliente c ON c.id = p.cliente_id
        WHERE p.status = 'aberto' AND p.data_fim BETWEEN ? AND ?
        ORDER BY p.data_fim, p.id)SQL",
                                  {desde, ate});
    for (auto& r : c.consultar(R"SQL(
        SELECT r.id, r.data, r.titulo, c.nome AS cliente_nome, r.cliente_id, 'reuniao' AS evento, '' AS hora
        FROM reuniao r JOIN cliente c ON c.id = r.cliente_id
        WHERE r.data BETWEEN ? AND ?
        ORDER BY r.data, r.id)SQL",
                               {desde, ate}))
        itens.push_back(std::move(r));
    for (auto& r : c.consultar(R"SQL(
        SELECT m.id, m.data, m.titulo, m.tipo, m.hora_inicio, m.hora_fim, m.local, m.obs, m.cliente_id,
               c.nome AS cliente_nome, 'compromisso' AS evento, COALESCE(m.hora_inicio, '') AS hora
        FROM compromisso m LEFT JOIN cliente c ON c.id = m.cliente_id
        WHERE m.data BETWEEN ? AND ?
        ORDER BY m.data, m.id)SQL",
                               {desde, ate}))
        itens.push_back(std::move(r));
    // Timed appointments lead their day; untimed items follow, kinds in the order read above.
    struct Chave {
        std::string data, hora;
        size_t i;
    };
    std::vector<Chave> chaves;
    chaves.reserve(itens.size());
    for (size_t i = 0; i < itens.size(); ++i) {
        const auto& h = itens[i]["hora"];
        std::string hora = h.is_string() ? h.get<std::string>() : std::string();
        chaves.push_back({itens[i]["data"].get<std::string>(), hora.empty() ? "99:99" : hora, i});
    }
    std::stable_sort(chaves.begin(), chaves.end(), [](const Chave& a, const Chave& b) {
        return std::tie(a.data, a.hora) < std::tie(b.data, b.hora);
    });
    Registros ordenados;
    ordenados.reserve(itens.size());
    for (const auto& k : chaves)
        ordenados.push_back(std::move(itens[k.i]));
    return ordenados;
}

Registros compromissos_do_dia(const std::string& data) {
    // Appointments without a start time sort first: NULL is lower than any time.
    return conn().consultar(R"SQL(
        SELECT m.*, c.nome AS cliente_nome
        FROM compromisso m LEFT JOIN cliente c ON c.id = m.cliente_id
        WHERE m.data = ?
        ORDER BY m.hora_inicio, m.id)SQL",
                            {data});
}

} // namespace db
