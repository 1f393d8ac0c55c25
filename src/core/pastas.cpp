#include "core/pastas.h"

#include "shell/app_identity.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace core {

std::filesystem::path pasta_dados() {
    if (const char* v = std::getenv("BRV_DATA_DIR")) {
        if (!*v) return std::filesystem::current_path();
        return std::filesystem::path(v);
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : ".";
    }
    return std::filesystem::path(home) / app_identity::DATA_DIR_NAME;
}

std::filesystem::path pasta_do_programa() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

} // namespace core
