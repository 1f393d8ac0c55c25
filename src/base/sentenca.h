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

// The current row as a record, like core::Consulta::registro but with the fields reserved up
// front: batch queries build thousands of records, and the allocator was most of their cost.
inline core::Registro registro_de(sqlite3_stmt* st) {
    core::Registro r = core::Registro::object();
    auto& o = r.get_ref<core::Registro::object_t&>();
    int n = sqlite3_column_count(st);
    o.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char* nome = sqlite3_column_name(st, i);
        switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER:
            o.emplace(nome, sqlite3_column_int64(st, i));
            break;
        case SQLITE_FLOAT:
            o.emplace(nome, sqlite3_column_double(st, i));
            break;
        case SQLITE_NULL:
            o.emplace(nome, nullptr);
            break;
        default: {
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            o.emplace(nome, std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i))));
        }
        }
    }
    return r;
}

// Length in code points: the "shorter than n characters" rules count characters, not bytes.
inline size_t comprimento(std::string_view s) {
    size_t n = 0;
    for (unsigned char ch : s)
        n += (ch & 0xC0) != 0x80;
    return n;
}

} // namespace inpi_base
