#pragma once

// The web application: loading it configures the data folder, both databases' locations and the
// routes; serving it runs the loopback HTTP server.

#include <string>

namespace web {

// Loads the module in its fixed order (folders, INPI base location, operational database,
// templates, gate and routes). Throws on failure (the server then does not start).
void carregar();
// Serves on 127.0.0.1:porta until `parar` (0 takes any free port, see porta_em_uso in frame.h);
// false when it could not listen.
bool servir(int porta);
void parar();

} // namespace web
