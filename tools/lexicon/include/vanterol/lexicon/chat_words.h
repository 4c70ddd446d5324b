// Words of everyday chat that the word list's counts under-rate.
//
// The counts come from an encyclopedia and folktales, where the words people
// chat with (the pronouns and kin terms they address each other by, the
// answer and question particles, greetings, eating, sleeping, buying,
// money, feelings) are rare: ចាស "yes" is counted 13 times against 2,606
// for ចាស់ "old", though in chat "chas" nearly always means ចាស. Each such
// word's count is raised to the count of the corpus's word at a rank: the
// words nearly every message holds to the kEveryMessageRank-th, other
// everyday words to the kEverydayRank-th, the words of daily topics (food,
// the body, home, weather, school, work, health, shopping, feelings) to the
// kDailyTopicRank-th, so that they come before the
// encyclopedia's words of the same spelling unless those are among the most
// frequent of all. Counts already higher stay; words the list lacks are not
// added.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"

namespace vanterol_lexicon {

inline constexpr std::size_t kEveryMessageRank = 60;
inline constexpr std::size_t kEverydayRank = 300;
inline constexpr std::size_t kDailyTopicRank = 1000;

// The lists, in the normaliser's spelling.
std::span<const std::string_view> every_message_words();
std::span<const std::string_view> everyday_words();
std::span<const std::string_view> daily_topic_words();

// Raises the counts of the chat words that `counts` holds; returns how many
// it raised.
std::size_t raise_chat_word_counts(vanterol_core::roman_lookup::StringCountMap& counts);

}  // namespace vanterol_lexicon
