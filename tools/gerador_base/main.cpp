// gerador_base: writes a synthetic INPI base or package.
//   gerador_base [--processos N] [--semente S] [--natureza marca|patente|software|contrato]
//                [--antiga] [--zip] [--referencia AAAA-MM-DD] SAIDA

#include "gerador_base/gerador_base.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    gerador_base::Opcoes op;
    bool zip = false;
    std::string saida;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto valor = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error("falta o valor de " + a);
                return argv[++i];
            };
            if (a == "--processos")
                op.processos = std::stoll(valor());
            else if (a == "--semente")
                op.semente = std::stoull(valor());
            else if (a == "--natureza")
                op.natureza = valor();
            else if (a == "--referencia")
                op.referencia = valor();
            else if (a == "--antiga")
                op.antiga = true;
            else if (a == "--zip")
                zip = true;
            else if (!a.empty() && a[0] != '-')
                saida = a;
            else
                throw std::runtime_error("opção desconhecida: " + a);
        }
        if (saida.empty()) throw std::runtime_error("informe o arquivo de saída");
        auto t0 = std::chrono::steady_clock::now();
        if (zip)
            gerador_base::gerar_pacote(saida, op);
        else
            gerador_base::gerar_base(saida, op);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%s: %lld processos (%s) em %.1f s\n", saida.c_str(),
                    static_cast<long long>(op.processos), op.natureza.c_str(), s);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gerador_base: %s\n", e.what());
        return 1;
    }
}
