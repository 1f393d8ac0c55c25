#include "base/inpi_base.h"
#include "web/rotas.h"

namespace web {

void pagina_dashboard(const Pedido& p, httplib::Response& res) {
    // Without the INPI base most pages have nothing to show: lead to the installation first.
    if (!inpi_base::disponivel()) return redirecionar(res, "/setup");
    responder_pagina(res, "dashboard.html", ctx(p.req, p.secao));
}

} // namespace web
