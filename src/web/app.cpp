#include "web/app.h"

// FIXME: placeholder until the web frame lands.
namespace web {
void carregar() {}
bool servir(int) { return false; }
void parar() {}
} // namespace web
