#pragma once

// Package fixtures: tiny package databases written directly (for the layouts and faults tests need),
// zipping a database into a package archive, and the fake repository that serves them.

#include <cstdint>
#include <filesystem>
#include <string>

namespace gerador_pacotes {

struct Opcoes {
    std::string natureza = "marca";
    int processos = 3;
    // Ids start here, so a test can give a package ids that would collide without the offsets.
    int64_t primeiro_id = 1;
    // Prefix of the numbers and titles, so that two versions of a package can be told apart.
    std::string marca = "P";
    // The core layout (status and date columns, situacao, meta, ix_pt_nome); else the optional
    // package layout of three tables.
    bool nucleo = true;
    // Leaves pi_classe without `sistema`: a package whose merge fails at its last copy.
    bool sem_sistema = false;
};

// Writes a small package database: each process has two parties and two classes.
void criar_pacote(const std::filesystem::path& arquivo, const Opcoes& o);

// Writes `zip` holding `arquivo` under the member name `membro` (deflated), plus, when given,
// a small text member placed before it so that member order matters.
void zipar(const std::filesystem::path& arquivo, const std::filesystem::path& zip, const std::string& membro,
           bool com_leia_me = false);

} // namespace gerador_pacotes
