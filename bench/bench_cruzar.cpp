// Cross-reference of one synthetic trademark edition of 100,000 processes (with the siblings a real
// edition carries) against a portfolio of 10,000 numbers, from the zip on disk to the committed
// occurrences and deadlines, maps included. Goal: under 2 s.
//
// Two portfolios: every watched number published in the edition (the worst case: 10,000 processes
// with occurrences to write), and 1% of them published (closer to a real week). The edition is
// generated once and cached under bench/.cache/.

#include "gazette/sync_rpi.h"
#include "gerador_rpi/gerador_rpi.h"
#include "store/db.h"
#include "testkit/testkit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int PROCESSOS = 100000;
constexpr int CARTEIRA = 10000;

fs::path edicao() {
    fs::path zip = fs::path(__FILE__).parent_path() / ".cache" / "cruzar_marca_100k_v1.zip";
    if (fs::exists(zip)) return zip;
    fs::create_directories(zip.parent_path());
    gerador_rpi::OpcoesEdicao op;
    op.numero_rpi = 2904;
    op.data_publicacao = "21/05/2024";
    op.processos = PROCESSOS;
    op.semente = 7;
    fs::path tmp = zip;
    tmp += ".tmp";
    gerador_rpi::zip_edicao(tmp, "marca", op);
    fs::rename(tmp, zip);
    return zip;
}

// `publicados` of the 10,000 watched numbers appear in the edition; the rest do not.
void carteira(int publicados) {
    std::vector<std::string> numeros;
    numeros.reserve(CARTEIRA);
    const int passo = PROCESSOS / publicados;
    for (int i = 0; i < publicados; ++i)
        numeros.push_back(gerador_rpi::numero_marca(i * passo));
    for (int i = publicados; i < CARTEIRA; ++i)
        numeros.push_back(std::to_string(800000000 + i));
    // Spread over 500 clients, as an office would hold them.
    std::vector<std::vector<std::string>> por_cliente(500);
    for (size_t i = 0; i < numeros.size(); ++i)
        por_cliente[i % 500].push_back(numeros[i]);
    for (auto& lista : por_cliente)
        db::adicionar_a_carteira(db::criar_cliente("Cliente"), lista);
}

void BM_cruzar_edicao(benchmark::State& state) {
    const int publicados = static_cast<int>(state.range(0));
    const fs::path zip = edicao();
    int64_t ocorrencias = 0;
    for (auto _ : state) {
        testkit::PastaTemp t;
        db::configurar(t.str("operacional.sqlite"));
        carteira(publicados);
        // The engine deletes the archive after reading it; cross a copy.
        fs::copy_file(zip, t.path() / "edicao.zip");

        auto inicio = std::chrono::steady_clock::now();
        const auto monitorado = db::mapa_monitorado();
        sync_rpi::MapaNumeros mapa(monitorado.begin(), monitorado.end());
        sync_rpi::MapaNumeros norm;
        for (const auto& [n, c] : monitorado)
            norm[sync_rpi::_norm_num(n)] = c;
        auto r = db::regras();
        sync_rpi::MapaRegras regras(r.begin(), r.end());
        ocorrencias = sync_rpi::_cruzar_edicao((t.path() / "edicao.zip").string(), 5, 2904, "21/05/2024",
                                               mapa, norm, regras);
        std::chrono::duration<double> dt = std::chrono::steady_clock::now() - inicio;
        state.SetIterationTime(dt.count());
        std::cout << "  cruzar_edicao: " << PROCESSOS << " processos, carteira " << CARTEIRA << " ("
                  << publicados << " publicados): " << dt.count() << " s, " << ocorrencias << " ocorrencias, "
                  << db::conn().escalar_int("SELECT COUNT(*) FROM prazo").value_or(0)
                  << " prazos (meta: < 2 s)\n";
    }
    state.counters["ocorrencias"] = static_cast<double>(ocorrencias);
}

// The reading alone, with a consumer that keeps nothing: what the cross-reference adds is the
// difference between the two figures.
void BM_ler_edicao(benchmark::State& state) {
    const fs::path zip = edicao();
    int64_t itens = 0;
    for (auto _ : state) {
        itens = 0;
        auto inicio = std::chrono::steady_clock::now();
        sync_rpi::_despachos_da_edicao(zip.string(), "marca",
                                       [&](const sync_rpi::ItemDespacho&) { ++itens; });
        std::chrono::duration<double> dt = std::chrono::steady_clock::now() - inicio;
        state.SetIterationTime(dt.count());
        std::cout << "  leitura so: " << itens << " processos: " << dt.count() << " s\n";
    }
    state.counters["itens"] = static_cast<double>(itens);
}

BENCHMARK(BM_ler_edicao)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cruzar_edicao)
    ->Arg(10000)
    ->Arg(100)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
