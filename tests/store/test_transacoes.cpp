#include "banco.h"

#include "core/sqlite.h"

namespace {

using Transacoes = Banco;

// What another connection (a page's thread) sees: committed data only.
int64_t visto_de_fora(const std::string& caminho, const char* sql) {
    core::Conexao outra(caminho);
    return *outra.escalar_int(sql);
}

TEST_F(Transacoes, SozinhaComitaDentroDeOutraJunta) {
    const std::string arq = pasta.str("operacional.sqlite");
    int64_t c = db::criar_cliente("C");
    db::excluir_cliente(db::criar_cliente("D"));
    db::adicionar_a_carteira(c, {"1", "2"});
    EXPECT_FALSE(db::conn().em_transacao());
    EXPECT_EQ(visto_de_fora(arq, "SELECT COUNT(*) FROM carteira"), 2);

    {
        // One edition: occurrences, deadlines, sightings and the mark stand or fall together.
        core::Transacao tx(db::conn());
        int64_t o = db::criar_ocorrencia(c, "1", 2780, "IPAS029", "t", "critico");
        db::criar_prazo(c, "1", o, "deferimento", "art. 162 da LPI", "2024-05-07", 60, 30);
        db::registrar_desconhecido("IPAS999", "x", 2780);
        db::adicionar_a_carteira(c, {"3"});
        db::excluir_cliente(c);
        db::marcar_edicao(2780, 5, "07/05/2024", 1);
        EXPECT_TRUE(db::conn().em_transacao()); // the inner operations did not commit
        // The caller's transaction is dropped without commit.
    }
    EXPECT_FALSE(db::conn().em_transacao());
    EXPECT_EQ(contar("SELECT COUNT(*) FROM ocorrencia"), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM prazo"), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM despacho_desconhecido"), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM rpi_edicao"), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM carteira"), 2);
    EXPECT_TRUE(db::obter_cliente(c));

    {
        core::Transacao tx(db::conn());
        db::criar_ocorrencia(c, "1", 2780, "IPAS029", "t", "critico");
        db::marcar_edicao(2780, 5, "07/05/2024", 1);
        EXPECT_EQ(visto_de_fora(arq, "SELECT COUNT(*) FROM rpi_edicao"), 0);
        tx.commit();
    }
    EXPECT_EQ(visto_de_fora(arq, "SELECT COUNT(*) FROM ocorrencia"), 1);
    EXPECT_EQ(visto_de_fora(arq, "SELECT COUNT(*) FROM rpi_edicao"), 1);
}

TEST_F(Transacoes, FalhaNoMeioDesfazOQueAOperacaoFez) {
    int64_t c = db::criar_cliente("C");
    db::adicionar_a_carteira(c, {"1"});
    // A trigger makes the last statement of the deletion fail after the first ones ran.
    db::conn().exec("CREATE TRIGGER falha BEFORE DELETE ON cliente BEGIN SELECT RAISE(ABORT, 'não'); END");
    EXPECT_THROW(db::excluir_cliente(c), core::ErroSql);
    EXPECT_FALSE(db::conn().em_transacao());
    EXPECT_EQ(contar("SELECT COUNT(*) FROM carteira"), 1);
}

} // namespace
