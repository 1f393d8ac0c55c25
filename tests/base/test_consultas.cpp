// The base queries: their guards, their record layouts and the rules that pick and order rows.

#include "base/inpi_base.h"
#include "base_teste.h"
#include "core/datas.h"
#include "gerador_base/gerador_base.h"

#include <gtest/gtest.h>

using namespace inpi_base;
using base_teste::Base;
using base_teste::chaves;
using V = std::vector<std::string>;

TEST(InpiConsultas, EntradaVaziaOuCurtaNaoConsulta) {
    testkit::PastaTemp d;
    base_teste::sem_base(d); // any query would throw the missing-base message
    EXPECT_TRUE(marcas_do_cnpj("").empty());
    EXPECT_TRUE(marcas_do_cnpj("abc").empty());
    EXPECT_TRUE(titulares_por_nome("ab").empty());
    EXPECT_TRUE(titulares_por_nome(" a ").empty());
    EXPECT_TRUE(buscar_marca(" x ").empty());
    EXPECT_TRUE(busca_avancada("", "", "", true).empty());
    EXPECT_TRUE(busca_avancada("  ", "", "").empty());
    EXPECT_TRUE(fichas_resumo({}).empty());
    auto a = agregar_carteira({});
    EXPECT_EQ(a, (core::Registro{{"situacao", core::Registro::array()},
                                 {"classes", core::Registro::array()},
                                 {"vigencia_12m", 0}}));
    // These do query, so the missing base shows.
    EXPECT_THROW(titulares_por_nome("  a  b "), std::runtime_error);
    EXPECT_THROW(ficha_processo(""), std::runtime_error);
    EXPECT_THROW(busca_avancada("", "", "SP", false), std::runtime_error);
}

TEST(InpiConsultas, MarcasDoCnpj) {
    Base b;
    auto p2 = b.processo("900000002", "Beta", "IPAS023", "2030-05-01");
    auto p1 = b.processo("900000001", "Alfa", "IPAS999"); // a code situacao does not describe
    auto p3 = b.processo("102024000009", "Gama", std::nullopt, std::nullopt, "patente");
    b.parte(p2, "Empresa X Ltda.", "12345678000190", "RJ");
    b.parte(p2, "Empresa X Ltda", "12345678000190", "SP"); // same holder twice on one process
    b.parte(p1, "Empresa X Ltda.", "12345678000190", "RJ");
    b.parte(p3, "Empresa X Ltda.", "12345678000190", "RJ");
    b.parte(p1, "Outra", "99999999000199");

    auto r = marcas_do_cnpj("12.345.678/0001-90");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(chaves(r[0]), (V{"natureza", "numero", "titulo", "data_deposito", "data_concessao",
                               "data_vigencia", "codigo_situacao", "situacao", "titular", "uf"}));
    // Ordered by nature, then number; one row per party row.
    V ordem;
    for (auto& x : r)
        ordem.push_back(x["natureza"].get<std::string>() + ":" + x["numero"].get<std::string>());
    EXPECT_EQ(ordem, (V{"marca:900000001", "marca:900000002", "marca:900000002", "patente:102024000009"}));
    EXPECT_TRUE(r[0]["situacao"].is_null());
    EXPECT_EQ(r[1]["situacao"], "Registro de marca em vigor");
    EXPECT_EQ(r[1]["data_vigencia"], "2030-05-01");

    // A nature left null sorts first, as SQL orders nulls.
    auto p4 = b.processo("900000003", "Delta");
    b.rw->executar("UPDATE pi_processo SET natureza = NULL WHERE id = ?", {p4});
    b.parte(p4, "Empresa X Ltda.", "12345678000190", "RJ");
    r = marcas_do_cnpj("12345678000190");
    ASSERT_EQ(r.size(), 5u);
    EXPECT_TRUE(r[0]["natureza"].is_null());
    EXPECT_EQ(r[0]["numero"], "900000003");
    EXPECT_EQ(r[1]["numero"], "900000001");
    EXPECT_EQ(r[4]["natureza"], "patente");
}

TEST(InpiConsultas, TitularesPorNome) {
    Base b;
    for (int i = 0; i < 3; ++i)
        b.parte(b.processo("90000000" + std::to_string(i), "X"), "Solar Ltda.", "111");
    b.parte(b.processo("900000010", "X"), "Solar Ltda", "111"); // same document, other spelling
    b.parte(b.processo("900000011", "X"), "Sólar Comércio", "222");
    b.parte(b.processo("900000012", "X"), "Solar Foreign Inc.", std::nullopt);
    b.parte(b.processo("900000013", "X"), "Girassol", "333");
    b.parte(b.processo("900000014", "X"), "A B Comércio", "444");

    auto r = titulares_por_nome("  sol");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(chaves(r[0]), (V{"cnpj_cpf", "nome", "marcas"}));
    EXPECT_EQ(r[0], (core::Registro{{"cnpj_cpf", "111"}, {"nome", "Solar Ltda."}, {"marcas", 3}}));
    EXPECT_EQ(titulares_por_nome("sol", 1).size(), 1u);
    // "  a  b " normalises to three characters and is searched.
    auto ab = titulares_por_nome("  a  b ");
    ASSERT_EQ(ab.size(), 1u);
    EXPECT_EQ(ab[0]["cnpj_cpf"], "444");

    // The statement names the index, so a base without it fails.
    b.rw->exec("DROP INDEX ix_pt_nome");
    configurar(b.caminho);
    EXPECT_THROW(titulares_por_nome("sol"), core::ErroSql);
}

