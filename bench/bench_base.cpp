// INPI base queries on a 7,000,000-process synthetic base, each beside the plain statement that a
// straightforward implementation would run. The base is generated once and kept under
// bench/.cache/ with the substring index the installation builds.
//
// Goals (median): radar_colisao < 50 ms (common, rare and absent radical); titulares_por_nome
// < 50 ms for 3 letters and < 5 ms for 7; marcas_do_cnpj of a 10,000-mark holder < 30 ms;
// fichas_resumo and agregar_carteira of 10,000 numbers < 100 ms each.

#include "base/inpi_base.h"
#include "core/sqlite.h"
#include "gerador_base/gerador_base.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

gerador_base::Opcoes opcoes() {
    gerador_base::Opcoes op;
    op.processos = 7000000;
    op.semente = 1;
    return op;
}

double segundos_desde(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Generates the base when missing, then the substring index and the plain holder index that the
// side-by-side figures need. Each step is timed once and kept for the next run.
std::string preparar_base() {
    fs::path pasta = fs::path(__FILE__).parent_path() / ".cache";
    fs::create_directories(pasta);
    // The suffix names the generator's layout: a change of its indexes needs a fresh base.
    fs::path p = pasta / "inpi_7m_s1_v4.sqlite";
    if (!fs::exists(p)) {
        auto t0 = std::chrono::steady_clock::now();
        std::string tmp = (pasta / "inpi_7m_s1_v4.gerando.sqlite").string();
        gerador_base::gerar_base(tmp, opcoes());
        fs::rename(tmp, p);
        std::fprintf(stderr, "base gerada em %.1f s\n", segundos_desde(t0));
    }
    core::Conexao rw(p.string());
    auto tem = [&](const char* nome) {
        return rw.escalar_int("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {nome}).value_or(0) > 0;
    };
    if (!tem(inpi_base::TABELA_SUBSTRING)) {
        auto antes = fs::file_size(p);
        auto t0 = std::chrono::steady_clock::now();
        inpi_base::indexar_substring(rw);
        std::fprintf(stderr, "índice de substring: %.1f s, %.1f MB (base de %.1f MB)\n", segundos_desde(t0),
                     static_cast<double>(fs::file_size(p) - antes) / 1e6, static_cast<double>(antes) / 1e6);
    }
    // The holder index a base builder would write first: nome_norm alone, so every row found is
    // read from the table.
    if (!tem("ix_pt_nome_simples"))
        rw.exec("CREATE INDEX ix_pt_nome_simples ON pi_parte(nome_norm COLLATE NOCASE)");
    return p.string();
}

const std::string& base() {
    static const std::string p = [] {
        auto s = preparar_base();
        inpi_base::configurar(s);
        return s;
    }();
    return p;
}

const char* RADICAIS[] = {"Solar", "Xezob", "Qwxyz"}; // over 100,000 titles, 14, none

void BM_radar(benchmark::State& st) {
    base();
    const char* termo = RADICAIS[st.range(0)];
    size_t n = 0;
    for (auto _ : st)
        n = inpi_base::radar_colisao(termo).size();
    st.SetLabel(std::string(termo) + ", " + std::to_string(n) + " linhas");
}

// The plain radar: the LIKE scan capped at 4000 rows, each candidate scored.
void BM_radar_plano(benchmark::State& st) {
    base();
    const char* termo = RADICAIS[st.range(0)];
    std::string radical = inpi_base::norm(termo).substr(0, 5);
    auto c = inpi_base::_c();
    size_t n = 0;
    for (auto _ : st) {
        n = 0;
        auto q = c->cursor(R"(SELECT DISTINCT p.natureza, p.numero, p.titulo, p.codigo_situacao,
            s.descricao AS situacao, p.data_vigencia,
            (SELECT pt.nome FROM pi_parte pt WHERE pt.processo_id = p.id LIMIT 1) AS titular
            FROM pi_processo p LEFT JOIN situacao s ON s.codigo = p.codigo_situacao
            WHERE p.titulo_norm LIKE ? LIMIT 4000)",
                           {"%" + radical + "%"});
        while (q.proxima())
            if (inpi_base::similaridade(termo, q.texto(2)) >= 0.4) ++n;
    }
    st.SetLabel(std::string(termo) + ", " + std::to_string(n) + " linhas");
}

const char* PREFIXOS[] = {"Sol", "Solar C"};

void BM_titulares(benchmark::State& st) {
    base();
    const char* t = PREFIXOS[st.range(0)];
    size_t n = 0;
    for (auto _ : st)
        n = inpi_base::titulares_por_nome(t).size();
    st.SetLabel(std::string(t) + ", " + std::to_string(n) + " linhas");
}

void BM_titulares_plano(benchmark::State& st) {
    base();
    const char* t = PREFIXOS[st.range(0)];
    auto c = inpi_base::_c();
    size_t n = 0;
    for (auto _ : st)
        n = c->consultar(
                 R"(SELECT cnpj_cpf, nome, COUNT(*) AS marcas FROM pi_parte INDEXED BY ix_pt_nome_simples
            WHERE nome_norm LIKE ? AND cnpj_cpf IS NOT NULL GROUP BY cnpj_cpf, nome ORDER BY marcas DESC LIMIT 30)",
                 {inpi_base::norm(t) + "%"})
                .size();
    st.SetLabel(std::string(t) + ", " + std::to_string(n) + " linhas");
}

