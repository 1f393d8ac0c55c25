#include "web/rotas.h"

namespace web {

// Every route of the application, registered in this order. A route is one line: method, path
// ("{name}" marks a path parameter), handler, declared parameters, navigation section.
// Parameters are validated before the handler runs (see frame.h for texto/inteiro/..._obrig).
const std::vector<Rota>& rotas() {
    static const std::vector<Rota> tabela = {
        // Login, first access and logout come first, when the users' pages exist.

        // First-run setup:
        {"GET", "/setup", pagina_setup, {}, ""},
        {"POST", "/api/setup/baixar", api_setup_baixar, {}, ""},
        {"GET", "/api/setup/estado", api_setup_estado, {}, ""},

        {"GET", "/", pagina_dashboard, {}, "dash"},

        // Routes of later pages go here, in the order of the application's route table
        // (clients, portfolio, agenda, alerts, deadlines, searches, settings, packages).
    };
    return tabela;
}

} // namespace web
