#pragma once

// A fresh operational database per test, and "today" fixed so date rules meet known days.

#include "core/datas.h"
#include "store/db.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class Banco : public ::testing::Test {
  protected:
    void SetUp() override {
        db::configurar(pasta.str("operacional.sqlite"));
        core::fixar_hoje("2024-05-15");
    }
    void TearDown() override { core::fixar_hoje(std::nullopt); }

    static int64_t contar(const std::string& sql, const core::Params& p = {}) {
        return db::conn().escalar_int(sql, p).value_or(-1);
    }
    // Time stamps have one-second resolution; tests that need an order set them.
    static void carimbar(const char* tabela, int64_t id, const std::string& quando) {
        db::conn().executar(std::string("UPDATE ") + tabela + " SET criado_em = ? WHERE id = ?",
                            {quando, id});
    }
    template <class F> static std::vector<std::string> coluna(const core::Registros& rs, F campo) {
        std::vector<std::string> out;
        for (const auto& r : rs)
            out.push_back(campo(r));
        return out;
    }
    static std::vector<int64_t> ids(const core::Registros& rs) {
        std::vector<int64_t> out;
        for (const auto& r : rs)
            out.push_back(r["id"].get<int64_t>());
        return out;
    }

    testkit::PastaTemp pasta;
};
