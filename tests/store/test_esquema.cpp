#include "core/sqlite.h"
#include "store/db.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

int64_t contar(core::Conexao& c, const std::string& tipo) {
    return *c.escalar_int("SELECT COUNT(*) FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'",
                          {tipo});
}

TEST(Esquema, CriaTudoNumaPastaVazia) {
    testkit::PastaTemp t;
    db::configurar(t.str("operacional.sqlite"));
    auto& c = db::conn();
    EXPECT_EQ(contar(c, "table"), 13);
    // The seven indexes of the layout, unchanged, plus those the store's hot lookups need.
    auto ix = c.consultar(
        "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    core::Registros esperado;
    for (auto [nome, sql] : std::vector<std::pair<const char*, const char*>>{
             {"ix_cart_cliente", "carteira (cliente_id)"},
             {"ix_cart_numero", "carteira (numero)"},
             {"ix_comp_data", "compromisso (data)"},
             {"ix_nota_escopo", "nota (escopo, escopo_id)"},
             {"ix_ocor_cliente", "ocorrencia (cliente_id)"},
             {"ix_ocor_numero", "ocorrencia (numero, numero_rpi)"},
             {"ix_ocor_status", "ocorrencia (status, severidade)"},
             {"ix_ocor_status_cliente", "ocorrencia (status, cliente_id)"},
             {"ix_prazo_cliente", "prazo (cliente_id)"},
             {"ix_prazo_tipo", "prazo (status, tipo)"},
             {"ix_prazo_venc", "prazo (status, data_fim)"},
             {"ix_reuniao_data", "reuniao (data)"}})
        esperado.push_back({{"name", nome}, {"sql", std::string("CREATE INDEX ") + nome + " ON " + sql}});
    EXPECT_EQ(ix, esperado);
    EXPECT_EQ(*c.escalar_int("SELECT COUNT(*) FROM regra_despacho"), 9);
    EXPECT_EQ(*c.escalar_int("SELECT COUNT(*) FROM regra_despacho WHERE conferido IS NULL AND ativo IS NULL"),
              9);
}

TEST(Esquema, ConfigurarDuasVezesNaoMudaNadaEEdicaoSobrevive) {
    testkit::PastaTemp t;
    db::configurar(t.str("op.sqlite"));
    db::conn().executar("UPDATE regra_despacho SET severidade = 'atencao' WHERE codigo = 'IPAS023'");
    auto antes = db::conn().consultar("SELECT * FROM regra_despacho ORDER BY codigo");
    db::configurar(t.str("op.sqlite"));
    auto depois = db::conn().consultar("SELECT * FROM regra_despacho ORDER BY codigo");
    EXPECT_EQ(antes, depois);
    EXPECT_EQ(*db::conn().escalar_texto("SELECT severidade FROM regra_despacho WHERE codigo = 'IPAS023'"),
              "atencao");
}

TEST(Esquema, BancoAntigoGanhaColunasDaMigracao) {
    testkit::PastaTemp t;
    {
        core::Conexao c(t.str("velho.sqlite"));
        c.exec(R"SQL(
            CREATE TABLE carteira (id INTEGER PRIMARY KEY, cliente_id INTEGER NOT NULL, numero TEXT NOT NULL,
                apelido TEXT, prioridade INTEGER NOT NULL DEFAULT 0, monitorar INTEGER NOT NULL DEFAULT 1,
                origem TEXT NOT NULL DEFAULT 'manual', incluido_em TEXT NOT NULL DEFAULT (datetime('now')),
                UNIQUE (cliente_id, numero));
            CREATE TABLE nota (id INTEGER PRIMARY KEY, escopo TEXT NOT NULL, escopo_id TEXT NOT NULL,
                texto TEXT NOT NULL, fixado INTEGER NOT NULL DEFAULT 0, criado_em TEXT);
            INSERT INTO carteira (cliente_id, numero) VALUES (1, '900000001');)SQL");
    }
    db::configurar(t.str("velho.sqlite"));
    auto r = db::conn().consultar_um("SELECT etapa, protocolo FROM carteira");
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["etapa"].is_null());
    EXPECT_TRUE((*r)["protocolo"].is_null());
    // Added by the migration, nota.tipo is a plain nullable column without the default.
    auto tipo = db::conn().consultar_um(
        "SELECT \"notnull\", dflt_value FROM pragma_table_info('nota') WHERE name = 'tipo'");
    ASSERT_TRUE(tipo);
    EXPECT_EQ((*tipo)["notnull"], 0);
    EXPECT_TRUE((*tipo)["dflt_value"].is_null());
}

TEST(Esquema, MetaGetEMetaSet) {
    testkit::PastaTemp t;
    db::configurar(t.str("op.sqlite"));
    EXPECT_EQ(db::meta_get("nunca"), "");
    EXPECT_EQ(db::meta_get("nunca", "dark"), "dark");
    db::meta_set("tema_padrao", "light");
    db::meta_set("tema_padrao", "dark2");
    EXPECT_EQ(db::meta_get("tema_padrao", "x"), "dark2");
    EXPECT_EQ(*db::conn().escalar_int("SELECT COUNT(*) FROM meta WHERE chave = 'tema_padrao'"), 1);
}

TEST(Esquema, UmaConexaoPorThread) {
    testkit::PastaTemp t;
    db::configurar(t.str("op.sqlite"));
    core::Conexao* a = &db::conn();
    EXPECT_EQ(a, &db::conn());
    core::Conexao* b = nullptr;
    std::thread th([&] { b = &db::conn(); });
    th.join();
    EXPECT_NE(a, b);
}

TEST(Esquema, ArquivoQueNaoESqliteFalha) {
    testkit::PastaTemp t;
    testkit::escrever(t.path() / "op.sqlite", std::string(4096, 'x'));
    EXPECT_THROW(db::configurar(t.str("op.sqlite")), core::ErroSql);
}

} // namespace