TEST(InpiConsultas, BuscarMarcaExatasPrimeiro) {
    Base b;
    b.processo("1", "Solar do Vale");
    b.processo("2", "Café Solar");
    b.processo("3", "Solar");
    b.processo("4", "Lua");
    auto r = buscar_marca("solar");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(chaves(r[0]),
              (V{"natureza", "numero", "titulo", "codigo_situacao", "situacao", "data_vigencia", "titular"}));
    EXPECT_EQ(r[0]["numero"], "3");
    EXPECT_EQ(r[1]["numero"], "2"); // CAFE SOLAR < SOLAR DO VALE
    EXPECT_EQ(r[2]["numero"], "1");
    EXPECT_EQ(buscar_marca("solar", 2).size(), 2u);
}

TEST(InpiConsultas, BuscaAvancada) {
    Base b;
    auto a = b.processo("1", "Solar", "IPAS023");
    auto c = b.processo("2", "Solar Nascente", "IPAS009");
    auto e = b.processo("3", "Lua", "IPAS506");
    auto f = b.processo("4", "Solaris", "IPAS506");
    b.parte(a, "Ana", "1", "SP");
    b.parte(a, "Bia", "2", "SP"); // two parties in SP: still one row
    b.parte(c, "Caio", "3", "RJ");
    b.parte(e, "Davi", "4", "SP");
    b.parte(f, "Eva", "5", "MG");
    b.classe(a, "35");
    b.classe(a, "35");
    b.classe(c, "35");
    b.classe(f, "9");

    auto numeros = [](const core::Registros& rs) {
        std::set<std::string> s;
        for (auto& r : rs)
            s.insert(r["numero"].get<std::string>());
        return s;
    };
    auto so_uf = busca_avancada("", "", "SP");
    EXPECT_EQ(numeros(so_uf), (std::set<std::string>{"1", "3"}));
    EXPECT_EQ(so_uf.size(), 2u);
    EXPECT_EQ(chaves(so_uf[0]),
              (V{"numero", "titulo", "codigo_situacao", "situacao", "data_vigencia", "titular"}));
    EXPECT_EQ(numeros(busca_avancada("sol", "", "", true)), (std::set<std::string>{"1", "4"}));
    EXPECT_EQ(numeros(busca_avancada("", "35", "")), (std::set<std::string>{"1", "2"}));
    // All filters at once: the bound values must land on their own conditions.
    EXPECT_EQ(numeros(busca_avancada("sol", "35", "SP")), (std::set<std::string>{"1"}));
    EXPECT_EQ(numeros(busca_avancada("sol", "9", "MG", true)), (std::set<std::string>{"4"}));
    EXPECT_TRUE(busca_avancada("", "35", "sp").empty()); // state compared exactly
    EXPECT_EQ(busca_avancada("", "", "SP", false, 1).size(), 1u);
}

TEST(InpiConsultas, FichasResumoEmLotesDe800) {
    testkit::PastaTemp d;
    gerador_base::Opcoes op;
    op.processos = 900;
    gerador_base::gerar_base(d.str("inpi.sqlite"), op);
    configurar(d.str("inpi.sqlite"));

    std::vector<std::string> nums;
    for (int i = 0; i < 800; ++i)
        nums.push_back(gerador_base::numero_de(op, i));
    nums.push_back("000000000"); // the 801st: not in the base
    nums.push_back(nums[3]);     // a repeat does no harm
    base_teste::ContaSql sql;
    auto r = fichas_resumo(nums);
    EXPECT_EQ(sql.n("WHERE p.numero IN"), 2);
    EXPECT_EQ(sql.n("FROM pi_classe WHERE processo_id IN"), 1);
    EXPECT_EQ(r.size(), 800u);
    EXPECT_FALSE(r.count("000000000"));
    const auto& x = r.at(nums[0]);
    EXPECT_EQ(chaves(x), (V{"numero", "titulo", "data_vigencia", "situacao", "id", "classes", "natureza"}));
    EXPECT_EQ(x["id"], 1);
    EXPECT_EQ(x["natureza"], "marca");
}

TEST(InpiConsultas, FichasResumoClassesOrdenadasSemRepeticao) {
    Base b;
    auto p = b.processo("1", "Solar", "IPAS999");
    b.classe(p, "9");
    b.classe(p, "35");
    b.classe(p, "10");
    b.classe(p, "35");
    auto r = fichas_resumo({"1", "2"});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r["1"]["classes"], (core::Registro{"10", "35", "9"})); // text order
    EXPECT_TRUE(r["1"]["situacao"].is_null());
}

