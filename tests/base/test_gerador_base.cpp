// The synthetic base must be a faithful stand-in: valid text, search columns in normal form, valid
// documents, and the same file for the same seed.

#include "base/inpi_base.h"
#include "gerador_base/gerador_base.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

namespace {

bool doc_valido(const std::string& d) {
    if (d.size() == 14) return gerador_base::com_digitos_cnpj(d.substr(0, 12)) == d;
    if (d.size() == 11) return gerador_base::com_digitos_cpf(d.substr(0, 9)) == d;
    return false;
}

} // namespace

TEST(GeradorBase, TextosNormaisDocumentosEDeterminismo) {
    testkit::PastaTemp d;
    gerador_base::Opcoes op;
    op.processos = 3000;
    op.semente = 11;
    gerador_base::gerar_base(d.str("a.sqlite"), op);
    gerador_base::gerar_base(d.str("b.sqlite"), op);
    EXPECT_EQ(testkit::ler(d.path() / "a.sqlite"), testkit::ler(d.path() / "b.sqlite"));

    core::Conexao c(d.str("a.sqlite"));
    int titulos = 0;
    for (auto& r : c.consultar("SELECT titulo, titulo_norm FROM pi_processo WHERE titulo IS NOT NULL")) {
        EXPECT_NO_THROW(r.dump()) << "texto que não é UTF-8";
        EXPECT_EQ(r["titulo_norm"], inpi_base::norm(r["titulo"].get<std::string>()));
        ++titulos;
    }
    EXPECT_GT(titulos, 2800);
    for (auto& r : c.consultar("SELECT nome, nome_norm, cnpj_cpf FROM pi_parte")) {
        EXPECT_NO_THROW(r.dump());
        EXPECT_EQ(r["nome_norm"], inpi_base::norm(r["nome"].get<std::string>()));
        if (r["cnpj_cpf"].is_string()) {
            EXPECT_TRUE(doc_valido(r["cnpj_cpf"])) << r["cnpj_cpf"];
        }
    }
    // The large holders the benchmarks rely on.
    EXPECT_EQ(
        c.escalar_int("SELECT COUNT(*) FROM pi_parte WHERE cnpj_cpf = ?", {gerador_base::cnpj_titular(op, 1)})
            .value_or(0),
        gerador_base::grandes(op) / 2);
    EXPECT_EQ(c.escalar_int("SELECT COUNT(*) FROM pi_processo WHERE numero = ?",
                            {gerador_base::numero_de(op, 2999)}),
              1);
    EXPECT_EQ(c.escalar_int("SELECT COUNT(DISTINCT codigo) FROM pi_classe").value_or(0), 45);
}

TEST(GeradorBase, PacotesDasOutrasNaturezas) {
    testkit::PastaTemp d;
    for (const char* nat : {"patente", "software", "contrato"}) {
        gerador_base::Opcoes op;
        op.processos = 200;
        op.natureza = nat;
        std::string p = d.str(std::string(nat) + ".sqlite");
        gerador_base::gerar_base(p, op);
        core::Conexao c(p);
        EXPECT_EQ(c.escalar_int("SELECT COUNT(*) FROM pi_processo WHERE natureza = ?", {nat}), 200) << nat;
        EXPECT_EQ(c.escalar_int("SELECT COUNT(DISTINCT numero) FROM pi_processo"), 200) << nat;
        EXPECT_GT(c.escalar_int("SELECT COUNT(*) FROM pi_parte").value_or(0), 200) << nat;
        EXPECT_EQ(c.escalar_int(
                      "SELECT COUNT(*) FROM pi_classe WHERE processo_id NOT IN (SELECT id FROM pi_processo)"),
                  0);
        EXPECT_EQ(c.consultar(
                       "SELECT natureza, numero, titulo, titulo_norm, data_deposito FROM pi_processo LIMIT 1")
                      .size(),
                  1u);
    }
    gerador_base::Opcoes op;
    op.natureza = "desenho";
    EXPECT_THROW(gerador_base::gerar_base(d.str("x.sqlite"), op), std::runtime_error);
}
