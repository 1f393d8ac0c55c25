#pragma once

// A native window hosting a web view. The launcher only talks to this interface so that another
// platform can bring its own web view.

#include <memory>
#include <string>

namespace app_launcher {

class JanelaWeb {
  public:
    virtual ~JanelaWeb() = default;
    // The web-view component's name and version ("" when it reports none), for the log.
    virtual std::string nome() const = 0;
    virtual std::string versao() const = 0;
    // Shows one window loading `url` and runs its event loop on the calling (main) thread until
    // the user closes it. Throws std::runtime_error when the window cannot be created or the web
    // view fails while running.
    virtual void abrir(const std::string& titulo, const std::string& url, int largura, int altura,
                       int largura_min, int altura_min) = 0;
};

// The web view of this platform (WebKitGTK here).
std::unique_ptr<JanelaWeb> janela_padrao();

} // namespace app_launcher
