// The search index as its users see it: the kind chosen by
// VANTEROL_SEARCH_INDEX (the n-gram index unless "symspell"), built from the
// roman keys or, for the n-gram kind, read in place from a view written for
// exactly these keys and settings.
#include <cstdlib>

#include "search_index_internal.h"

namespace vanterol_core::roman_lookup::search_index {

namespace detail {

// The environment is read afresh at each call, so changing the variable affects later builds,
// while an index already built keeps its kind.
bool symspell_chosen() {
  const char* choice = std::getenv("VANTEROL_SEARCH_INDEX");
  if (choice == nullptr) return false;
  std::string lowered(choice);
  for (char& c : lowered) {
    // Folds ASCII letters only, whatever the locale: "SymSpell" is accepted, but " symspell" with
    // a leading space still selects the n-gram index.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lowered == "symspell";
}

}  // namespace detail

namespace {

template <typename Keys>
SearchIndex build_any(const Keys& roman_keys, std::uint8_t use_similarity,
                      std::size_t min_gram_size, std::size_t max_gram_size) {
  // The views borrow the characters of roman_keys, so the caller's keys must stay alive until the
  // build returns.
  std::vector<std::string_view> views(roman_keys.begin(), roman_keys.end());
  SearchIndex out;
  if (detail::symspell_chosen()) {
    out.variant().emplace<SymSpellIndex>(SymSpellIndex::build(views, use_similarity));
  } else {
    // Any nonzero use_similarity becomes true here, so 1 and 2 act alike; the gram sizes matter to
    // this kind only.
    out.variant().emplace<NgramSearchIndex>(
        NgramSearchIndex::build(views, use_similarity != 0, min_gram_size, max_gram_size));
  }
  return out;
}

}  // namespace


SearchIndex SearchIndex::build(std::span<const std::string_view> roman_keys,
                               std::uint8_t use_similarity, std::size_t min_gram_size,
                               std::size_t max_gram_size) {
  return build_any(roman_keys, use_similarity, min_gram_size, max_gram_size);
}

SearchIndex SearchIndex::build(std::span<const std::string> roman_keys, std::uint8_t use_similarity,
                               std::size_t min_gram_size, std::size_t max_gram_size) {
  return build_any(roman_keys, use_similarity, min_gram_size, max_gram_size);
}

// Must run on the thread that will search, since the tables belong to the calling thread; without
// a view it does nothing.
void SearchIndex::prepare_thread() const {
  if (view_ && view_->dense_searchable()) detail::prepare_dense_scratch(*view_);
}

std::vector<ScoredKey> SearchIndex::search(std::string_view normalized_key) const {
  // A view takes precedence: when one is set, index_ was never filled by a build and must not be
  // consulted.
  if (view_) return view_->search(normalized_key);
  return std::visit([&](const auto& index) { return index.search(normalized_key); }, index_);
}

SearchIndex SearchIndex::build_or_view(std::span<const std::string_view> roman_keys,
                                       std::uint8_t use_similarity, std::size_t min_gram_size,
                                       std::size_t max_gram_size, const NgramSearchView* view) {
  // The order matters: the null test guards every dereference, and the digest, which needs the
  // keys themselves, comes last. A view with gram sizes 2 to 3, asked for 2 to 4, is turned down
  // before any key is digested.
  if (view != nullptr && !detail::symspell_chosen() && view->min_gram_size() == min_gram_size &&
      view->max_gram_size() == max_gram_size && view->use_similarity() == (use_similarity != 0) &&
      keys_digest(roman_keys) == view->keys_digest()) {
    SearchIndex out;
    // Copies the view object, so the caller's pointer is not kept after the return.
    out.view_ = *view;
    return out;
  }
  return build(roman_keys, use_similarity, min_gram_size, max_gram_size);
}

SearchIndex SearchIndex::build_or_view(std::span<const std::string> roman_keys,
                                       std::uint8_t use_similarity, std::size_t min_gram_size,
                                       std::size_t max_gram_size, const NgramSearchView* view) {
  // Only views are made, not copies of the strings, so both key types go through the same
  // acceptance test and fallback build.
  const std::vector<std::string_view> keys(roman_keys.begin(), roman_keys.end());
  return build_or_view(std::span<const std::string_view>(keys), use_similarity, min_gram_size,
                       max_gram_size, view);
}

}  // namespace vanterol_core::roman_lookup::search_index
