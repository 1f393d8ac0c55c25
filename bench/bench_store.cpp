// Store queries on an office-sized operational database: 2,000 clients, 50,000 portfolio entries,
// 200,000 occurrences, 50,000 deadlines. The database is generated once and cached under
// bench/.cache/. Run with --plano to print the query plan of every statement each operation runs.

#include "core/datas.h"
#include "core/sqlite.h"
#include "store/db.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int CLIENTES = 2000;
constexpr int CARTEIRA = 50000;
constexpr int OCORRENCIAS = 200000;
constexpr int PRAZOS = 50000;
constexpr int REUNIOES = 5000;
constexpr int COMPROMISSOS = 10000;
constexpr const char* HOJE = "2025-06-15";

fs::path arquivo() {
    return fs::path(__FILE__).parent_path() / ".cache" / "store_v2.sqlite";
}

std::string numero_de(int i) {
    return std::to_string(900000000 + i);
}

// A day within roughly two years around HOJE.
std::string dia(std::mt19937& rng) {
    std::uniform_int_distribution<int> d(-400, 400);
    return core::somar_dias(HOJE, d(rng));
}

void gerar(const fs::path& destino) {
    fs::create_directories(destino.parent_path());
    fs::path tmp = destino;
    tmp += ".tmp";
    fs::remove(tmp);
    db::configurar(tmp.string());
    std::mt19937 rng(42);
    auto& c = db::conn();
    core::Transacao tx(c);
    for (int i = 1; i <= CLIENTES; ++i)
        c.executar("INSERT INTO cliente (nome, cnpj_cpf, responsavel) VALUES (?, ?, ?)",
                   {"Cliente " + std::to_string(rng() % 100000), std::to_string(10000000000000 + i), "Ana"});
    // Most numbers belong to one client; every 50th entry repeats a number of another client.
    std::vector<std::pair<int, std::string>> entradas;
    for (int i = 0; i < CARTEIRA; ++i) {
        int cli = 1 + i % CLIENTES;
        std::string n = (i % 50 == 49) ? numero_de(i - 7) : numero_de(i);
        c.executar("INSERT OR IGNORE INTO carteira (cliente_id, numero, prioridade) VALUES (?, ?, ?)",
                   {cli, n, static_cast<int>(rng() % 3)});
        entradas.emplace_back(cli, n);
    }
    // The engine always writes a severity; an empty one comes only from a rule saved without one.
    const char* sev[] = {"critico", "oportunidade", "atencao", "atencao", "informativo", "informativo"};
    const char* st[] = {"novo", "novo", "confirmado", "descartado", "arquivado"};
    for (int i = 0; i < OCORRENCIAS; ++i) {
        const auto& [cli, n] = entradas[rng() % entradas.size()];
        std::optional<int> rpi;
        if (rng() % 20) rpi = 2600 + static_cast<int>(rng() % 230);
        c.executar(
            R"SQL(INSERT INTO ocorrencia (cliente_id, numero, numero_rpi, codigo_despacho, descricao,
                         severidade, status) VALUES (?, ?, ?, ?, ?, ?, ?))SQL",
            {cli, n, rpi, "IPAS029", "Pedido deferido", rng() % 100 ? sev[rng() % 6] : "", st[rng() % 5]});
    }
    const char* tipos[] = {"deferimento", "oposicao", "recurso", "prazo", "concessao", "prorrogacao"};
    for (int i = 0; i < PRAZOS; ++i) {
        const auto& [cli, n] = entradas[rng() % entradas.size()];
        std::string fim = dia(rng);
        bool aberto = rng() % 10 < 4;
        c.executar(
            R"SQL(INSERT OR IGNORE INTO prazo (cliente_id, numero, tipo, data_base, data_fim, status)
                         VALUES (?, ?, ?, ?, ?, ?))SQL",
            {cli, n, tipos[rng() % 6], core::somar_dias(fim, -60), fim, aberto ? "aberto" : "cumprido"});
    }
    for (int i = 0; i < REUNIOES; ++i)
        c.executar("INSERT INTO reuniao (cliente_id, data, titulo) VALUES (?, ?, 'Reunião')",
                   {1 + static_cast<int>(rng() % CLIENTES), dia(rng)});
    for (int i = 0; i < COMPROMISSOS; ++i) {
        std::optional<std::string> hora;
        if (rng() % 3) hora = std::to_string(10 + rng() % 9) + ":00";
        std::optional<int> cli;
        if (rng() % 2) cli = 1 + static_cast<int>(rng() % CLIENTES);
        c.executar(
            "INSERT INTO compromisso (data, hora_inicio, titulo, cliente_id) VALUES (?, ?, 'Audiência', ?)",
            {dia(rng), hora, cli});
    }
    tx.commit();
    fs::rename(tmp, destino);
}

void abrir() {
    static bool pronto = false;
    if (pronto) return;
    if (!fs::exists(arquivo())) gerar(arquivo());
    db::configurar(arquivo().string());
    core::fixar_hoje(HOJE);
    if (const char* p = getenv("BRV_PRAGMA")) db::conn().exec(p);
    pronto = true;
}

std::vector<std::string> dez_mil_numeros() {
    std::vector<std::string> v;
    for (int i = 0; i < 10000; ++i)
        v.push_back(numero_de(i * 5));
    return v;
}

