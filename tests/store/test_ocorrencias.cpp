#include "banco.h"

namespace {

using Ocorrencias = Banco;

TEST_F(Ocorrencias, ListarPorGravidadeDepoisMaisNovas) {
    int64_t c = db::criar_cliente("C");
    int64_t d = db::criar_cliente("D");
    struct O {
        int64_t cli;
        const char* sev;
        const char* quando;
    };
    std::vector<int64_t> id;
    for (const O& o : std::vector<O>{{c, "informativo", "2024-05-10 10:00:00"},
                                     {c, "critico", "2024-05-01 10:00:00"},
                                     {d, "atencao", "2024-05-03 10:00:00"},
                                     {c, "critico", "2024-05-09 10:00:00"},
                                     {c, "", "2024-05-11 10:00:00"},
                                     {d, "oportunidade", "2024-05-02 10:00:00"},
                                     {c, "estranha", "2024-05-12 10:00:00"}}) {
        id.push_back(db::criar_ocorrencia(o.cli, "900000001", 2780, "IPAS029", "t", o.sev));
        carimbar("ocorrencia", id.back(), o.quando);
    }
    db::criar_ocorrencia(999, "900000001", 2780, "IPAS029", "cliente apagado", "critico");

    auto l = db::listar_ocorrencias();
    // Rank 3 holds "informativo", empty and unknown severities alike, newest first.
    EXPECT_EQ(ids(l), (std::vector<int64_t>{id[3], id[1], id[5], id[2], id[6], id[4], id[0]}));
    EXPECT_EQ(l[0]["cliente_nome"], "C");
    EXPECT_EQ(l[0]["codigo_despacho"], "IPAS029");
    EXPECT_EQ(l[0]["status"], "novo");
    EXPECT_EQ(l[0]["numero_rpi"], 2780);

    db::decidir_ocorrencia(id[1], "descartado");
    db::decidir_ocorrencia(id[1], "confirmado"); // a later decision overwrites
    EXPECT_EQ(ids(db::listar_ocorrencias("novo", std::nullopt, "critico")), (std::vector<int64_t>{id[3]}));
    EXPECT_EQ(ids(db::listar_ocorrencias("confirmado")), (std::vector<int64_t>{id[1]}));
    EXPECT_FALSE(db::listar_ocorrencias("confirmado")[0]["decidido_em"].is_null());
    EXPECT_EQ(ids(db::listar_ocorrencias("", d)), (std::vector<int64_t>{id[5], id[2]}));
    EXPECT_EQ(db::listar_ocorrencias("", 0, "").size(), 7u);
}

TEST_F(Ocorrencias, ResumoSeveridadeDobraNuloEmInformativo) {
    EXPECT_EQ(db::resumo_severidade().dump(),
              R"({"critico":0,"oportunidade":0,"atencao":0,"informativo":0})");
    int64_t c = db::criar_cliente("C");
    db::criar_ocorrencia(c, "1", 1, "A", "t", "critico");
    db::criar_ocorrencia(c, "1", 1, "B", "t", "informativo");
    db::criar_ocorrencia(c, "1", 1, "C", "t", "");
    db::conn().executar("INSERT INTO ocorrencia (cliente_id, numero) VALUES (?, '2')", {c}); // null severity
    db::criar_ocorrencia(c, "1", 1, "D", "t", "rara");
    db::criar_ocorrencia(c, "1", 1, "D", "t", "grave"); // between two known severities
    db::criar_ocorrencia(c, "1", 1, "D", "t", "grave");
    db::decidir_ocorrencia(db::criar_ocorrencia(c, "1", 1, "E", "t", "atencao"), "arquivado");
    EXPECT_EQ(db::resumo_severidade().dump(),
              R"({"critico":1,"oportunidade":0,"atencao":0,"informativo":3,"grave":2,"rara":1})");
}

TEST_F(Ocorrencias, UltimaMovimentacao) {
    EXPECT_TRUE(db::ultima_movimentacao({}).empty());
    int64_t c = db::criar_cliente("C");
    int64_t d = db::criar_cliente("D");
    db::criar_ocorrencia(c, "1", 2780, "IPAS006", "velha", "atencao");
    db::criar_ocorrencia(d, "1", 2790, "IPAS029", "primeira da 2790", "critico");
    db::criar_ocorrencia(c, "1", 2790, "IPAS023", "última da 2790", "informativo");
    db::criar_ocorrencia(c, "1", std::nullopt, "_PRORROGACAO", "renovação", "oportunidade");
    db::criar_ocorrencia(c, "2", std::nullopt, "_PRORROGACAO", "só renovação", "oportunidade");
    db::criar_ocorrencia(c, "BR 70 2024 000233-7", 2790, "IPAS029", "impresso", "critico");

    auto m = db::ultima_movimentacao({"1", "2", "7020240002337", "sem"});
    ASSERT_EQ(m.size(), 2u); // exact text only: the printed form is not the stored digits
    EXPECT_EQ(m.at("1"), (core::Registro{{"numero", "1"},
                                         {"descricao", "última da 2790"},
                                         {"codigo_despacho", "IPAS023"},
                                         {"numero_rpi", 2790},
                                         {"severidade", "informativo"},
                                         {"criado_em", m.at("1")["criado_em"]},
                                         {"status", "novo"}}));
    EXPECT_EQ(m.at("2")["descricao"], "só renovação");
}

TEST_F(Ocorrencias, UltimaMovimentacaoEmFatias) {
    // More numbers than one slice holds, with the newest occurrence of a number in another slice's
    // range of the list, and a number repeated across slices.
    int64_t c = db::criar_cliente("C");
    std::vector<std::string> nums;
    {
        db::Escrita tx(db::conn());
        for (int i = 0; i < 1203; ++i) {
            nums.push_back(std::to_string(800000000 + i));
            std::string desc = "d";
            desc += std::to_string(i); // appended: GCC 12 misreports "literal" + string (-Wrestrict)
            db::criar_ocorrencia(c, nums.back(), 2000 + i % 7, "X", desc, "atencao");
        }
        tx.commit();
    }
    nums.push_back(nums.front());
    auto m = db::ultima_movimentacao(nums);
    ASSERT_EQ(m.size(), 1203u);
    EXPECT_EQ(m.at("800001202")["descricao"], "d1202");
    EXPECT_EQ(m.at("800000500")["numero_rpi"], 2000 + 500 % 7);
}

TEST_F(Ocorrencias, TopClientes) {
    int64_t a = db::criar_cliente("A");
    int64_t b = db::criar_cliente("B");
    db::criar_cliente("Vazio");
    db::adicionar_a_carteira(a, {"1"});
    db::adicionar_a_carteira(b, {"1", "2", "3"});
    db::criar_ocorrencia(a, "1", 1, "X", "t", "critico");
    db::criar_ocorrencia(a, "1", 1, "X", "t", "critico");
    auto t = db::top_clientes(2);
    EXPECT_EQ(t, (core::Registros{{{"id", b}, {"nome", "B"}, {"marcas", 3}, {"pend", 0}},
                                  {{"id", a}, {"nome", "A"}, {"marcas", 1}, {"pend", 2}}}));
    EXPECT_EQ(db::top_clientes().size(), 3u);
}

} // namespace
