#include "src/core/log_setup.h"

#include <string>

#include "src/core/build_version.h"
#include "src/core/settings.h"

namespace velmora {

client_log::LogConfig make_log_config() {
  client_log::LogConfig config;
  config.log_dir = client_log::default_log_dir(kProductKey);
  config.product = std::string(kProductKey);
  config.version = build_version();
  config.source_name = "main";
  config.own_file = "gui.jsonl";
  // The product's other programs write the first three into the same folder.
  config.files = {"desktop.jsonl", "bridge.jsonl", "vexa.jsonl", "gui.jsonl"};
  return config;
}

}  // namespace velmora
