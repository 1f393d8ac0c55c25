#include "gerador_pacotes/gerador_pacotes.h"

#include "core/sqlite.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace gerador_pacotes {

void criar_pacote(const fs::path& arquivo, const Opcoes& o) {
    fs::remove(arquivo);
    core::Conexao c(arquivo.string());
    if (o.nucleo) {
        c.exec(R"SQL(
            CREATE TABLE pi_processo (id INTEGER PRIMARY KEY, numero TEXT, titulo TEXT, titulo_norm TEXT,
                data_deposito TEXT, data_concessao TEXT, data_vigencia TEXT, codigo_situacao TEXT,
                natureza TEXT DEFAULT 'marca');
            CREATE TABLE situacao (codigo TEXT PRIMARY KEY, descricao TEXT);
            CREATE TABLE meta (chave TEXT PRIMARY KEY, valor TEXT);
            INSERT INTO situacao VALUES ('IPAS023', 'Registro de marca em vigor');
            INSERT INTO meta VALUES ('gerado_em', '2026-12-01'), ('rpi_base', '2800'), ('fonte', 'sintético');
        )SQL");
    } else {
        c.exec(R"SQL(
            CREATE TABLE pi_processo (id INTEGER PRIMARY KEY, natureza TEXT, numero TEXT, titulo TEXT,
                titulo_norm TEXT, data_deposito TEXT);
        )SQL");
    }
    c.exec(R"SQL(
        CREATE TABLE pi_parte (id INTEGER PRIMARY KEY, processo_id INTEGER, papel TEXT, nome TEXT,
            nome_norm TEXT, cnpj_cpf TEXT, uf TEXT);
        CREATE INDEX ix_pt_nome ON pi_parte(nome_norm COLLATE NOCASE);
        CREATE INDEX ix_pt_proc ON pi_parte(processo_id);
    )SQL");
    c.exec(o.sem_sistema
               ? "CREATE TABLE pi_classe (id INTEGER PRIMARY KEY, processo_id INTEGER, codigo TEXT)"
               : "CREATE TABLE pi_classe (id INTEGER PRIMARY KEY, processo_id INTEGER, sistema TEXT, "
                 "codigo TEXT)");
    c.exec("CREATE INDEX ix_pc_proc ON pi_classe(processo_id)");

    core::Transacao t(c);
    int64_t parte = o.primeiro_id, classe = o.primeiro_id;
    for (int i = 0; i < o.processos; ++i) {
        int64_t id = o.primeiro_id + i;
        std::string num = o.marca + std::to_string(100000000 + i);
        std::string titulo = o.marca + " TITULO " + std::to_string(i);
        if (o.nucleo) {
            c.executar(R"SQL(INSERT INTO pi_processo (id, numero, titulo, titulo_norm, data_deposito,
                               data_concessao, data_vigencia, codigo_situacao, natureza)
                             VALUES (?, ?, ?, ?, '2020-01-01', '2021-01-01', '2031-01-01', 'IPAS023', ?))SQL",
                       {id, num, titulo, titulo, o.natureza});
        } else {
            c.executar(
                R"SQL(INSERT INTO pi_processo (id, natureza, numero, titulo, titulo_norm, data_deposito)
                             VALUES (?, ?, ?, ?, ?, '2020-01-01'))SQL",
                {id, o.natureza, num, titulo, titulo});
        }
        for (int k = 0; k < 2; ++k) {
            std::string nome = o.marca + " TITULAR " + std::to_string(i) + "-" + std::to_string(k);
            c.executar("INSERT INTO pi_parte VALUES (?, ?, 'titular', ?, ?, '11222333000181', 'SP')",
                       {parte++, id, nome, nome});
            if (o.sem_sistema)
                c.executar("INSERT INTO pi_classe VALUES (?, ?, ?)", {classe++, id, std::to_string(k + 1)});
            else
                c.executar("INSERT INTO pi_classe VALUES (?, ?, 'NCL', ?)",
                           {classe++, id, std::to_string(k + 1)});
        }
    }
    t.commit();
}

namespace {
struct DescartarZip {
    void operator()(zip_t* z) const { zip_discard(z); }
};
} // namespace

void zipar(const fs::path& arquivo, const fs::path& zip, const std::string& membro, bool com_leia_me) {
    fs::remove(zip);
    int err = 0;
    std::unique_ptr<zip_t, DescartarZip> z(zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
    if (!z) throw std::runtime_error("zipar: não foi possível criar " + zip.string());
    static const char leia[] = "pacote de dados\n";
    if (com_leia_me) {
        zip_source_t* s = zip_source_buffer(z.get(), leia, sizeof leia - 1, 0);
        if (!s || zip_file_add(z.get(), "LEIA-ME.txt", s, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(s);
            throw std::runtime_error(std::string("zipar: ") + zip_strerror(z.get()));
        }
    }
    // The source reads the file while the archive is written, so a large base is never in memory.
    zip_source_t* s = zip_source_file(z.get(), arquivo.c_str(), 0, -1);
    if (!s) throw std::runtime_error(std::string("zipar: ") + zip_strerror(z.get()));
    if (zip_file_add(z.get(), membro.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(s);
        throw std::runtime_error(std::string("zipar: ") + zip_strerror(z.get()));
    }
    if (zip_close(z.get()) < 0) throw std::runtime_error(std::string("zipar: ") + zip_strerror(z.get()));
    z.release();
}

} // namespace gerador_pacotes
