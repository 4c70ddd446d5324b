#include "vanterol/config/store.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "file_io.h"
#include "save_journal.h"
#include "vanterol/support/unicode.h"

namespace vanterol_config {
namespace {

using Error = tl::unexpected<ConfigError>;
namespace fs = std::filesystem;

ConfigError refused_key(std::string_view key) {
  std::string shown;
  for (char c : key) {
    shown += c == '\0' ? std::string_view("\\0") : std::string_view(&c, 1);
  }
  return ConfigError::io(std::make_error_code(std::errc::invalid_argument),
                         "pack key cannot name a file: \"" + shown + "\"");
}

// A pack past the bound is named, with the bound, rather than read.
ConfigError pack_error(std::string_view key, const ConfigError& error) {
  if (error.io_code() != std::errc::file_too_large) return error;
  return ConfigError::io(std::make_error_code(std::errc::file_too_large),
                         "pack \"" + std::string(key) + "\" is larger than the " +
                             std::to_string(detail::kMaxPackBytes >> 20) + " MB a pack may hold");
}

// Temporaries of saves that stopped half-way, in the two folders saves
// write to.
void remove_stale_temporaries(const fs::path& root) {
  const auto now = std::chrono::system_clock::now();
  detail::remove_stale_temporaries(root, now);
  detail::remove_stale_temporaries(root / "packs", now);
}

}  // namespace

std::optional<fs::path> desktop_config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0')
    return fs::path(xdg) / "vanterol";
  if (const char* home = std::getenv("HOME"); home != nullptr)
    return fs::path(home) / ".config" / "vanterol";
  return std::nullopt;
}

DesktopConfigStore::DesktopConfigStore()
    : root(desktop_config_dir().value_or(fs::path(".") / "vanterol")) {}

std::optional<fs::path> pack_path(const fs::path& root, std::string_view key) {
  // The key becomes one file name inside "packs"; anything that could name
  // another place, or no file at all, is refused.
  if (key.empty() || key == ".." || key.find('/') != std::string_view::npos ||
      key.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string name(key);
  name += ".tsv";
  return root / "packs" / name;
}

tl::expected<ConfigStoreData, ConfigError> DesktopConfigStore::load() const {
  // A save that stopped after its commit is finished first; only when none
  // is pending are the temporaries of saves that stopped before it removed.
  const auto pending = detail::finish_interrupted_save(root);
  if (pending.empty()) remove_stale_temporaries(root);
  ConfigStoreData data;
  auto text = detail::read_text_file(detail::pending_or(pending, root / "config.toml"),
                                     detail::kMaxConfigBytes);
  if (!text) return Error(text.error());
  // An empty file (one an editor or a full disk left) is no configuration.
  if (*text && !vanterol_support::trim_white_space(**text).empty()) {
    auto config = read_config_text(**text);
    if (!config) return Error(config.error());
    data.config = std::move(*config);
  }
  for (const auto& key : data.config.packs.enabled) {
    const auto path = pack_path(root, key);
    if (!path) continue;  // a refused key names no file, so the pack is missing
    auto pack_text = detail::read_text_file(detail::pending_or(pending, *path), detail::kMaxPackBytes);
    if (!pack_text) return Error(pack_error(key, pack_text.error()));
    if (!*pack_text) continue;
    data.packs.push_back(LexiconPack{key, "1", parse_pack_entries(**pack_text)});
  }
  return data;
}

tl::expected<void, ConfigError> DesktopConfigStore::save(const ConfigStoreData& data) const {
  // Every key is checked before anything is made or written, so a refused
  // one never leaves "config.toml" listing a pack that cannot be saved.
  std::vector<fs::path> pack_paths;
  pack_paths.reserve(data.packs.size());
  for (const auto& pack : data.packs) {
    auto path = pack_path(root, pack.key);
    if (!path) return Error(refused_key(pack.key));
    pack_paths.push_back(std::move(*path));
  }

  const fs::path packs_dir = root / "packs";
  std::error_code ec;
  fs::create_directories(packs_dir, ec);
  if (!ec) {
    const bool is_dir = fs::is_directory(packs_dir, ec);
    if (!ec && !is_dir) ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) return Error(ConfigError::io(ec));

  auto text = write_config_text(data.config);
  if (!text) return Error(text.error());

  // The set this one replaces must be whole before it is planned over.
  if (!detail::finish_interrupted_save(root).empty()) {
    return Error(ConfigError::io(std::make_error_code(std::errc::resource_unavailable_try_again),
                                 "an earlier save could not be finished"));
  }
  // Then every file: a name too long, a directory in the way or a broken link
  // fails the save while the old files are still as they were.
  auto config_plan = detail::plan_replace(root / "config.toml");
  if (!config_plan) return Error(config_plan.error());
  std::vector<detail::ReplacePlan> pack_plans;
  pack_plans.reserve(pack_paths.size());
  for (const auto& path : pack_paths) {
    auto plan = detail::plan_replace(path);
    if (!plan) return Error(plan.error());
    pack_plans.push_back(std::move(*plan));
  }

  // Every file is written before any replaces its old one: a full disk or a
  // directory that refuses a file leaves the old set whole.
  std::vector<detail::StagedFile> staged;
  const auto stage = [&](const detail::ReplacePlan& plan, std::string_view bytes) {
    auto file = detail::stage_file(plan, bytes);
    if (file) staged.push_back(std::move(*file));
    return file.has_value() ? tl::expected<void, ConfigError>() : Error(file.error());
  };
  auto staging = stage(*config_plan, *text);
  for (std::size_t i = 0; staging && i < data.packs.size(); ++i) {
    staging = stage(pack_plans[i], serialize_pack_entries(data.packs[i].entries));
  }
  if (!staging) {
    detail::discard_staged(staged);
    return staging;
  }
  if (auto r = detail::commit_staged(root, staged); !r) return r;
  remove_stale_temporaries(root);
  return {};
}

tl::expected<ConfigStoreData, ConfigError> load_config() { return DesktopConfigStore().load(); }

tl::expected<void, ConfigError> save_config(const ConfigStoreData& data) {
  return DesktopConfigStore().save(data);
}

}  // namespace vanterol_config
