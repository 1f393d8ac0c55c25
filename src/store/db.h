#pragma once

// The operational database: the office's own store. One connection per thread, opened on first
// use; every writing operation is one transaction committed before it returns.

#include "core/sqlite.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace db {

using core::Registro;
using core::Registros;

// Prepares the database at `caminho` (creation script, migrations, seed rules) and remembers the
// path for every connection opened later. Throws core::ErroSql when the file cannot be used.
void configurar(const std::string& caminho);
// The path remembered by `configurar`; empty before it ran.
std::string caminho();
// The calling thread's connection. Throws std::runtime_error before `configurar`.
core::Conexao& conn();

std::string meta_get(const std::string& chave, const std::string& padrao = "");
void meta_set(const std::string& chave, const std::string& valor);

struct Etapa {
    const char* codigo;
    const char* rotulo;
};
extern const std::vector<Etapa> ETAPAS;

struct RegraSemente {
    const char* codigo;
    const char* tipo_evento;
    const char* severidade;
    int gera_prazo;
    std::optional<int> dias;
    std::optional<int> prorrogacao_dias;
    const char* base_legal; // nullptr for null
    const char* texto_alerta;
};
extern const std::vector<RegraSemente> REGRAS_MARCA;

struct Migracao {
    const char* tabela;
    const char* coluna;
    const char* tipo;
};
extern const std::vector<Migracao> MIGRACOES;
void _migrar(core::Conexao& c);

// Badge counts of the menu.
struct ContagemOcorrencias {
    int64_t novos = 0;
    int64_t criticos = 0;
};
ContagemOcorrencias contar_ocorrencias();
int64_t contar_prazos_urgentes(int dias = 15);

} // namespace db
