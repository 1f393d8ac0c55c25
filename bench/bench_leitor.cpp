// Reading a 100,000-process trademark edition: our reader from the zip to the last item handed to the
// consumer, against `xmllint --stream --noout` on the unzipped XML, side by side in one run (medians
// of three), and the reader's peak memory against the XML's size.
//
// Goals: at least 1.3 times xmllint's speed; peak RSS no more than the XML's size plus 64 MB.
// The edition is generated once (realistic siblings included) and cached under bench/.cache/.
// Each reading runs in a fresh child process so that its peak RSS is its own.

#include "gazette/leitores.h"
#include "gerador_rpi/gerador_rpi.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using relogio = std::chrono::steady_clock;

namespace {

struct Medida {
    double segundos = 0;
    long rss_kb = 0;
    std::string saida;
};

// Runs `args` and waits; wall time, peak RSS of the child and its first output line.
Medida rodar(const std::vector<std::string>& args, bool capturar) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int tubo[2] = {-1, -1};
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    if (capturar) {
        if (pipe(tubo) != 0) std::perror("pipe");
        posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
        posix_spawn_file_actions_addclose(&acoes, tubo[0]);
    }
    auto t0 = relogio::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "não foi possível rodar %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&acoes);
    Medida m;
    if (capturar) {
        close(tubo[1]);
        char buf[512];
        ssize_t n;
        while ((n = read(tubo[0], buf, sizeof buf)) > 0)
            m.saida.append(buf, size_t(n));
        close(tubo[0]);
    }
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    m.segundos = std::chrono::duration<double>(relogio::now() - t0).count();
    m.rss_kb = ru.ru_maxrss;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "%s terminou com erro\n", argv[0]);
        std::exit(1);
    }
    return m;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The child: reads the zip and prints "<seconds> <items> <dispatches>".
int filho(const char* zip) {
    auto t0 = relogio::now();
    long itens = 0, despachos = 0;
    sync_rpi::_despachos_marca(zip, [&](const sync_rpi::ItemDespacho& it) {
        ++itens;
        despachos += long(it.despachos.size());
    });
    double s = std::chrono::duration<double>(relogio::now() - t0).count();
    std::printf("%.6f %ld %ld\n", s, itens, despachos);
    return 0;
}

int gerar(const fs::path& zip, const fs::path& xml) {
    fs::create_directories(zip.parent_path());
    gerador_rpi::OpcoesEdicao op;
    op.processos = 100000;
    op.semente = 2904;
    std::string doc = gerador_rpi::xml_marca(op);
    fs::path tz = zip, tx = xml;
    tz += ".tmp";
    tx += ".tmp";
    std::ofstream(tx, std::ios::binary) << doc;
    gerador_rpi::escrever_zip(tz, {{"LEIAME.txt", "RPI 2904\n"}, {"RM2904.xml", doc}});
    fs::rename(tx, xml);
    fs::rename(tz, zip);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--filho") == 0) return filho(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--gerar") == 0) return gerar(argv[2], argv[3]);

    fs::path cache = fs::path(__FILE__).parent_path() / ".cache";
    fs::path zip = cache / "leitor_marca_100k_v1.zip";
    fs::path xml = cache / "leitor_marca_100k_v1.xml";
    std::string eu = fs::canonical("/proc/self/exe").string();
    if (!fs::exists(zip) || !fs::exists(xml)) {
        std::printf("gerando a edição de 100.000 processos em %s…\n", cache.c_str());
        std::fflush(stdout);
        // In a child, so that this process stays small: a child's peak RSS starts from its parent's.
        rodar({eu, "--gerar", zip.string(), xml.string()}, false);
    }
    double mb_xml = double(fs::file_size(xml)) / (1 << 20);
    std::printf("edição: %.1f MB de XML, %.1f MB compactado\n", mb_xml,
                double(fs::file_size(zip)) / (1 << 20));

    std::vector<double> nosso, nosso_total, lint;
    long rss_nosso = 0, rss_lint = 0;
    std::string linha;
    for (int i = 0; i < 3; ++i) {
        Medida a = rodar({eu, "--filho", zip.string()}, true);
        Medida b = rodar({"xmllint", "--stream", "--noout", xml.string()}, false);
        nosso.push_back(std::stod(a.saida));
        nosso_total.push_back(a.segundos);
        lint.push_back(b.segundos);
        rss_nosso = std::max(rss_nosso, a.rss_kb);
        rss_lint = std::max(rss_lint, b.rss_kb);
        linha = a.saida;
    }
    long itens = 0, despachos = 0;
    std::sscanf(linha.c_str(), "%*f %ld %ld", &itens, &despachos);

    double t_nosso = mediana(nosso), t_lint = mediana(lint);
    double rss_mb = double(rss_nosso) / 1024, limite_mb = mb_xml + 64;
    std::printf("itens entregues: %ld (%ld despachos)\n", itens, despachos);
    std::printf("%-44s %8s %10s\n", "", "mediana", "pico RSS");
    std::printf("%-44s %7.3fs %8.1f MB\n", "leitor (zip -> último item)", t_nosso, rss_mb);
    std::printf("%-44s %7.3fs %8s\n", "leitor (processo inteiro)", mediana(nosso_total), "");
    std::printf("%-44s %7.3fs %8.1f MB\n", "xmllint --stream --noout (XML descompactado)", t_lint,
                double(rss_lint) / 1024);
    std::printf("velocidade: %.2fx a do xmllint (meta >= 1.30x) %s\n", t_lint / t_nosso,
                t_lint / t_nosso >= 1.3 ? "OK" : "ABAIXO");
    std::printf("memória: %.1f MB de pico para %.1f MB de XML (meta <= %.1f MB) %s\n", rss_mb, mb_xml,
                limite_mb, rss_mb <= limite_mb ? "OK" : "ACIMA");
    return 0;
}