void BM_marcas_do_cnpj(benchmark::State& st) {
    base();
    std::string doc = gerador_base::cnpj_titular(opcoes(), 1);
    size_t n = 0;
    for (auto _ : st)
        n = inpi_base::marcas_do_cnpj(doc).size();
    st.SetLabel(std::to_string(n) + " linhas");
}

// The plain statement alone, stepped without building records, /0 without and /1 with its ORDER BY:
// marcas_do_cnpj runs it without the join to situacao and orders the finished records itself.
void BM_marcas_do_cnpj_sql(benchmark::State& st) {
    base();
    std::string doc = gerador_base::cnpj_titular(opcoes(), 1);
    auto c = inpi_base::_c();
    for (auto _ : st) {
        auto q = c->cursor(R"(SELECT p.natureza, p.numero, p.titulo, p.data_deposito, p.data_concessao,
            p.data_vigencia, p.codigo_situacao, s.descricao AS situacao, pt.nome AS titular, pt.uf
            FROM pi_parte pt JOIN pi_processo p ON p.id = pt.processo_id
            LEFT JOIN situacao s ON s.codigo = p.codigo_situacao
            WHERE pt.cnpj_cpf = ?)" +
                               std::string(st.range(0) ? " ORDER BY p.natureza, p.numero" : ""),
                           {doc});
        int64_t n = 0;
        while (q.proxima())
            n += sqlite3_column_bytes(q.stmt(), 2);
        benchmark::DoNotOptimize(n);
    }
}

// Without an index on the document: what the base gives a straightforward build that only adds
// the one index the holder search names.
void BM_marcas_do_cnpj_plano(benchmark::State& st) {
    base();
    std::string doc = gerador_base::cnpj_titular(opcoes(), 1);
    auto c = inpi_base::_c();
    size_t n = 0;
    for (auto _ : st)
        n = c->consultar(R"(SELECT p.natureza, p.numero, p.titulo, p.data_deposito, p.data_concessao,
            p.data_vigencia, p.codigo_situacao, s.descricao AS situacao, pt.nome AS titular, pt.uf
            FROM pi_parte pt NOT INDEXED JOIN pi_processo p ON p.id = pt.processo_id
            LEFT JOIN situacao s ON s.codigo = p.codigo_situacao
            WHERE pt.cnpj_cpf = ? ORDER BY p.natureza, p.numero)",
                         {doc})
                .size();
    st.SetLabel(std::to_string(n) + " linhas");
}

std::vector<std::string> carteira() {
    auto op = opcoes();
    std::vector<std::string> v;
    uint64_t x = 12345;
    for (int i = 0; i < 10000; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        v.push_back(gerador_base::numero_de(op, static_cast<int64_t>((x >> 20) % op.processos)));
    }
    return v;
}

void BM_fichas_resumo(benchmark::State& st) {
    base();
    auto nums = carteira();
    size_t n = 0;
    for (auto _ : st)
        n = inpi_base::fichas_resumo(nums).size();
    st.SetLabel(std::to_string(n) + " fichas");
}

