#pragma once
// The one web context all windows share: persistent storage in the
// application's data folder and the application's scheme answered from
// the embedded asset table.
#include <filesystem>

#include "platform/desktop/app_config.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace kavro {

// The engine keeps the pages' storage (and its own records, such as the
// sites' HSTS list) under data_dir and its caches under cache_dir; both are
// made private folders (mode 0700) first.  Either empty, or a folder that
// cannot be made private: nothing on disk, storage in memory only.  The
// context keeps a pointer to `context`, which must outlive it.
WebKitWebContext* create_web_context(const AppContext& context, const std::filesystem::path& data_dir,
                                     const std::filesystem::path& cache_dir);

}  // namespace kavro
