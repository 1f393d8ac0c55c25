#include "base/inpi_base.h"
#include "base/pacotes.h"
#include "web/jobs.h"
#include "web/rotas.h"

namespace web {

void pagina_setup(const Pedido& p, httplib::Response& res) {
    // The setup page is where the missing-base notice leads: it does not repeat it.
    responder_pagina(res, "setup.html", ctx(p.req, p.secao, {{"sem_aviso_base", true}}));
}

void api_setup_baixar(const Pedido&, httplib::Response& res) {
    auto& estado = download_estado();
    // Once the base is there the first-run setup has nothing left to do; the settings page
    // updates an installed base.
    if (inpi_base::disponivel()) return responder_json(res, Json{{"ativo", estado.ativo()}, {"ok", true}});
    const std::string& base = BASE_INPI();
    bool iniciou = estado.disparar([base](const Progresso& progresso) {
        pacotes::instalar(base, pacotes::NUCLEO, progresso);
        inpi_base::configurar(base); // the next query opens the new file
        return ResultadoJob{true, ""};
    });
    if (!iniciou)
        return responder_json(res, Json{{"ativo", estado.ativo()}, {"ok", inpi_base::disponivel()}});
    responder_json(res, Json{{"ativo", true}});
}

void api_setup_estado(const Pedido&, httplib::Response& res) {
    Json j = download_estado().copia();
    j["disponivel"] = inpi_base::disponivel();
    j["pct"] = pct(j.value("baixado", int64_t{0}), j.value("total", int64_t{0}));
    responder_json(res, j);
}

} // namespace web
