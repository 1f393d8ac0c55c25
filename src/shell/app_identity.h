#pragma once

// The program's identity, shared by the whole program (header only: every subsystem reads it).

#include <cstdlib>

namespace app_identity {

inline constexpr const char* APP_NAME = "Brivento Marcas";
inline constexpr const char* APP_SHORT_NAME = "BriventoMarcas";
inline constexpr const char* APP_VERSION = "0.1.0";
inline constexpr const char* DATA_DIR_NAME = "BriventoMarcas";
inline constexpr const char* INSTALL_DIR_NAME = "BriventoMarcas";
inline constexpr int PORT_RANGE_START = 8631;
inline constexpr const char* BASE_INPI_ARQUIVO = "inpi.sqlite";
inline constexpr const char* DB_OPERACIONAL = "operacional.sqlite";

// The account service base URL (scheme and host, no trailing slash): BRV_SITE_URL, else the default.
inline const char* SITE_URL() {
    const char* v = std::getenv("BRV_SITE_URL");
    return (v && *v) ? v : "https://brivento.com.br";
}

} // namespace app_identity
