// The similarity radar: trigram sets, scores, candidate rules, and the substring index giving the
// same candidates as the scan.

#include "base/inpi_base.h"
#include "base_teste.h"
#include "gerador_base/gerador_base.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace inpi_base;
using base_teste::Base;
using base_teste::chaves;

TEST(InpiRadar, TrigramasESimilaridade) {
    EXPECT_EQ(_trigramas("SOLAR"), (std::set<std::string>{"  S", " SO", "SOL", "OLA", "LAR", "AR ", "R  "}));
    EXPECT_EQ(_trigramas(""), (std::set<std::string>{"   "}));
    EXPECT_EQ(_trigramas("AAAA").size(), 5u);      // six windows, two alike
    EXPECT_EQ(_trigramas("ÇÃO").count("ÇÃO"), 1u); // characters, not bytes
    EXPECT_DOUBLE_EQ(similaridade("Solar", "Solaris"), 5.0 / 11);
    EXPECT_DOUBLE_EQ(similaridade("Solar", "Sol Nascente"), 3.0 / 17);
    EXPECT_DOUBLE_EQ(similaridade("Café Solar", "CAFESOLAR"), 1.0);
    EXPECT_DOUBLE_EQ(similaridade("abc", "xyz"), 0.0);
}

TEST(InpiRadar, ExemploTrabalhado) {
    Base b;
    auto s = b.processo("1", "SOLARIS", "IPAS023", "2030-01-01");
    b.parte(s, "Solaris Energia Ltda.", "1");
    b.processo("2", "Sol Nascente");
    b.processo("3", "CAFESOLAR");
    b.processo("4", "Solar");

    auto r = radar_colisao("Solar");
    ASSERT_EQ(r.size(), 2u); // CAFESOLAR scores 38
    EXPECT_EQ(chaves(r[0]), (std::vector<std::string>{"natureza", "numero", "titulo", "codigo_situacao",
                                                      "situacao", "data_vigencia", "titular", "score"}));
    EXPECT_EQ(r[0]["numero"], "4");
    EXPECT_EQ(r[0]["score"], 100);
    EXPECT_EQ(r[1]["numero"], "1");
    EXPECT_EQ(r[1]["score"], 45);
    EXPECT_EQ(r[1]["titular"], "Solaris Energia Ltda.");
    EXPECT_EQ(r[1]["situacao"], "Registro de marca em vigor");

    // Radical SOL: SOLAR is a candidate at 18 and dropped, unless the threshold allows it.
    auto n = radar_colisao("Sol Nascente");
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0]["numero"], "2");
    auto baixo = radar_colisao("Sol Nascente", "", 0.1);
    ASSERT_EQ(baixo.size(), 3u); // CAFESOLAR shares one trigram: 4
    EXPECT_EQ(baixo[0]["numero"], "2");
    EXPECT_EQ(baixo[1]["score"], 18);
    EXPECT_EQ(baixo[2]["score"], 16);

    auto cafe = radar_colisao("Café Solar");
    ASSERT_EQ(cafe.size(), 1u);
    EXPECT_EQ(cafe[0]["numero"], "3");
    EXPECT_EQ(cafe[0]["score"], 100);
}

TEST(InpiRadar, TermosCurtosEArredondamentoPar) {
    testkit::PastaTemp d;
    base_teste::sem_base(d);
    EXPECT_TRUE(radar_colisao("ab").empty());                   // no query at all
    EXPECT_THROW(radar_colisao("  a  b "), std::runtime_error); // "A B" is searched

    Base b;
    // Against "A BCD" (trigrams of ABCD): 1/8, 3/8, 2/5 and 5/8 exactly.
    b.processo("1", "A");
    b.processo("2", "ABC");
    b.processo("3", "AABBCD");
    b.processo("4", "AABCD");
    b.processo("5", std::nullopt);
    b.rw->exec("UPDATE pi_processo SET titulo_norm = 'A' WHERE numero = '5'"); // null title, scores 0
    std::map<std::string, int> score;
    for (auto& r : radar_colisao("A BCD", "", 0.0))
        score[r["numero"]] = r["score"];
    EXPECT_EQ(score, (std::map<std::string, int>{{"1", 12}, {"2", 38}, {"3", 40}, {"4", 62}, {"5", 0}}));
    // The threshold is inclusive: 40 passes 0.4.
    auto r = radar_colisao("A BCD");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["numero"], "4");
    EXPECT_EQ(r[1]["numero"], "3");

    auto ab = radar_colisao("  a  b ", "", 0.0);
    EXPECT_EQ(ab.size(), 5u); // radical "A" matches every title here
}

