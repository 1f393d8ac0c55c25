#pragma once

// A small INPI base written row by row, so that each test shows exactly the rows its case needs.

#include "base/inpi_base.h"
#include "core/sqlite.h"
#include "testkit/testkit.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace base_teste {

inline constexpr const char* ESQUEMA = R"(
CREATE TABLE pi_processo (id INTEGER PRIMARY KEY, numero TEXT, titulo TEXT, titulo_norm TEXT,
    data_deposito TEXT, data_concessao TEXT, data_vigencia TEXT, codigo_situacao TEXT%NAT%);
CREATE TABLE pi_parte (id INTEGER PRIMARY KEY, processo_id INTEGER, papel TEXT, nome TEXT, nome_norm TEXT,
    cnpj_cpf TEXT, uf TEXT);
CREATE TABLE pi_classe (id INTEGER PRIMARY KEY, processo_id INTEGER, sistema TEXT, codigo TEXT);
CREATE TABLE situacao (codigo TEXT, descricao TEXT);
CREATE TABLE meta (chave TEXT, valor TEXT);
CREATE INDEX ix_pt_nome ON pi_parte(nome_norm COLLATE NOCASE, cnpj_cpf, nome);
INSERT INTO situacao VALUES ('IPAS023', 'Registro de marca em vigor'), ('IPAS506', 'Em vigor, prorrogado'),
    ('IPAS009', 'Aguardando exame de mérito'), ('IPAS029', 'Pedido arquivado'), ('IPAS024', 'Pedido indeferido');
)";

class Base {
  public:
    explicit Base(bool com_natureza = true) : caminho(dir.str("inpi.sqlite")) {
        std::string s = ESQUEMA;
        s.replace(s.find("%NAT%"), 5, com_natureza ? ", natureza TEXT DEFAULT 'marca'" : "");
        rw = std::make_unique<core::Conexao>(caminho);
        rw->exec(s);
        nat_ = com_natureza;
        inpi_base::configurar(caminho);
    }

    int64_t processo(const std::string& numero, const std::optional<std::string>& titulo,
                     const std::optional<std::string>& situacao = "IPAS023",
                     const std::optional<std::string>& vigencia = std::nullopt,
                     const std::string& natureza = "marca") {
        if (nat_)
            rw->executar(
                "INSERT INTO pi_processo (numero, titulo, titulo_norm, data_deposito, data_vigencia, "
                "codigo_situacao, natureza) VALUES (?, ?, ?, '2015-01-02', ?, ?, ?)",
                {numero, titulo, inpi_base::norm(titulo), vigencia, situacao, natureza});
        else
            rw->executar(
                "INSERT INTO pi_processo (numero, titulo, titulo_norm, data_deposito, data_vigencia, "
                "codigo_situacao) VALUES (?, ?, ?, '2015-01-02', ?, ?)",
                {numero, titulo, inpi_base::norm(titulo), vigencia, situacao});
        return rw->ultimo_id();
    }
    void parte(int64_t pid, const std::string& nome, const std::optional<std::string>& doc,
               const std::string& uf = "SP") {
        rw->executar(
            "INSERT INTO pi_parte (processo_id, nome, nome_norm, cnpj_cpf, uf) VALUES (?, ?, ?, ?, ?)",
            {pid, nome, inpi_base::norm(nome), doc, uf});
    }
    void classe(int64_t pid, const std::string& codigo) {
        rw->executar("INSERT INTO pi_classe (processo_id, codigo) VALUES (?, ?)", {pid, codigo});
    }

    testkit::PastaTemp dir;
    std::string caminho;
    std::unique_ptr<core::Conexao> rw;

  private:
    bool nat_ = true;
};

// Records the statements run on the shared connection (one tracer per connection at a time).
class ContaSql {
  public:
    ContaSql() : c_(inpi_base::_c()) { sqlite3_trace_v2(c_->get(), SQLITE_TRACE_STMT, &ContaSql::cb, this); }
    ~ContaSql() { sqlite3_trace_v2(c_->get(), 0, nullptr, nullptr); }
    // How many of them contain `trecho`.
    int n(const std::string& trecho) const {
        int k = 0;
        for (const auto& s : sqls_)
            k += s.find(trecho) != std::string::npos;
        return k;
    }

  private:
    static int cb(unsigned, void* ctx, void* p, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
        if (sql) static_cast<ContaSql*>(ctx)->sqls_.emplace_back(sql);
        return 0;
    }
    std::shared_ptr<core::Conexao> c_;
    std::vector<std::string> sqls_;
};

// Points the module at a file that does not exist: any query then throws, so a call that returns
// normally proves it ran none.
inline void sem_base(const testkit::PastaTemp& d) {
    inpi_base::configurar(d.str("nenhuma.sqlite"));
}

inline std::vector<std::string> chaves(const core::Registro& r) {
    std::vector<std::string> v;
    for (auto it = r.begin(); it != r.end(); ++it)
        v.push_back(it.key());
    return v;
}

} // namespace base_teste
