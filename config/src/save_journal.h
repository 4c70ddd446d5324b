// Saving the whole set at once. Every file of a save is first written beside
// its target (stage_file); then a journal naming each temporary and its
// target is put in place by one rename, and from that moment the new set is
// the one a load reads. The temporaries are then renamed over their targets
// and the journal removed. A load or save that finds a journal finishes its
// renames first; temporaries without a journal belong to a save that never
// got that far, so the old set stands and they are removed as stale.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "file_io.h"
#include "vanterol/config/config_error.h"

namespace vanterol_config::detail {

inline constexpr std::string_view kJournalName = ".save-journal";

// Removes the temporaries of files not committed.
void discard_staged(std::span<const StagedFile> files);

// Commits `files`, all staged, to `root`. A failure before the journal is in
// place removes the temporaries and leaves every target as it was; a failure
// after it leaves the journal, so the next load finishes the save.
tl::expected<void, ConfigError> commit_staged(const std::filesystem::path& root,
                                              std::span<const StagedFile> files);

// Finishes the save whose journal is at `root`, if there is one. Gives the
// staged files it could not rename (a target's directory turned read-only):
// their temporaries hold the set's text, and a load reads them instead.
std::vector<StagedFile> finish_interrupted_save(const std::filesystem::path& root);

// Where the text of `path` is: the temporary of `pending` that stands for it,
// or `path` itself.
std::filesystem::path pending_or(std::span<const StagedFile> pending,
                                 const std::filesystem::path& path);

}  // namespace vanterol_config::detail
