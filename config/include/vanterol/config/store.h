// Loading and saving the configuration and its packs under one root directory:
// root/"config.toml" and root/"packs"/<key>".tsv".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "vanterol/config/config.h"
#include "vanterol/config/config_error.h"
#include "vanterol/config/pack.h"

namespace vanterol_config {

struct ConfigStoreData {
  Config config;
  std::vector<LexiconPack> packs;

  friend bool operator==(const ConfigStoreData&, const ConfigStoreData&) = default;
};

class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  virtual tl::expected<ConfigStoreData, ConfigError> load() const = 0;
  virtual tl::expected<void, ConfigError> save(const ConfigStoreData& data) const = 0;
};

class DesktopConfigStore final : public ConfigStore {
 public:
  // Rooted at desktop_config_dir(), or at "./vanterol" when there is none.
  DesktopConfigStore();
  explicit DesktopConfigStore(std::filesystem::path root) : root(std::move(root)) {}

  // A missing or empty "config.toml" gives the default configuration; each
  // enabled pack whose file is missing (or whose key is refused) is skipped,
  // and one larger than 16 MB is an error that says so. A save that stopped
  // after it was committed is finished first, and the temporaries of saves
  // that stopped before are removed.
  tl::expected<ConfigStoreData, ConfigError> load() const override;
  // Writes "config.toml" and each pack of `data.packs`, all or nothing: every
  // file is written to a temporary file beside it first, and only when all
  // are written does one rename (of a journal naming them) commit the set;
  // they are then renamed into place, and a save killed during that is
  // finished by the next load. A full disk, a folder that refuses a file or
  // a kill before the commit leave the old set whole. Where a path is a
  // symbolic link, the file it names is replaced and the link stays, and a
  // replaced file keeps its mode. Other pack files stay.
  tl::expected<void, ConfigError> save(const ConfigStoreData& data) const override;

  std::filesystem::path root;
};

// $XDG_CONFIG_HOME/vanterol (when set and not empty), else
// $HOME/.config/vanterol, else nothing.
std::optional<std::filesystem::path> desktop_config_dir();

tl::expected<ConfigStoreData, ConfigError> load_config();
tl::expected<void, ConfigError> save_config(const ConfigStoreData& data);

// root/"packs"/<key>".tsv". Nothing for a key that could leave the packs
// directory or is no file name: empty, holding "/" or NUL, or "..".
std::optional<std::filesystem::path> pack_path(const std::filesystem::path& root,
                                               std::string_view key);

}  // namespace vanterol_config
