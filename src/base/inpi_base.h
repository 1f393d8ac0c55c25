#pragma once

// The local, read-only copy of INPI's open data.

#include <optional>
#include <string>

namespace inpi_base {

// The INPI base location: records the path and discards the shared connection so that the next
// query sees a file replaced meanwhile. No I/O; a missing file is no error.
void configurar(const std::string& caminho);
// The configured path, or nullopt when none is configured.
std::optional<std::string> caminho();
// True when a path is configured and a file exists there (a zero-byte file counts).
bool disponivel();

} // namespace inpi_base
