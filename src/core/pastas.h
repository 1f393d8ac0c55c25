#pragma once

#include <filesystem>

namespace core {

// The data folder: BRV_DATA_DIR when set (an empty value means the current folder), else the
// user's home folder joined with "BriventoMarcas". Resolves only; callers create it.
std::filesystem::path pasta_dados();
// The folder that holds the running executable (where templates/ and static/ are installed).
std::filesystem::path pasta_do_programa();

} // namespace core
