#include "app/setup.h"

#include "api/service_clients.h"
#include "shell/tray.h"
#include "shell/window_commands.h"
#include "state/app_paths.h"
#include "state/dns_control.h"
#include "state/settings.h"
#include "state/shared_state.h"

namespace kavro {

Status basic_setup(App& app, std::uint64_t, std::function<std::unique_ptr<DnsBackend>()> make_backend) {
  auto dir = config_dir();
  if (!dir) return fail("no configuration folder: neither XDG_CONFIG_HOME nor HOME is usable");
  if (auto made = create_private_dir(*dir); !made) return fail(made.error());
  Settings settings = read_settings(*dir);
  SharedStateInit init{*dir, create_dns_control(*dir, settings.disconnect_mode, make_backend()), settings,
                       read_session_token(*dir), build_service_client(),
                       build_public_ip_client()};
  app.manage(std::make_shared<SharedState>(std::move(init)));
  if (auto tray = build_tray(app, {}); !tray) return fail(tray.error());
  attach_window_handlers(app);
  return {};
}

}  // namespace kavro
