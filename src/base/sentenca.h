#pragma once

// A statement prepared for one query on the shared base connection and finalized with it. The
// connection's own cache is per connection, not per thread; every query here brings its own.

#include "core/sqlite.h"

#include <memory>
#include <string_view>

namespace inpi_base {

struct Finalizar {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

inline sqlite3_stmt* preparar_avulsa(core::Conexao& c, std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c.get(), sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        c.falhar(rc);
    }
    return st;
}

// Members in this order: the cursor resets the statement before it is finalized.
struct Sentenca {
    Sentenca(core::Conexao& c, std::string_view sql, const core::Params& p = {})
        : st(preparar_avulsa(c, sql)), q(c, st.get(), p) {}
    std::unique_ptr<sqlite3_stmt, Finalizar> st;
    core::Consulta q;
};

// True when the base carries the substring index on titulo_norm.
bool _tem_indice_substring(core::Conexao& c);

// Length in code points: the "shorter than n characters" rules count characters, not bytes.
inline size_t comprimento(std::string_view s) {
    size_t n = 0;
    for (unsigned char ch : s)
        n += (ch & 0xC0) != 0x80;
    return n;
}

} // namespace inpi_base