TEST(InpiRadar, EmpatesEstaveisLimiteClasseETeto) {
    Base b;
    b.rw->exec("BEGIN");
    for (int i = 0; i < 4100; ++i)
        b.processo(std::to_string(1000 + i), i % 2 ? "Solaro" : "Solarx");
    b.rw->exec("COMMIT");
    b.classe(5, "35");
    b.classe(5, "35");
    b.classe(8, "35");
    b.classe(9, "9");
    auto todos = radar_colisao("Solar", "", 0.4, 10000);
    EXPECT_EQ(todos.size(), 4000u); // the candidate cap
    auto dez = radar_colisao("Solar", "", 0.4, 10);
    ASSERT_EQ(dez.size(), 10u);
    // All score 50: the candidates' own order stands.
    for (size_t i = 0; i < dez.size(); ++i)
        EXPECT_EQ(dez[i]["numero"], todos[i]["numero"]);
    auto cl = radar_colisao("Solar", "35");
    ASSERT_EQ(cl.size(), 2u);
    EXPECT_EQ(cl[0]["numero"], "1004");
    EXPECT_EQ(cl[1]["numero"], "1007");
}

TEST(InpiRadar, IndiceDeSubstringDaOsMesmosCandidatosQueAVarredura) {
    testkit::PastaTemp d;
    gerador_base::Opcoes op;
    op.processos = 3000;
    op.semente = 7;
    std::string p = d.str("inpi.sqlite");
    gerador_base::gerar_base(p, op);
    {
        // Rows the index alone would get wrong: stored text that is not in normal form.
        core::Conexao rw(p);
        rw.exec("INSERT INTO pi_processo (numero, titulo, titulo_norm) VALUES "
                "('x1', 'øland', 'øland'), ('x2', 'Øland', 'ØLAND'), ('x3', 'solar', 'solar'), "
                "('x4', 'SOL AR', 'SOL AR'), ('x5', 'SOLXAR', 'SOLXAR')");
    }
    const char* termos[] = {"Solar", "Øland", "Casa Nova", "So%ar", "so_ar", "Zzzqx", "Lu", "Ipê", "Mar"};
    auto rodar = [&] {
        std::vector<core::Registros> v;
        for (const char* t : termos)
            v.push_back(radar_colisao(t, "", 0.0, 100000));
        v.push_back(radar_colisao("Solar", "35", 0.0, 100000));
        // The title searches use the same index; their rows carry no order to compare, so sets.
        for (const char* t : termos)
            for (const auto& rs : {buscar_marca(t, 100000), busca_avancada(t, "", "", false, 100000),
                                   busca_avancada(t, "35", "SP", true, 100000)}) {
                core::Registros ordenadas = rs;
                std::sort(ordenadas.begin(), ordenadas.end(),
                          [](const auto& a, const auto& b) { return a.dump() < b.dump(); });
                v.push_back(ordenadas);
            }
        return v;
    };
    configurar(p);
    auto varredura = rodar();
    {
        core::Conexao rw(p);
        indexar_substring(rw);
    }
    configurar(p);
    {
        base_teste::ContaSql sql;
        auto indice = rodar();
        EXPECT_GT(sql.n(TABELA_SUBSTRING), 0);
        for (size_t i = 0; i < indice.size(); ++i)
            EXPECT_EQ(indice[i], varredura[i]) << i;
    }
    EXPECT_FALSE(varredura[0].empty());
    EXPECT_EQ(varredura[1].size(), 1u); // ØLAND only: LIKE ignores case of ASCII letters alone

    // Rebuilt after a change, the index sees the new title.
    {
        core::Conexao rw(p);
        rw.exec(
            "INSERT INTO pi_processo (numero, titulo, titulo_norm) VALUES ('x6', 'Qwertolux', 'QWERTOLUX')");
        indexar_substring(rw);
    }
    configurar(p);
    auto novo = radar_colisao("Qwertolux");
    ASSERT_EQ(novo.size(), 1u);
    EXPECT_EQ(novo[0]["numero"], "x6");
}
