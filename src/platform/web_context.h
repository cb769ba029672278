#pragma once
// The one web context all windows share: persistent storage in the
// application's data folder and the application's scheme answered from
// the embedded asset table.
#include <filesystem>

#include "platform/app_config.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace kavro {

// data_dir empty: storage in memory only.  The context keeps a pointer to
// `context`, which must outlive it.
WebKitWebContext* create_web_context(const AppContext& context, const std::filesystem::path& data_dir);

}  // namespace kavro
