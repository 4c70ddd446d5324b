#include "save_journal.h"

#include <cstdio>
#include <set>
#include <string>
#include <system_error>

#include "vanterol/support/files.h"

namespace vanterol_config::detail {
namespace {

namespace fs = std::filesystem;
using Error = tl::unexpected<ConfigError>;

// A journal is a few paths; anything larger is not one of ours.
constexpr std::uint64_t kMaxJournalBytes = 1u << 20;

// Records of two NUL-ended absolute paths: the temporary, then its target.
std::string journal_text(std::span<const StagedFile> files) {
  std::string text;
  for (const StagedFile& f : files) {
    text += fs::absolute(f.temporary).string() + '\0';
    text += fs::absolute(f.target).string() + '\0';
  }
  return text;
}

// The journal's records that a save of ours could have written: a temporary
// beside its target, named for it. Anything else is left alone.
std::vector<StagedFile> journal_records(std::string_view text) {
  std::vector<StagedFile> files;
  std::vector<std::string_view> paths;
  for (std::size_t end; (end = text.find('\0')) != std::string_view::npos;) {
    paths.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  for (std::size_t i = 0; i + 1 < paths.size(); i += 2) {
    StagedFile f{fs::path(paths[i]), fs::path(paths[i + 1])};
    if (f.temporary.is_absolute() && f.temporary.parent_path() == f.target.parent_path() &&
        is_temporary_of(f.temporary.filename().string(), f.target.filename().string())) {
      files.push_back(std::move(f));
    }
  }
  return files;
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Renames each staged file over its target; the ones that failed.
std::vector<StagedFile> rename_into_place(std::span<const StagedFile> files) {
  std::vector<StagedFile> failed;
  std::set<fs::path> dirs;
  for (const StagedFile& f : files) {
    if (!present(f.temporary)) continue;  // renamed before the save stopped
    if (std::rename(f.temporary.c_str(), f.target.c_str()) != 0) {
      failed.push_back(f);
    } else {
      dirs.insert(f.target.parent_path());
    }
  }
  for (const fs::path& dir : dirs) sync_directory(dir);
  return failed;
}

}  // namespace

void discard_staged(std::span<const StagedFile> files) {
  for (const StagedFile& f : files) std::remove(f.temporary.c_str());
}

tl::expected<void, ConfigError> commit_staged(const fs::path& root,
                                              std::span<const StagedFile> files) {
  auto journal = write_temporary(root, kJournalName, journal_text(files), std::nullopt);
  if (!journal) {
    discard_staged(files);
    return Error(journal.error());
  }
  // The one rename that switches the set.
  if (std::rename(journal->c_str(), (root / kJournalName).c_str()) != 0 || !sync_directory(root)) {
    ConfigError error = errno_error();
    std::remove(journal->c_str());
    std::remove((root / kJournalName).c_str());
    discard_staged(files);
    return Error(std::move(error));
  }
  if (!rename_into_place(files).empty()) return Error(errno_error());
  std::remove((root / kJournalName).c_str());
  sync_directory(root);
  return {};
}

std::vector<StagedFile> finish_interrupted_save(const fs::path& root) {
  auto bytes = vanterol_support::read_regular_file(root / kJournalName, kMaxJournalBytes,
                                                   vanterol_support::FileLinks::Refuse);
  if (!bytes) return {};
  const auto records =
      journal_records({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  std::vector<StagedFile> failed = rename_into_place(records);
  if (failed.empty()) {
    std::remove((root / kJournalName).c_str());
    sync_directory(root);
  }
  return failed;
}

fs::path pending_or(std::span<const StagedFile> pending, const fs::path& path) {
  if (pending.empty()) return path;
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(path, ec);
  for (const StagedFile& f : pending) {
    if (!ec && fs::weakly_canonical(f.target, ec) == wanted && !ec) return f.temporary;
  }
  return path;
}

}  // namespace vanterol_config::detail
