#include "store/db.h"

namespace db {

void adicionar_a_carteira(int64_t cliente_id, const std::vector<std::string>& numeros,
                          const std::string& origem) {
    auto& c = conn();
    Escrita tx(c);
    for (const auto& n : numeros)
        c.executar("INSERT OR IGNORE INTO carteira (cliente_id, numero, origem) VALUES (?, ?, ?)",
                   {cliente_id, n, origem});
    tx.commit();
}

bool adicionar_processo(int64_t cliente_id, const std::string& numero, const std::string& apelido,
                        const std::string& protocolo) {
    std::string digitos;
    for (char ch : numero)
        if (ch >= '0' && ch <= '9') digitos += ch;
    if (digitos.empty()) return false;
    auto nulo_se_vazio = [](const std::string& s) { return s.empty() ? core::Valor() : core::Valor(s); };
    return conn().executar(R"SQL(
        INSERT OR IGNORE INTO carteira (cliente_id, numero, apelido, protocolo, origem)
        VALUES (?, ?, ?, ?, 'manual'))SQL",
                           {cliente_id, digitos, nulo_se_vazio(apelido), nulo_se_vazio(protocolo)}) == 1;
}

void remover_da_carteira(int64_t cliente_id, const std::string& numero) {
    conn().executar("DELETE FROM carteira WHERE cliente_id = ? AND numero = ?", {cliente_id, numero});
}

Registros carteira_do_cliente(int64_t cliente_id) {
    return conn().consultar("SELECT * FROM carteira WHERE cliente_id = ? ORDER BY prioridade DESC, numero",
                            {cliente_id});
}

std::set<std::string> numeros_em_carteira(int64_t cliente_id) {
    std::set<std::string> out;
    auto q = conn().cursor("SELECT numero FROM carteira WHERE cliente_id = ?", {cliente_id});
    while (q.proxima())
        out.insert(q.texto(0));
    return out;
}

void MapaMonitorado::definir(std::string numero, int64_t cliente_id) {
    auto [it, novo] = pos_.try_emplace(numero, v_.size());
    if (novo)
        v_.emplace_back(std::move(numero), cliente_id);
    else
        v_[it->second].second = cliente_id;
}

MapaMonitorado::const_iterator MapaMonitorado::find(const std::string& numero) const {
    auto it = pos_.find(numero);
    return it == pos_.end() ? v_.end() : v_.begin() + static_cast<std::ptrdiff_t>(it->second);
}

MapaMonitorado mapa_monitorado() {
    // In entry order, so the most recently added entry of a shared number overwrites the others.
    MapaMonitorado out;
    auto& c = conn();
    // Room for every entry up front: growing the hash table entry by entry costs more than a count.
    out.reservar(static_cast<size_t>(c.escalar_int("SELECT COUNT(*) FROM carteira").value_or(0)));
    auto q = c.cursor("SELECT numero, cliente_id FROM carteira WHERE monitorar = 1 ORDER BY id");
    while (q.proxima())
        out.definir(q.texto(0), q.inteiro(1));
    return out;
}

std::vector<std::string> todos_numeros_monitorados() {
    std::vector<std::string> out;
    auto q = conn().cursor("SELECT DISTINCT numero FROM carteira WHERE monitorar = 1");
    while (q.proxima())
        out.push_back(q.texto(0));
    return out;
}

Registros todos_processos() {
    return conn().consultar(R"SQL(
        SELECT ca.numero, ca.apelido, ca.protocolo, ca.etapa, ca.prioridade, ca.cliente_id,
               c.nome AS cliente_nome
        FROM carteira ca JOIN cliente c ON c.id = ca.cliente_id
        WHERE ca.monitorar = 1
        ORDER BY c.nome, ca.numero)SQL");
}

void definir_etapa(int64_t cliente_id, const std::string& numero, const std::string& etapa) {
    conn().executar("UPDATE carteira SET etapa = ? WHERE cliente_id = ? AND numero = ?",
                    {etapa, cliente_id, numero});
}

} // namespace db
