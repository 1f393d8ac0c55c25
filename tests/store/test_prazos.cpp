#include "banco.h"

#include <stdexcept>

namespace {

using Prazos = Banco;

TEST(MaisDias, CalendarioReal) {
    struct Caso {
        const char* data;
        int64_t dias;
        const char* fim;
    };
    for (const Caso& k : std::vector<Caso>{{"2024-01-31", 30, "2024-03-01"},
                                           {"2023-01-31", 30, "2023-03-02"},
                                           {"2024-03-01", 30, "2024-03-31"},
                                           {"2024-02-28", 1, "2024-02-29"},
                                           {"2100-02-28", 1, "2100-03-01"},
                                           {"2000-02-28", 1, "2000-02-29"},
                                           {"2024-12-31", 1, "2025-01-01"},
                                           {"2024-05-07", 60, "2024-07-06"},
                                           {"2024-3-5", 0, "2024-03-05"},
                                           {"2024-03-01", -1, "2024-02-29"}})
        EXPECT_EQ(db::_mais_dias(k.data, k.dias), k.fim) << k.data << " + " << k.dias;
    for (const char* ruim :
         {"2024-02-30", "2023-02-29", "2024-13-01", "2024-00-10", "2024-01-00", "2024/01/01", "01/02/2024",
          "2024-01", "2024-01-01-01", "abc", "2024-01-0x", "-2024-01-01", "2024--01"})
        EXPECT_THROW(db::_mais_dias(ruim, 1), std::invalid_argument) << ruim;
    EXPECT_THROW(db::_mais_dias("9999-12-31", 1), std::invalid_argument);
}

TEST_F(Prazos, CriarFimDeMesProrrogacaoERepeticao) {
    int64_t c = db::criar_cliente("C");
    auto id = db::criar_prazo(c, "900000001", std::nullopt, "deferimento", "art. 162 da LPI", "2024-01-31",
                              30, 30, "Ana");
    ASSERT_TRUE(id);
    auto p = db::listar_prazos("aberto").at(0);
    EXPECT_EQ(p["id"], *id);
    EXPECT_EQ(p["data_fim"], "2024-03-01");
    EXPECT_EQ(p["data_fim_extra"], "2024-03-31");
    EXPECT_EQ(p["data_base"], "2024-01-31");
    EXPECT_EQ(p["responsavel"], "Ana");
    EXPECT_EQ(p["status"], "aberto");
    EXPECT_EQ(p["cliente_nome"], "C");

    // The same deadline again is ignored, also once it is done.
    EXPECT_FALSE(
        db::criar_prazo(c, "900000001", std::nullopt, "deferimento", std::nullopt, "2024-01-31", 30, 0));
    db::concluir_prazo(*id);
    EXPECT_FALSE(
        db::criar_prazo(c, "900000001", std::nullopt, "deferimento", std::nullopt, "2024-01-31", 30, 0));
    auto feito = db::listar_prazos("cumprido").at(0);
    EXPECT_EQ(feito["concluido_em"].get<std::string>().size(), 19u);
    // Another kind or another end is another deadline; a null number never collides.
    EXPECT_TRUE(db::criar_prazo(c, "900000001", std::nullopt, "recurso", std::nullopt, "2024-01-31", 30, 0));
    EXPECT_TRUE(db::criar_prazo(c, std::nullopt, std::nullopt, "prazo", std::nullopt, "2024-01-31", 30, 0));
    auto sem = db::criar_prazo(c, std::nullopt, std::nullopt, "prazo", std::nullopt, "2024-01-31", 30, 0);
    ASSERT_TRUE(sem);
    EXPECT_TRUE(db::listar_prazos("").back()["data_fim_extra"].is_null());
    EXPECT_EQ(contar("SELECT COUNT(*) FROM prazo"), 4);
}

TEST_F(Prazos, SemBaseOuSemDiasNadaEDataInvalidaEErro) {
    int64_t c = db::criar_cliente("C");
    EXPECT_FALSE(db::criar_prazo(c, "1", std::nullopt, "prazo", std::nullopt, "", 60, std::nullopt));
    EXPECT_FALSE(db::criar_prazo(c, "1", std::nullopt, "prazo", std::nullopt, "2024-05-07", 0, std::nullopt));
    EXPECT_FALSE(db::criar_prazo(c, "1", std::nullopt, "prazo", std::nullopt, "2024-05-07", std::nullopt,
                                 std::nullopt));
    EXPECT_THROW(db::criar_prazo(c, "1", std::nullopt, "prazo", std::nullopt, "2024-02-30", 60, 30),
                 std::invalid_argument);
    EXPECT_THROW(db::criar_prazo(c, "1", std::nullopt, "prazo", std::nullopt, "07/05/2024", 60, 30),
                 std::invalid_argument);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM prazo"), 0);
}

TEST_F(Prazos, ListarPorTipoAteEClienteSemOrfaos) {
    int64_t a = db::criar_cliente("A");
    int64_t b = db::criar_cliente("B");
    // Ends (from 2024-05-15, today): -10 overdue, 0 today, +5, +40 days.
    struct P {
        int64_t cli;
        const char* tipo;
        int64_t dias;
    };
    for (const P& p : std::vector<P>{{a, "prazo", -10 + 1},
                                     {a, "deferimento", 1},
                                     {b, "recurso", 6},
                                     {b, "prorrogacao", 41},
                                     {a, "prorrogacao", -20 + 1}})
        ASSERT_TRUE(db::criar_prazo(p.cli, "9", std::nullopt, p.tipo, std::nullopt, "2024-05-14", p.dias, 0));
    db::criar_prazo(999, "8", std::nullopt, "prazo", std::nullopt, "2024-05-14", 3, 0); // client gone
    auto fins = [](const core::Registros& rs) {
        return coluna(rs, [](auto& r) { return r["tipo"].template get<std::string>(); });
    };
    using V = std::vector<std::string>;
    struct Caso {
        std::optional<int64_t> cli;
        std::optional<std::string> tipo, ate;
        V esperado;
    };
    for (const Caso& k : std::vector<Caso>{
             {std::nullopt, std::nullopt, std::nullopt,
              V{"prorrogacao", "prazo", "deferimento", "recurso", "prorrogacao"}},
             {std::nullopt, "despacho", std::nullopt, V{"prazo", "deferimento", "recurso"}},
             {std::nullopt, "prorrogacao", std::nullopt, V{"prorrogacao", "prorrogacao"}},
             {std::nullopt, "qualquer", std::nullopt,
              V{"prorrogacao", "prazo", "deferimento", "recurso", "prorrogacao"}},
             {std::nullopt, std::nullopt, "2024-05-15", V{"prorrogacao", "prazo", "deferimento"}},
             {std::nullopt, "despacho", "2024-05-15", V{"prazo", "deferimento"}},
             {b, std::nullopt, std::nullopt, V{"recurso", "prorrogacao"}},
             {0, "", "", V{"prorrogacao", "prazo", "deferimento", "recurso", "prorrogacao"}},
         })
        EXPECT_EQ(fins(db::listar_prazos("aberto", k.cli, k.tipo, k.ate)), k.esperado)
            << k.tipo.value_or("-") << " " << k.ate.value_or("-");
    EXPECT_TRUE(db::listar_prazos("cumprido").empty());
}

TEST_F(Prazos, ResumoEPorMes) {
    auto vazio = db::resumo_prazos();
    EXPECT_EQ(vazio, (core::Registro{{"abertos", 0}, {"vencidos", 0}, {"em30", 0}, {"prorrogacoes", 0}}));
    EXPECT_TRUE(db::prazos_por_mes().empty());

    int64_t c = db::criar_cliente("C");
    int n = 0;
    auto prazo = [&](const char* fim, const char* tipo = "prazo") {
        // One day before the end, counted one day: the end is exactly `fim`.
        auto id = db::criar_prazo(c, std::to_string(++n), std::nullopt, tipo, std::nullopt,
                                  db::_mais_dias(fim, -1), 1, 0);
        EXPECT_TRUE(id);
        return *id;
    };
    prazo("2024-05-14");                     // yesterday: overdue
    prazo("2024-05-15");                     // today: within 30 days, not overdue
    prazo("2024-06-14", "prorrogacao");      // today + 30: within
    prazo("2024-06-15");                     // today + 31: neither
    db::concluir_prazo(prazo("2024-05-20")); // done: not counted
    EXPECT_EQ(db::resumo_prazos(),
              (core::Registro{{"abertos", 4}, {"vencidos", 1}, {"em30", 2}, {"prorrogacoes", 1}}));

    prazo("2024-09-01");
    prazo("2024-09-30");
    auto meses = db::prazos_por_mes();
    EXPECT_EQ(meses, (core::Registros{{{"mes", "2024-05"}, {"n", 1}},
                                      {{"mes", "2024-06"}, {"n", 2}},
                                      {{"mes", "2024-09"}, {"n", 2}}}));
    EXPECT_EQ(db::prazos_por_mes(2).size(), 2u);
}

TEST_F(Prazos, PorMesSoMesesComPrazos) {
    int64_t c = db::criar_cliente("C");
    core::fixar_hoje("2024-03-10");
    db::criar_prazo(c, "1", std::nullopt, "prazo", std::nullopt, "2024-03-01", 8, 0); // ended yesterday
    db::criar_prazo(c, "2", std::nullopt, "prazo", std::nullopt, "2024-03-01", 20, 0);
    db::criar_prazo(c, "3", std::nullopt, "prazo", std::nullopt, "2024-06-01", 2, 0);
    EXPECT_EQ(db::prazos_por_mes(),
              (core::Registros{{{"mes", "2024-03"}, {"n", 1}}, {{"mes", "2024-06"}, {"n", 1}}}));
}

} // namespace
