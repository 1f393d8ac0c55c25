#include "banco.h"

namespace {

using Regras = Banco;

TEST_F(Regras, NoveRegrasEmOrdemDeGravidadeECodigo) {
    auto l = db::listar_regras();
    EXPECT_EQ(coluna(l, [](auto& r) { return r["codigo"].template get<std::string>(); }),
              (std::vector<std::string>{"IPAS006", "IPAS139", "IPAS360", "IPAS019", "IPAS024", "IPAS029",
                                        "IPAS089", "IPAS023", "IPAS158"}));
    EXPECT_EQ(db::regras_conferidas(), (std::pair<int64_t, int64_t>{0, 9}));
    auto m = db::regras();
    ASSERT_EQ(m.size(), 9u);
    const auto& r = m.at("IPAS029");
    EXPECT_EQ(r.size(), 10u);
    EXPECT_EQ(r["tipo_evento"], "deferimento");
    EXPECT_EQ(r["dias"], 60);
    EXPECT_EQ(r["prorrogacao_dias"], 30);
    EXPECT_EQ(r["texto_alerta"], "Pedido deferido — pagar concessão e 1º decênio.");
    EXPECT_TRUE(r["conferido"].is_null());
    EXPECT_TRUE(m.at("IPAS139")["base_legal"].is_null());
}

TEST_F(Regras, EdicaoEConferenciaSobrevivemAoConfigurar) {
    db::atualizar_regra("IPAS023", "atencao", 1, 0, "", 1);
    db::atualizar_regra("IPAS029", "x", 0, 5, "y", 0, 1); // review: only the mark
    db::atualizar_regra("IPAS024", "x", 0, 5, "y", 0, 0);
    db::atualizar_regra("NAOEXISTE", "critico", 1, 10, "z", 1);
    db::atualizar_regra("NAOEXISTE", "", 0, std::nullopt, "", std::nullopt, 1);

    db::configurar(pasta.str("operacional.sqlite"));
    auto m = db::regras();
    EXPECT_EQ(m.size(), 9u);
    EXPECT_EQ(m.at("IPAS023")["severidade"], "atencao");
    EXPECT_EQ(m.at("IPAS023")["gera_prazo"], 1);
    EXPECT_TRUE(m.at("IPAS023")["dias"].is_null()); // 0 days stored as null
    EXPECT_EQ(m.at("IPAS023")["texto_alerta"], "");
    EXPECT_EQ(m.at("IPAS023")["ativo"], 1);
    EXPECT_EQ(m.at("IPAS023")["tipo_evento"], "em_vigor");
    EXPECT_EQ(m.at("IPAS029")["conferido"], 1);
    EXPECT_EQ(m.at("IPAS029")["severidade"], "critico");
    EXPECT_EQ(m.at("IPAS029")["dias"], 60);
    EXPECT_EQ(m.at("IPAS024")["conferido"], 0);
    EXPECT_EQ(m.at("IPAS024")["texto_alerta"], "Pedido indeferido — prazo de recurso.");
    EXPECT_EQ(db::regras_conferidas(), (std::pair<int64_t, int64_t>{1, 9}));

    db::atualizar_regra("IPAS006", "atencao", 1, std::nullopt, "t", std::nullopt);
    EXPECT_TRUE(db::regras().at("IPAS006")["dias"].is_null());
    db::atualizar_regra("IPAS006", "atencao", 1, 45, "t", 1);
    EXPECT_EQ(db::regras().at("IPAS006")["dias"], 45);
}

TEST_F(Regras, DesconhecidoVistoTresVezes) {
    EXPECT_TRUE(db::desconhecidos_pendentes().empty());
    db::registrar_desconhecido("IPAS999", "Primeiro nome", 2780);
    db::registrar_desconhecido("IPAS999", "Outro nome", 2781);
    db::registrar_desconhecido("IPAS999", "Mais um", 2782);
    db::registrar_desconhecido("IPAS777", "Raro", 2781);
    auto l = db::desconhecidos_pendentes();
    EXPECT_EQ(
        l,
        (core::Registros{
            {{"codigo", "IPAS999"}, {"descricao", "Primeiro nome"}, {"visto_rpi", 2780}, {"ocorrencias", 3}},
            {{"codigo", "IPAS777"}, {"descricao", "Raro"}, {"visto_rpi", 2781}, {"ocorrencias", 1}}}));
}

TEST_F(Regras, Edicoes) {
    EXPECT_FALSE(db::ultima_edicao_processada());
    EXPECT_FALSE(db::edicao_processada(2780, 5));
    db::marcar_edicao(2780, 5, "07/05/2024", 3);
    db::marcar_edicao(2790, 6, "14/05/2024", 0);
    EXPECT_TRUE(db::edicao_processada(2780, 5));
    EXPECT_FALSE(db::edicao_processada(2780, 6));
    EXPECT_EQ(db::ultima_edicao_processada(), 2780);
    EXPECT_EQ(db::ultima_edicao_processada(6), 2790);
    EXPECT_FALSE(db::ultima_edicao_processada(7));

    // A second mark keeps the stored publication date and refreshes the rest.
    db::conn().executar("UPDATE rpi_edicao SET processado_em = '2000-01-01 00:00:00' WHERE numero = 2780");
    db::marcar_edicao(2780, 5, "outra", 9);
    auto r = db::conn().consultar("SELECT * FROM rpi_edicao WHERE numero = 2780");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["data_publicacao"], "07/05/2024");
    EXPECT_EQ(r[0]["ocorrencias"], 9);
    EXPECT_NE(r[0]["processado_em"], "2000-01-01 00:00:00");

    // A row without processado_em does not count; a highest number of 0 answers nothing.
    db::conn().executar("INSERT INTO rpi_edicao (numero, secao) VALUES (3000, 5)");
    EXPECT_FALSE(db::edicao_processada(3000, 5));
    EXPECT_EQ(db::ultima_edicao_processada(), 2780);
    db::marcar_edicao(0, 2, "", 0);
    EXPECT_FALSE(db::ultima_edicao_processada(2));
}

} // namespace
