#include "janela_x11.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testes_x11 {

namespace {

struct FecharDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using Conexao = std::unique_ptr<Display, FecharDisplay>;

Conexao abrir(const std::string& display, const std::string& xauthority) {
    setenv("XAUTHORITY", xauthority.c_str(), 1);
    return Conexao(XOpenDisplay(display.c_str()));
}

std::string titulo_de(Display* d, Window w) {
    Atom nome = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom tipo;
    int formato;
    unsigned long n, resto;
    unsigned char* dados = nullptr;
    std::string r;
    if (XGetWindowProperty(d, w, nome, 0, 1024, False, utf8, &tipo, &formato, &n, &resto, &dados) ==
            Success &&
        dados) {
        r.assign(reinterpret_cast<char*>(dados), n);
        XFree(dados);
    }
    return r;
}

} // namespace

std::optional<Janela> procurar(const std::string& display, const std::string& xauthority,
                               const std::string& titulo) {
    auto d = abrir(display, xauthority);
    if (!d) return std::nullopt;
    Window raiz, pai, *filhos = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d.get(), DefaultRootWindow(d.get()), &raiz, &pai, &filhos, &n)) return std::nullopt;
    std::optional<Janela> achada;
    for (unsigned int i = 0; i < n && !achada; ++i) {
        XWindowAttributes at;
        if (!XGetWindowAttributes(d.get(), filhos[i], &at) || at.map_state != IsViewable) continue;
        if (titulo_de(d.get(), filhos[i]) != titulo) continue;
        Janela j;
        j.id = filhos[i];
        j.largura = at.width;
        j.altura = at.height;
        XSizeHints dicas;
        long supridos = 0;
        if (XGetWMNormalHints(d.get(), filhos[i], &dicas, &supridos) && (dicas.flags & PMinSize)) {
            j.largura_min = dicas.min_width;
            j.altura_min = dicas.min_height;
        }
        achada = j;
    }
    if (filhos) XFree(filhos);
    return achada;
}

std::optional<unsigned long> cor_em(const std::string& display, const std::string& xauthority,
                                    unsigned long id, int x, int y) {
    auto d = abrir(display, xauthority);
    if (!d) return std::nullopt;
    XImage* img = XGetImage(d.get(), id, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    unsigned long p = XGetPixel(img, 0, 0);
    unsigned long cor = ((p & img->red_mask) >> __builtin_ctzl(img->red_mask) << 16) |
                        ((p & img->green_mask) >> __builtin_ctzl(img->green_mask) << 8) |
                        ((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
    XDestroyImage(img);
    return cor;
}

bool pedir_fechamento(const std::string& display, const std::string& xauthority, unsigned long id) {
    auto d = abrir(display, xauthority);
    if (!d) return false;
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = id;
    ev.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    bool ok = XSendEvent(d.get(), id, False, NoEventMask, &ev) != 0;
    XFlush(d.get());
    return ok;
}

} // namespace testes_x11
