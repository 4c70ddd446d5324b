/*
 * Checks the query methods of LegacyData against answers worked out by hand, first for a model
 * with its tables in memory, then for one that reads a dictionary image. The image tests start
 * from one tiny image, overwrite single values in it and build a model over the resulting bytes,
 * with or without the validation done on opening. They pin down two ways of meeting damage:
 * reading an entry's fields or a count throws an InvariantViolation with a fixed message and the
 * image error as cause, while candidate lookups return an empty list, or a frequency of 1.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "roman_lookup/dict/image_test_support.h"
#include "roman_lookup/lexicon/legacy_test_support.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"
#include "vanterol/support/invariant.h"

namespace vanterol_core::roman_lookup {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using testing::bytes_of;
using testing::owned_model;
using testing::row;
using testing::TestImage;
using vanterol_support::InvariantViolation;
namespace sec = image_section;

constexpr std::string_view kKa = "\u1780";
constexpr std::string_view kTov = "\u1791\u17C5";

// Runs `fn` and returns the (message, cause) of the invariant violation it
// throws; ("<none>", "") when it throws nothing.
std::pair<std::string, std::string> violation_of(const std::function<void()>& fn) {
  // Only InvariantViolation is caught, so another exception type escapes and fails the test.
  // Message and cause are copied into strings because the exception object is gone once the
  // handler ends.
  try {
    fn();
  } catch (const InvariantViolation& v) {
    return {v.message(), v.cause()};
  }
  return {"<none>", ""};
}

// --- Owned mode ----------------------------------------------------------

class OwnedQueries : public ::testing::Test {
 protected:
  // The rows with a key get ids 0 to 3 in row order. "tov" and "Tov" normalise to the same key but
  // lead to different targets, and the last row's empty key gives it no ranked entry. The corpus
  // count of 30 for kTov replaces its row frequency of 2.
  OwnedQueries() {
    CorpusStats corpus;
    corpus.tag_unigrams["NN"] = 12;
    corpus.surface_unigrams[std::string(kTov)] = 30;
    corpus.dominant_tags[std::string(kTov)] = {"VB", 3};
    data_ = owned_model({row("Angola", kKa, 4), row("tov", kTov, 2), row("tow", kTov, 2),
                         row("Tov", kKa, 1), row("", "x")},
                        std::move(corpus));
  }
  LegacyData data_;
};

TEST_F(OwnedQueries, TargetsAndKeysMatchExactlyAsStored) {
  // kKa ranks by its target frequency of 4, which comes from the "Angola" row, and not by the 1 of
  // the "Tov" row that matches here.
  EXPECT_THAT(data_.exact_targets("tov"), ElementsAre(kTov, kKa));  // frequency 30 before 4
  EXPECT_THAT(data_.exact_targets("Tov"), IsEmpty());               // tables hold normalised keys
  EXPECT_THAT(data_.exact_targets("angola"), ElementsAre(kKa));
  EXPECT_THAT(data_.exact_targets("missing"), IsEmpty());
  // Normalised keys under a target, in row order, lower case.
  EXPECT_THAT(data_.romans_for_target(kKa), ElementsAre("angola", "tov"));
  EXPECT_THAT(data_.romans_for_target(kTov), ElementsAre("tov", "tow"));
  EXPECT_THAT(data_.romans_for_target("tov"), IsEmpty());
  // The overload that fills a caller's list must drop the old contents, both when it finds keys
  // and, as below, when the target is unknown.
  std::vector<std::string_view> keys{"stale"};
  data_.romans_for_target(kKa, keys);
  EXPECT_THAT(keys, ElementsAre("angola", "tov"));
  data_.romans_for_target("tov", keys);
  EXPECT_THAT(keys, IsEmpty());
}

TEST_F(OwnedQueries, NormalisedRomanAndFrequencies) {
  EXPECT_EQ(data_.normalized_for_roman("Angola"), "angola");
  // A text outside the lexicon is still normalised, here by lower-casing, and not answered with an
  // empty string.
  EXPECT_EQ(data_.normalized_for_roman("NotInLexicon"), "notinlexicon");
  EXPECT_EQ(data_.target_frequency_for(kTov), 30u);
  // The larger of this target's two row frequencies, 4 and 1, as the corpus has no count for it.
  EXPECT_EQ(data_.target_frequency_for(kKa), 4u);
  // An unknown target counts as 1, not 0.
  EXPECT_EQ(data_.target_frequency_for("not a target"), 1u);
}

TEST_F(OwnedQueries, RankedIdsEntriesAndCounts) {
  // Rows 1 and 3 share the normalised key "tov"; row 2, "tow", has the same target as row 1 but
  // another key.
  EXPECT_THAT(data_.ranked_exact_entry_ids("tov"), ElementsAre(1, 3));
  EXPECT_THAT(data_.ranked_exact_entry_ids("Tov"), IsEmpty());
  EXPECT_THAT(data_.ranked_alias_entry_ids("sk:tv"), ElementsAre(1, 3));
  EXPECT_THAT(data_.ranked_alias_entry_ids("tov"), IsEmpty());  // a key is not its own alias
  // A reused list holds the last key's ids only.
  std::vector<std::size_t> ids{7, 8, 9};
  data_.ranked_exact_entry_ids("tov", ids);
  EXPECT_THAT(ids, ElementsAre(1, 3));
  data_.ranked_alias_entry_ids("tov", ids);
  EXPECT_THAT(ids, IsEmpty());
  ids = {7, 8, 9};
  data_.ranked_alias_entry_ids("sk:tv", ids);
  EXPECT_THAT(ids, ElementsAre(1, 3));

  const RankedEntryView tov = data_.ranked_entry(1);
  EXPECT_FALSE(tov.is_image());
  EXPECT_EQ(tov.target(), kTov);
  EXPECT_EQ(tov.canonical_roman(), "tov");
  EXPECT_EQ(tov.normalized_key(), "tov");
  // The corpus count, not the 2 written in the row.
  EXPECT_EQ(tov.frequency(), 30u);
  EXPECT_EQ(tov.frequency_lang(), "km");
  // The target is a single word, so its one dominant tag is both first and last.
  EXPECT_THAT(tov.first_tag(), Optional(std::string_view("VB")));
  EXPECT_THAT(tov.last_tag(), Optional(std::string_view("VB")));
  EXPECT_THAT(tov.alias_keys(), ::testing::Contains("sk:tv"));
  EXPECT_EQ(data_.ranked_entry(0).first_tag(), std::nullopt);

  EXPECT_EQ(data_.tag_unigram_count("NN"), 12u);
  // VB is known as a dominant tag, but that does not give it a unigram count.
  EXPECT_EQ(data_.tag_unigram_count("VB"), 0u);
  EXPECT_EQ(data_.corpus_surface_unigram_count(kTov), 30u);
  // This query reports the corpus alone: kKa has a target frequency of 4 from its rows and still
  // counts 0 here.
  EXPECT_EQ(data_.corpus_surface_unigram_count(kKa), 0u);
}

TEST_F(OwnedQueries, EntryIdPastTheLastIsAnInvariantViolation) {
  // Four ranked entries: the empty-key row has none.
  EXPECT_EQ(data_.ranked_entry(3).canonical_roman(), "Tov");
  // 4 is one past the last entry, although the model was given five rows. The largest size_t
  // covers the far end of the range.
  for (std::size_t id : {std::size_t{4}, std::numeric_limits<std::size_t>::max()}) {
    EXPECT_EQ(violation_of([&] { data_.ranked_entry(id); }).first,
              "ranked lexicon entry must resolve")
        << id;
  }
}

// --- Image mode over hand-made images --------------------------------------

// One entry "ka" -> kKa with two alias keys, and small tables for every query.
TestImage small_image() {
  // The tests damage this image by value index, so a change in the order or number of values below
  // moves the indexes they pass to set.
  TestImage t;
  const auto ka = t.id("ka");
  const auto target = t.id(kKa);
  const auto km = t.id("km");
  const auto nn = t.id("NN");
  const auto alias1 = t.id("ga");
  const auto alias2 = t.id("sk:k");
  // One entry is seven values: target, canonical roman, normalised key, frequency, language, first
  // tag and last tag. All but the frequency are string ids, and kMissingString marks the absent
  // first tag.
  t.values(sec::kEntries, {target, t.id("Ka"), ka, 7, km, kMissingString, nn});
  // A key record holds the string id of the key, the index of its first posting and the number of
  // postings. The postings of this section are entry ids, so {0} means the single entry.
  t.key(sec::kExactKeys, "ka", 0, 1).values(sec::kExactPostings, {0});
  // Two records in one section: "ga" uses posting 0 and "sk:k" posting 1, and both lead to entry
  // 0. The second record's values therefore have indexes 3 to 5.
  t.key(sec::kAliasKeys, "ga", 0, 1).key(sec::kAliasKeys, "sk:k", 1, 1);
  t.values(sec::kAliasPostings, {0, 0});
  // In the legacy tables the postings are string ids, not entry ids: targets under a roman or
  // normalised key, and normalised keys under a target.
  t.key(sec::kLegacyRomanKeys, "Ka", 0, 1).values(sec::kLegacyRomanPostings, {target});
  t.key(sec::kLegacyNormalizedKeys, "ka", 0, 1).values(sec::kLegacyNormalizedPostings, {target});
  t.key(sec::kLegacyTargetKeys, kKa, 0, 1).values(sec::kLegacyTargetPostings, {ka});
  t.values(sec::kLegacyTargetFrequencies, {target, 7});
  // The pair {0, 2} is the start and length of the entry's run in the alias postings.
  t.values(sec::kEntryAliasRefs, {0, 2}).values(sec::kEntryAliasPostings, {alias1, alias2});
  t.values(sec::kCorpusSurfaceUnigrams, {target, 9});
  t.values(sec::kTagUnigrams, {nn, 5});
  return t;
}

class ImageQueries : public ::testing::Test {
 protected:
  // A model over `image`, kept alive by the fixture.
  const LegacyData& model(TestImage image) {
    // The view points into bytes_, so the bytes are stored in the fixture first. A second call
    // replaces both bytes and model, which ends the use of entry views taken from the first.
    bytes_ = image.build();
    auto view = DictionaryImageView::from_image(bytes_of(bytes_));
    // An ASSERT cannot be used in a function that returns a value, so a rejected image records a
    // failure and the model gets an empty view.
    EXPECT_TRUE(view) << view.error().message();
    data_ = testing::image_model({row("Ka", kKa, 7)}, view ? *view : DictionaryImageView{});
    return data_;
  }
  // The sections placed as written, without the record validation, so that
  // damage the validation would catch still reaches the queries.
  const LegacyData& unvalidated_model(TestImage image) {
    bytes_ = image.build();
    DictionaryImageView::Sections sections{};
    // Sections are numbered from 1 but stored from index 0. Each result is dereferenced at once,
    // so the built image has to contain every section.
    for (std::uint32_t n = 1; n <= kDictionarySectionCount; ++n) {
      sections[n - 1] = *section(bytes_of(bytes_), n);
    }
    data_ = testing::image_model({row("Ka", kKa)}, DictionaryImageView(sections));
    return data_;
  }
  // Declared before data_, so it is destroyed after the model that reads from it.
  std::vector<std::uint8_t> bytes_;
  LegacyData data_;
};

TEST_F(ImageQueries, AnswersFromTheImageSections) {
  const LegacyData& data = model(small_image());
  EXPECT_THAT(data.exact_targets("ka"), ElementsAre(kKa));
  // "Ka" is stored as a roman key, but exact_targets searches the normalised keys, as it does in
  // memory.
  EXPECT_THAT(data.exact_targets("Ka"), IsEmpty());
  EXPECT_THAT(data.romans_for_target(kKa), ElementsAre("ka"));
  std::vector<std::string_view> keys{"stale"};
  data.romans_for_target(kKa, keys);
  EXPECT_THAT(keys, ElementsAre("ka"));
  // The image has no such key; the answer comes from normalising the text itself.
  EXPECT_EQ(data.normalized_for_roman("Angola"), "angola");
  EXPECT_EQ(data.target_frequency_for(kKa), 7u);
  EXPECT_EQ(data.target_frequency_for("absent"), 1u);
  EXPECT_THAT(data.ranked_exact_entry_ids("ka"), ElementsAre(0));
  EXPECT_THAT(data.ranked_alias_entry_ids("sk:k"), ElementsAre(0));
  EXPECT_THAT(data.ranked_alias_entry_ids("zz"), IsEmpty());
  std::vector<std::size_t> ids{7, 8};
  data.ranked_exact_entry_ids("ka", ids);
  EXPECT_THAT(ids, ElementsAre(0));
  data.ranked_alias_entry_ids("zz", ids);
  EXPECT_THAT(ids, IsEmpty());
  EXPECT_EQ(data.tag_unigram_count("NN"), 5u);
  EXPECT_EQ(data.tag_unigram_count("VB"), 0u);
  EXPECT_EQ(data.corpus_surface_unigram_count(kKa), 9u);

  const RankedEntryView e = data.ranked_entry(0);
  ASSERT_TRUE(e.is_image());
  EXPECT_EQ(std::get<RankedEntryView::Image>(e.form()).position, 0u);
  EXPECT_EQ(e.target(), kKa);
  EXPECT_EQ(e.canonical_roman(), "Ka");
  EXPECT_EQ(e.normalized_key(), "ka");
  EXPECT_EQ(e.frequency(), 7u);
  EXPECT_EQ(e.frequency_lang(), "km");
  EXPECT_EQ(e.first_tag(), std::nullopt);  // the missing-string sentinel
  EXPECT_THAT(e.last_tag(), Optional(std::string_view("NN")));
  EXPECT_THAT(e.alias_keys(), ElementsAre("ga", "sk:k"));
}

TEST_F(ImageQueries, EntryIdsOutOfRangeAreInvariantViolations) {
  const LegacyData& data = model(small_image());
  const std::pair<std::string, std::string> expected{"dictionary image entry must resolve",
                                                     "dictionary image entry id out of range"};
  // The image has one entry, so 1 is the first id out of range.
  EXPECT_EQ(violation_of([&] { data.ranked_entry(1); }), expected);
  // An id beyond 32 bits must not wrap round onto entry 0.
  EXPECT_EQ(violation_of([&] { data.ranked_entry(std::size_t{1} << 32); }), expected);
}

TEST_F(ImageQueries, BrokenEntryFieldsThrowTheirFixedMessageWithTheImageErrorAsCause) {
  // Far above the number of strings in the small image, so it cannot resolve by chance.
  constexpr std::uint32_t kBadId = 999;
  constexpr const char* kOutOfRange = "dictionary image string id out of range";
  struct Case {
    // Index of the value within the entry record. Index 3 has no case because the frequency is a
    // plain number, so it has no string id to break.
    std::size_t field;
    std::function<void(const RankedEntryView&)> read;
    const char* message;
  };
  const std::vector<Case> cases = {
      {0, [](const RankedEntryView& e) { e.target(); }, "dictionary image entry target"},
      {1, [](const RankedEntryView& e) { e.canonical_roman(); },
       "dictionary image entry canonical_roman"},
      {2, [](const RankedEntryView& e) { e.normalized_key(); },
       "dictionary image entry normalized_key"},
      {4, [](const RankedEntryView& e) { e.frequency_lang(); },
       "dictionary image entry frequency_lang"},
      {5, [](const RankedEntryView& e) { e.first_tag(); }, "dictionary image entry first_tag"},
      {6, [](const RankedEntryView& e) { e.last_tag(); }, "dictionary image entry last_tag"},
  };
  for (const Case& c : cases) {
    // A fresh image for each case keeps the damage to one field.
    TestImage t = small_image();
    t.set(sec::kEntries, c.field, kBadId);
    // The image still opens and the entry is still found; the bad id comes to light only when its
    // own field is read.
    const LegacyData& data = model(std::move(t));
    const RankedEntryView e = data.ranked_entry(0);
    EXPECT_EQ(violation_of([&] { c.read(e); }), std::make_pair(std::string(c.message),
                                                               std::string(kOutOfRange)))
        << c.message;
    EXPECT_EQ(e.frequency(), 7u);  // the other fields still read
  }
}

TEST_F(ImageQueries, BrokenAliasRunsThrow) {
  const std::string alias_keys = "dictionary image entry alias_keys";
  {
    TestImage t = small_image();
    // With no run records left, entry 0 has no alias run to look up, though the entry itself still
    // resolves.
    t.raw(sec::kEntryAliasRefs).clear();
    const LegacyData& data = model(std::move(t));
    EXPECT_EQ(violation_of([&] { data.ranked_entry(0).alias_keys(); }),
              std::make_pair(alias_keys, std::string("dictionary image entry alias id out of range")));
  }
  {
    TestImage t = small_image();
    t.set(sec::kEntryAliasRefs, 1, 3);  // the run reaches one value past section 20
    const LegacyData& data = model(std::move(t));
    EXPECT_EQ(violation_of([&] { data.ranked_entry(0).alias_keys(); }),
              std::make_pair(alias_keys, std::string("dictionary image payload is truncated")));
  }
  {
    TestImage t = small_image();
    t.set(sec::kEntryAliasRefs, 1, 0xFFFFFFFF);  // a forged count never sizes the list
    const LegacyData& data = model(std::move(t));
    EXPECT_EQ(violation_of([&] { data.ranked_entry(0).alias_keys(); }).first, alias_keys);
  }
  {
    TestImage t = small_image();
    // The first alias still resolves, but one bad id makes the whole read throw instead of
    // returning a shorter list.
    t.set(sec::kEntryAliasPostings, 1, 999);
    const LegacyData& data = model(std::move(t));
    EXPECT_EQ(violation_of([&] { data.ranked_entry(0).alias_keys(); }),
              std::make_pair(alias_keys, std::string("dictionary image string id out of range")));
  }
}

TEST_F(ImageQueries, BrokenCountTablesThrowTheirFixedMessages) {
  {
    TestImage t = small_image();
    // Index 0 is the tag's string id in the only record. The lookup has to resolve it to compare
    // it with "NN", which is where the fault appears.
    t.set(sec::kTagUnigrams, 0, 999);
    const LegacyData& data = model(std::move(t));
    EXPECT_EQ(violation_of([&] { data.tag_unigram_count("NN"); }),
              std::make_pair(std::string("dictionary image tag unigram count"),
                             std::string("dictionary image string id out of range")));
  }
  {
    TestImage t = small_image();
    // The sentinel is allowed for an entry's optional tags but not for a table key, so its cause
    // differs from that of an id out of range.
    t.set(sec::kCorpusSurfaceUnigrams, 0, kMissingString);
    const LegacyData& data = model(std::move(t));
    EXPECT_EQ(
        violation_of([&] { data.corpus_surface_unigram_count(kKa); }),
        std::make_pair(std::string("dictionary image corpus surface unigram count"),
                       std::string("dictionary image missing-string sentinel used as required string")));
  }
}

TEST_F(ImageQueries, CandidateLookupsAnswerImageFaultsAsNothingFound) {
  // Unresolvable key strings on every search path.
  {
    TestImage t = small_image();
    // Index 0 is the string id of the first key record in each of these sections.
    for (auto n : {sec::kExactKeys, sec::kLegacyNormalizedKeys, sec::kLegacyTargetKeys}) {
      t.set(n, 0, 999);
    }
    // Both alias records lose their key string, at indexes 0 and 3, so whichever one the search
    // reads first is broken.
    t.set(sec::kAliasKeys, 0, 999).set(sec::kAliasKeys, 3, 999);
    t.set(sec::kLegacyTargetFrequencies, 0, 999);
    const LegacyData& data = unvalidated_model(std::move(t));
    EXPECT_THAT(data.exact_targets("ka"), IsEmpty());
    EXPECT_THAT(data.romans_for_target(kKa), IsEmpty());
    std::vector<std::string_view> keys{"stale"};
    data.romans_for_target(kKa, keys);
    EXPECT_THAT(keys, IsEmpty());
    EXPECT_THAT(data.ranked_exact_entry_ids("ka"), IsEmpty());
    EXPECT_THAT(data.ranked_alias_entry_ids("sk:k"), IsEmpty());
    std::vector<std::size_t> ids{7, 8};
    data.ranked_alias_entry_ids("sk:k", ids);
    EXPECT_THAT(ids, IsEmpty());
    // The same answer as for a target the image does not list.
    EXPECT_EQ(data.target_frequency_for(kKa), 1u);
  }
  // Postings that run past their section, and a frequency table shorter
  // than one record.
  {
    TestImage t = small_image();
    for (auto n : {sec::kExactKeys, sec::kLegacyNormalizedKeys, sec::kLegacyTargetKeys}) {
      // Index 2 is the posting count: the record now claims two postings where the section holds
      // one.
      t.set(n, 2, 2);
    }
    // Index 5 is the count of the second alias record. Starting at posting 1 with a length of 5,
    // it would end at 6 in a section of two.
    t.set(sec::kAliasKeys, 5, 5);
    // A record is a target id and a frequency of four bytes each, so only half of one is left.
    t.raw(sec::kLegacyTargetFrequencies).resize(4);
    const LegacyData& data = unvalidated_model(std::move(t));
    EXPECT_THAT(data.exact_targets("ka"), IsEmpty());
    EXPECT_THAT(data.romans_for_target(kKa), IsEmpty());
    EXPECT_THAT(data.ranked_exact_entry_ids("ka"), IsEmpty());
    EXPECT_THAT(data.ranked_alias_entry_ids("sk:k"), IsEmpty());
    EXPECT_EQ(data.target_frequency_for(kKa), 1u);
  }
  // One unresolvable posting drops the whole list.
  {
    TestImage t = small_image();
    // The keys still match here and the posting ranges fit; what fails is turning the posting into
    // a string. The entry id postings are untouched, so the ranked lookups are not part of this
    // case.
    t.set(sec::kLegacyNormalizedPostings, 0, 999).set(sec::kLegacyTargetPostings, 0, 999);
    const LegacyData& data = unvalidated_model(std::move(t));
    EXPECT_THAT(data.exact_targets("ka"), IsEmpty());
    EXPECT_THAT(data.romans_for_target(kKa), IsEmpty());
  }
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