// The chunked statements alone, stepped without building records: /0 in the order the numbers
// were given, /1 on the sorted numbers with the rows in index order, as fichas_resumo runs them.
void BM_fichas_resumo_sql(benchmark::State& st) {
    base();
    auto nums = carteira();
    bool ordenado = st.range(0) != 0;
    if (ordenado) {
        std::sort(nums.begin(), nums.end());
        nums.erase(std::unique(nums.begin(), nums.end()), nums.end());
    }
    auto c = inpi_base::_c();
    auto marcadores = [](size_t n) {
        std::string ph(n * 2 - 1, ',');
        for (size_t k = 0; k < n; ++k)
            ph[k * 2] = '?';
        return ph;
    };
    for (auto _ : st) {
        std::vector<int64_t> ids;
        for (size_t i = 0; i < nums.size(); i += 800) {
            core::Params p(nums.begin() + static_cast<long>(i),
                           nums.begin() + static_cast<long>(std::min(nums.size(), i + 800)));
            auto q = c->cursor(
                "SELECT p.natureza, p.id, p.numero, p.titulo, p.data_vigencia, p.codigo_situacao, "
                "s.descricao FROM pi_processo p LEFT JOIN situacao s ON s.codigo = p.codigo_situacao "
                "WHERE p.numero IN (" +
                    marcadores(p.size()) + ")" + (ordenado ? " ORDER BY p.numero" : ""),
                p);
            while (q.proxima())
                ids.push_back(q.inteiro(1));
        }
        int64_t n = 0;
        for (size_t i = 0; i < ids.size(); i += 800) {
            core::Params p(ids.begin() + static_cast<long>(i),
                           ids.begin() + static_cast<long>(std::min(ids.size(), i + 800)));
            auto q = c->cursor("SELECT processo_id, codigo FROM pi_classe WHERE processo_id IN (" +
                                   marcadores(p.size()) + ") ORDER BY " +
                                   (ordenado ? "processo_id, codigo" : "codigo"),
                               p);
            while (q.proxima())
                n += q.inteiro(0);
        }
        benchmark::DoNotOptimize(n);
    }
}

// One statement per number and one per process for its classes.
void BM_fichas_resumo_plano(benchmark::State& st) {
    base();
    auto nums = carteira();
    auto c = inpi_base::_c();
    size_t n = 0;
    for (auto _ : st) {
        n = 0;
        for (const auto& num : nums) {
            auto r = c->consultar_um(R"(SELECT p.natureza, p.id, p.numero, p.titulo, p.data_vigencia,
                s.descricao AS situacao FROM pi_processo p LEFT JOIN situacao s ON s.codigo = p.codigo_situacao
                WHERE p.numero = ?)",
                                     {num});
            if (!r) continue;
            (*r)["classes"] =
                c->consultar("SELECT DISTINCT codigo FROM pi_classe WHERE processo_id = ? ORDER BY codigo",
                             {(*r)["id"].get<int64_t>()});
            ++n;
        }
    }
    st.SetLabel(std::to_string(n) + " fichas");
}

void BM_agregar_carteira(benchmark::State& st) {
    base();
    auto nums = carteira();
    for (auto _ : st)
        benchmark::DoNotOptimize(inpi_base::agregar_carteira(nums));
}

void BM_agregar_carteira_plano(benchmark::State& st) {
    base();
    auto nums = carteira();
    auto c = inpi_base::_c();
    for (auto _ : st) {
        int64_t k = 0;
        for (const auto& num : nums) {
            auto r = c->consultar_um(R"(SELECT p.id, s.descricao, p.data_vigencia FROM pi_processo p
                LEFT JOIN situacao s ON s.codigo = p.codigo_situacao WHERE p.numero = ?)",
                                     {num});
            if (!r) continue;
            k += c->consultar("SELECT codigo, COUNT(*) FROM pi_classe WHERE processo_id = ? GROUP BY codigo",
                              {(*r)["id"].get<int64_t>()})
                     .size();
        }
        benchmark::DoNotOptimize(k);
    }
}

} // namespace

#define MEDIANA Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
BENCHMARK(BM_radar)->DenseRange(0, 2)->MEDIANA;
BENCHMARK(BM_radar_plano)->DenseRange(0, 2)->Iterations(2)->MEDIANA;
BENCHMARK(BM_titulares)->DenseRange(0, 1)->MEDIANA;
BENCHMARK(BM_titulares_plano)->DenseRange(0, 1)->Iterations(3)->MEDIANA;
BENCHMARK(BM_marcas_do_cnpj)->MEDIANA;
BENCHMARK(BM_marcas_do_cnpj_sql)->DenseRange(0, 1)->MEDIANA;
BENCHMARK(BM_marcas_do_cnpj_plano)->Iterations(2)->MEDIANA;
BENCHMARK(BM_fichas_resumo)->MEDIANA;
BENCHMARK(BM_fichas_resumo_sql)->DenseRange(0, 1)->MEDIANA;
BENCHMARK(BM_fichas_resumo_plano)->Iterations(3)->MEDIANA;
BENCHMARK(BM_agregar_carteira)->MEDIANA;
BENCHMARK(BM_agregar_carteira_plano)->Iterations(3)->MEDIANA;

BENCHMARK_MAIN();
