#pragma once

// Looks at a top-level window on an X display from outside, the way a window manager would.

#include <optional>
#include <string>

namespace testes_x11 {

struct Janela {
    unsigned long id = 0;
    int largura = 0, altura = 0;
    int largura_min = 0, altura_min = 0; // 0 when the window sets no minimum
};

// The top-level window with this title, if it is mapped on `display` (with `xauthority`).
std::optional<Janela> procurar(const std::string& display, const std::string& xauthority,
                               const std::string& titulo);
// The colour (0xRRGGBB) shown at (x, y) inside the window, when it can be read.
std::optional<unsigned long> cor_em(const std::string& display, const std::string& xauthority,
                                    unsigned long id, int x, int y);
// Asks the window to close, as the title bar's close button does.
bool pedir_fechamento(const std::string& display, const std::string& xauthority, unsigned long id);

} // namespace testes_x11