TEST(InpiConsultas, FichasResumoNumeroRepetidoGuardaALinhaPosterior) {
    Base b;
    auto p = b.processo("900000002", "Outro", "IPAS023", "2030-01-01");
    auto marca = b.processo("5", "Solar", "IPAS023");
    auto patente = b.processo("5", "Solar", std::nullopt, std::nullopt, "patente");
    b.classe(p, "7");
    b.classe(marca, "1");
    b.classe(patente, "2");
    // Rows of one number come in index order, natureza ascending: the patent row is the later one,
    // and the record carries its id and only its classes.
    auto r = fichas_resumo({"900000002", "5", "5"});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r["5"]["natureza"], "patente");
    EXPECT_EQ(r["5"]["id"], patente);
    EXPECT_EQ(r["5"]["classes"], (core::Registro{"2"}));
    EXPECT_EQ(r["900000002"]["classes"], (core::Registro{"7"}));
    EXPECT_EQ(r["900000002"]["data_vigencia"], "2030-01-01");
}

TEST(InpiConsultas, AgregarCarteiraBaldesEDatas) {
    Base b;
    b.rw->exec("INSERT INTO situacao VALUES ('A', 'em vigor, mas arquivado'), ('B', 'EM VIGOR'), ('C', ''),"
               "('D', 'Sobrestado para exame'), ('E', 'Registro ARQUIVADO'), ('F', 'INDEFERIDO em recurso')");
    core::fixar_hoje("2025-03-10");
    struct Linha {
        const char* situacao;
        std::optional<std::string> vigencia;
    } linhas[] = {
        {"B", "2025-03-09"},                            // yesterday: no
        {"B", "2025-03-10"},                            // today: yes
        {"B", std::nullopt}, {"IPAS999", "2026-03-10"}, // 365 days ahead: yes
        {"A", "2026-03-11"},                            // 366 days ahead: no
        {"C", ""},           {"D", std::nullopt},       {"E", std::nullopt},
        {"F", std::nullopt}, {"IPAS009", std::nullopt}, {"E", std::nullopt},
    };
    std::vector<std::string> nums;
    int i = 0;
    for (const auto& l : linhas) {
        nums.push_back(std::to_string(++i));
        auto p = b.processo(nums.back(), "T", std::string(l.situacao), l.vigencia);
        if (i <= 9) b.classe(p, std::to_string(100 + i)); // nine codes once each
    }
    b.classe(11, "105");
    b.classe(11, "105"); // a process listing a class twice counts twice
    nums.push_back("404");

    auto r = agregar_carteira(nums);
    core::fixar_hoje(std::nullopt);
    EXPECT_EQ(chaves(r), (V{"situacao", "classes", "vigencia_12m"}));
    EXPECT_EQ(r["vigencia_12m"], 2);
    // Outros: B, B, B, IPAS999, C = 5; Em vigor: A; Em andamento: D, IPAS009; Arquivada: E, E; Indeferida: F.
    using A = core::Registro;
    EXPECT_EQ(r["situacao"],
              (A::array({A::array({"Outros", 5}), A::array({"Em andamento", 2}), A::array({"Arquivada", 2}),
                         A::array({"Em vigor", 1}), A::array({"Indeferida", 1})})));
    ASSERT_EQ(r["classes"].size(), 8u);
    EXPECT_EQ(r["classes"][0], (core::Registro{"105", 3}));
    EXPECT_EQ(r["classes"][1], (core::Registro{"101", 1})); // ties keep first-met order
    EXPECT_EQ(r["classes"][7], (core::Registro{"108", 1}));
}

TEST(InpiConsultas, FichaProcesso) {
    Base b;
    auto p = b.processo("900000001", "Solar", "IPAS023", "2031-01-01");
    b.parte(p, "Ana", "1", "SP");
    b.parte(p, "Bia", std::nullopt, "RJ");
    b.classe(p, "9");
    b.classe(p, "35");
    b.classe(p, "9");
    EXPECT_FALSE(ficha_processo("900000002"));
    EXPECT_FALSE(ficha_processo("90000000")); // exact match only
    auto r = ficha_processo("900000001");
    ASSERT_TRUE(r);
    EXPECT_EQ(chaves(*r),
              (V{"id", "numero", "titulo", "titulo_norm", "data_deposito", "data_concessao", "data_vigencia",
                 "codigo_situacao", "natureza", "situacao", "titulares", "classes"}));
    EXPECT_EQ((*r)["situacao"], "Registro de marca em vigor");
    EXPECT_EQ((*r)["titulares"].size(), 2u);
    EXPECT_EQ(chaves((*r)["titulares"][1]), (V{"nome", "cnpj_cpf", "uf"}));
    EXPECT_TRUE((*r)["titulares"][1]["cnpj_cpf"].is_null());
    EXPECT_EQ((*r)["classes"], (core::Registro{"35", "9"}));
}
