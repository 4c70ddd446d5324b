// Forms of the span similarities over texts already split into chars or
// grams, so that one span's variants are decoded once for all its entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vanterol_core::decoder::detail {

double edit_similarity_chars(std::u32string_view key, std::u32string_view variant);

// `a` and `b` are the texts' char_ngrams, each sorted bytewise.
double gram_similarity_sorted(const std::vector<std::string>& a, const std::vector<std::string>& b,
                              std::string_view text_a, std::string_view text_b);

std::vector<std::string> sorted_grams(std::string_view text);

}  // namespace vanterol_core::decoder::detail
