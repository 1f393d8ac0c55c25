#include "shell/janela_web.h"

#include <gtk/gtk.h>
#include <stdexcept>
#include <webkit2/webkit2.h>

namespace app_launcher {

namespace {

// What the signal handlers report back to `abrir` once the loop has ended.
struct Estado {
    GtkWidget* janela = nullptr;
    std::string falha;
};

const char* motivo_terminou(WebKitWebProcessTerminationReason r) {
    switch (r) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "o processo web do WebKitGTK terminou de forma inesperada";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "o processo web do WebKitGTK excedeu o limite de memória";
    default:
        return "o processo web do WebKitGTK foi encerrado";
    }
}

class JanelaGtk final : public JanelaWeb {
  public:
    std::string nome() const override { return "WebKitGTK"; }

    std::string versao() const override {
        return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
               "." + std::to_string(webkit_get_micro_version());
    }

    void abrir(const std::string& titulo, const std::string& url, int largura, int altura, int largura_min,
               int altura_min) override {
        if (!gtk_init_check(nullptr, nullptr))
            throw std::runtime_error("não foi possível abrir o display (DISPLAY/WAYLAND_DISPLAY)");

        Estado estado;
        estado.janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (!estado.janela) throw std::runtime_error("gtk_window_new falhou");
        GtkWindow* janela = GTK_WINDOW(estado.janela);
        gtk_window_set_title(janela, titulo.c_str());
        gtk_window_set_default_size(janela, largura, altura);
        GdkGeometry geo{};
        geo.min_width = largura_min;
        geo.min_height = altura_min;
        gtk_window_set_geometry_hints(janela, nullptr, &geo, GDK_HINT_MIN_SIZE);

        GtkWidget* vista = webkit_web_view_new();
        if (!vista) {
            gtk_widget_destroy(estado.janela);
            throw std::runtime_error("webkit_web_view_new falhou");
        }
        gtk_container_add(GTK_CONTAINER(janela), vista);

        g_signal_connect(estado.janela, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                         nullptr);
        // A web process that dies leaves a blank window behind: treat it as a failed web view so
        // the launcher can fall back to a browser.
        g_signal_connect(vista, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason r, gpointer dados) {
                             auto* e = static_cast<Estado*>(dados);
                             e->falha = motivo_terminou(r);
                             if (e->janela) gtk_widget_destroy(e->janela);
                         }),
                         &estado);
        g_signal_connect(estado.janela, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer dados) {
                             static_cast<Estado*>(dados)->janela = nullptr;
                         }),
                         &estado);

        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), url.c_str());
        gtk_widget_show_all(estado.janela);
        gtk_main();
        if (estado.janela) gtk_widget_destroy(estado.janela);
        if (!estado.falha.empty()) throw std::runtime_error(estado.falha);
    }
};

} // namespace

std::unique_ptr<JanelaWeb> janela_padrao() {
    return std::make_unique<JanelaGtk>();
}

} // namespace app_launcher
