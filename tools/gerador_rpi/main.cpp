// gerador_rpi: writes a synthetic gazette edition zip, for the demo and for trying the readers.
//   gerador_rpi <saida.zip> [natureza=marca] [processos=100] [numero_rpi=2904] [data=21/05/2024]
//   [--malformado]

#include "gerador_rpi/gerador_rpi.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "uso: %s <saida.zip> [natureza] [processos] [numero_rpi] [data] [--malformado]\n",
                     argv[0]);
        return 2;
    }
    bool malformado = false;
    std::vector<std::string> a;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--malformado") == 0)
            malformado = true;
        else
            a.push_back(argv[i]);
    }
    gerador_rpi::OpcoesEdicao op;
    std::string natureza = a.size() > 1 ? a[1] : "marca";
    if (a.size() > 2) op.processos = std::stoi(a[2]);
    if (a.size() > 3) op.numero_rpi = std::stoll(a[3]);
    if (a.size() > 4) op.data_publicacao = a[4];
    try {
        if (malformado) {
            gerador_rpi::escrever_zip(
                a[0], {{"RM" + std::to_string(op.numero_rpi) + ".xml", gerador_rpi::xml_malformado(op)}});
        } else {
            gerador_rpi::zip_edicao(a[0], natureza, op);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s\n", a[0].c_str());
    return 0;
}