void BM_listar_clientes(benchmark::State& s) {
    abrir();
    for (auto _ : s)
        benchmark::DoNotOptimize(db::listar_clientes());
}
void BM_ultima_movimentacao_10000(benchmark::State& s) {
    abrir();
    auto nums = dez_mil_numeros();
    for (auto _ : s)
        benchmark::DoNotOptimize(db::ultima_movimentacao(nums));
}
void BM_agenda_um_mes(benchmark::State& s) {
    abrir();
    for (auto _ : s)
        benchmark::DoNotOptimize(db::agenda("2025-07-01", "2025-07-31"));
}
void BM_resumo_prazos(benchmark::State& s) {
    abrir();
    for (auto _ : s)
        benchmark::DoNotOptimize(db::resumo_prazos());
}
void BM_resumo_severidade(benchmark::State& s) {
    abrir();
    for (auto _ : s)
        benchmark::DoNotOptimize(db::resumo_severidade());
}
void BM_prazos_por_mes(benchmark::State& s) {
    abrir();
    for (auto _ : s)
        benchmark::DoNotOptimize(db::prazos_por_mes());
}
void BM_top_clientes(benchmark::State& s) {
    abrir();
    for (auto _ : s)
        benchmark::DoNotOptimize(db::top_clientes());
}
void BM_mapa_monitorado(benchmark::State& s) {
    abrir();
    for (auto _ : s)
        benchmark::DoNotOptimize(db::mapa_monitorado());
}
void BM_listar_prazos_abertos_ate_30_dias(benchmark::State& s) {
    abrir();
    for (auto _ : s)
        benchmark::DoNotOptimize(db::listar_prazos("aberto", std::nullopt, std::nullopt, "2025-07-15"));
}
void BM_carteira_e_andamentos_de_um_cliente(benchmark::State& s) {
    abrir();
    for (auto _ : s) {
        benchmark::DoNotOptimize(db::carteira_do_cliente(777));
        benchmark::DoNotOptimize(db::andamentos_cliente(777));
        benchmark::DoNotOptimize(db::notas("cliente", 777));
    }
}
void BM_listar_ocorrencias_novas_criticas(benchmark::State& s) {
    abrir();
    for (auto _ : s)
        benchmark::DoNotOptimize(db::listar_ocorrencias("novo", std::nullopt, "critico"));
}

#define MEDIANA(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true)
MEDIANA(BM_listar_clientes);
MEDIANA(BM_ultima_movimentacao_10000);
MEDIANA(BM_agenda_um_mes);
MEDIANA(BM_resumo_prazos);
MEDIANA(BM_resumo_severidade);
MEDIANA(BM_prazos_por_mes);
MEDIANA(BM_top_clientes);
MEDIANA(BM_mapa_monitorado);
MEDIANA(BM_listar_prazos_abertos_ate_30_dias);
MEDIANA(BM_carteira_e_andamentos_de_um_cliente);
MEDIANA(BM_listar_ocorrencias_novas_criticas);

// Collects the text of every statement that an operation steps, for its query plan.
int rastrear(unsigned, void* ctx, void* p, void*) {
    auto* v = static_cast<std::vector<std::string>*>(ctx);
    std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
    for (const auto& s : *v)
        if (s == sql) return 0;
    v->push_back(sql);
    return 0;
}

template <class F> void plano(const char* nome, F operacao) {
    std::vector<std::string> sqls;
    sqlite3_trace_v2(db::conn().get(), SQLITE_TRACE_STMT, rastrear, &sqls);
    operacao();
    sqlite3_trace_v2(db::conn().get(), 0, nullptr, nullptr);
    core::Conexao outra(arquivo().string());
    std::cout << "== " << nome << "\n";
    for (const auto& sql : sqls) {
        std::string curto = sql.substr(0, 160);
        for (auto& ch : curto)
            if (ch == '\n') ch = ' ';
        std::cout << "  sql: " << curto << (sql.size() > 160 ? " ..." : "") << "\n";
        for (const auto& r : outra.consultar("EXPLAIN QUERY PLAN " + sql))
            std::cout << "    " << r["detail"].get<std::string>() << "\n";
    }
}

void planos() {
    abrir();
    auto nums = dez_mil_numeros();
    plano("listar_clientes", [] { db::listar_clientes(); });
    plano("top_clientes", [] { db::top_clientes(); });
    plano("ultima_movimentacao", [&] { db::ultima_movimentacao({nums.begin(), nums.begin() + 500}); });
    plano("agenda", [] { db::agenda("2025-07-01", "2025-07-31"); });
    plano("resumo_prazos", [] { db::resumo_prazos(); });
    plano("resumo_severidade", [] { db::resumo_severidade(); });
    plano("prazos_por_mes", [] { db::prazos_por_mes(); });
    plano("listar_prazos", [] { db::listar_prazos("aberto", 5, "despacho", "2025-07-15"); });
    plano("listar_ocorrencias", [] { db::listar_ocorrencias("novo", 5, "critico"); });
    plano("carteira_do_cliente", [] { db::carteira_do_cliente(777); });
    plano("andamentos_cliente", [] { db::andamentos_cliente(777); });
    plano("notas", [] { db::notas("cliente", 777); });
    plano("mapa_monitorado", [] { db::mapa_monitorado(); });
    plano("contar_prazos_urgentes", [] { db::contar_prazos_urgentes(); });
    plano("contar_ocorrencias", [] { db::contar_ocorrencias(); });
    // Deletion runs inside a transaction that is rolled back, so the cached data stays as it is.
    core::Transacao tx(db::conn());
    plano("excluir_cliente", [] { db::excluir_cliente(777); });
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--plano") == 0) {
            planos();
            return 0;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
