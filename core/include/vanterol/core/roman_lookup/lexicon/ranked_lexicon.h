// Helpers of the ranked lexicon's build: gram postings and boundary tags.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/lexicon/types.h"

namespace vanterol_core::roman_lookup {

// Appends `id` under every two-character gram of `key` (characters i and
// i + 1 for each i), once per occurrence. Keys of fewer than two characters
// add nothing. Bytes that are not UTF-8 count as characters of their own.
void push_grams(EntryIdListMap& grams, std::string_view key, std::size_t id);

// (first tag, last tag): the dominant tags of the first and last words of
// `target`, words being its pieces between White_Space characters. Either is
// absent when the word has no dominant tag; both when the target has no word.
std::pair<std::optional<std::string>, std::optional<std::string>> boundary_tags_for_target(
    std::string_view target, const CorpusStats& stats);

}  // namespace vanterol_core::roman_lookup
