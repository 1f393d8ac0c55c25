#include "banco.h"

namespace {

using Agenda = Banco;

std::vector<std::string> eventos(const core::Registros& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs)
        out.push_back(r["data"].get<std::string>() + " " + r["evento"].get<std::string>() + " " +
                      r["hora"].get<std::string>());
    return out;
}

TEST_F(Agenda, OrdemDeUmDiaEBordasDoMes) {
    int64_t c = db::criar_cliente("C");
    db::criar_compromisso("2024-06-10", "sem hora", "", "", "compromisso", c);
    db::criar_reuniao(c, "2024-06-10", "reunião", "", "", "", "");
    db::criar_compromisso("2024-06-10", "às 14", "14:00", "15:00");
    db::criar_prazo(c, "1", std::nullopt, "prazo", std::nullopt, "2024-06-09", 1, 0);
    db::criar_compromisso("2024-06-10", "às 09", "09:30");
    db::criar_compromisso("2024-06-01", "primeiro dia", "");
    db::criar_prazo(c, "2", std::nullopt, "prazo", std::nullopt, "2024-06-29", 1, 0);
    db::concluir_prazo(*db::criar_prazo(c, "3", std::nullopt, "prazo", std::nullopt, "2024-06-09", 1, 0));
    db::criar_compromisso("2024-07-01", "fora", "08:00");
    db::criar_compromisso("2024-05-31", "fora", "08:00");
    db::criar_prazo(999, "4", std::nullopt, "prazo", std::nullopt, "2024-06-09", 1, 0); // client gone

    auto ag = db::agenda("2024-06-01", "2024-06-30");
    EXPECT_EQ(eventos(ag), (std::vector<std::string>{
                               "2024-06-01 compromisso ",
                               "2024-06-10 compromisso 09:30",
                               "2024-06-10 compromisso 14:00",
                               "2024-06-10 prazo ",
                               "2024-06-10 reuniao ",
                               "2024-06-10 compromisso ",
                               "2024-06-30 prazo ",
                           }));
    EXPECT_EQ(ag[5]["titulo"], "sem hora");
    EXPECT_EQ(ag[5]["cliente_nome"], "C");
    EXPECT_TRUE(ag[0]["cliente_nome"].is_null());
    EXPECT_TRUE(ag[0]["hora_inicio"].is_null());
    EXPECT_EQ(ag[2]["hora_fim"], "15:00");
    EXPECT_EQ(ag[3]["numero"], "1");
    EXPECT_EQ(ag[3]["status"], "aberto");
    EXPECT_EQ(ag[4]["titulo"], "reunião");
    EXPECT_TRUE(db::agenda("", "").empty());
}

TEST_F(Agenda, CompromissosDoDiaSemHoraPrimeiro) {
    int64_t c = db::criar_cliente("C");
    int64_t oito =
        db::criar_compromisso("2024-06-10", "às 8", "08:00", "", "audiencia", c, "Fórum", "obs", "Ana");
    int64_t sem = db::criar_compromisso("2024-06-10", "sem hora", "", "", "compromisso", 0);
    db::criar_compromisso("2024-06-11", "outro dia");
    auto l = db::compromissos_do_dia("2024-06-10");
    EXPECT_EQ(ids(l), (std::vector<int64_t>{sem, oito}));
    EXPECT_TRUE(l[0]["cliente_id"].is_null()); // 0 is stored as null
    EXPECT_TRUE(l[0]["hora_fim"].is_null());
    EXPECT_EQ(l[0]["local"], "");
    EXPECT_EQ(l[1]["tipo"], "audiencia");
    EXPECT_EQ(l[1]["cliente_nome"], "C");
    EXPECT_EQ(l[1]["responsavel"], "Ana");
    db::excluir_compromisso(oito);
    EXPECT_EQ(ids(db::compromissos_do_dia("2024-06-10")), (std::vector<int64_t>{sem}));
}

} // namespace
