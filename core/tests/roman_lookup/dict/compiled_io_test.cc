/*
 * Pins down the byte layouts that start with RLX1, RLX2, KPS1 and NWS1 from both sides: what the
 * readers accept or reject, and what the writers emit or refuse. Inputs are assembled with Blob,
 * and outcome() reduces a reader's result to "ok" or its message, so faults from three differently
 * typed readers can sit in one table of strings. The table-free check and the roman-key reader are
 * held to the same messages as the full readers. Other tests look at parsed values, ranking, exact
 * written bytes and round trips. The tests share no state, so they can run in any order.
 */
#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/compiled_io_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vanterol_core::roman_lookup {
namespace {

using testing::ElementsAre;
using testing::Pair;
using vanterol_support::as_bytes;

// Builds blobs byte by byte so each case shows exactly where it breaks.
class Blob {
 public:
  // The magic goes in as it stands, with no terminator or padding, so the next append starts right
  // behind it.
  explicit Blob(std::string_view magic = {}) : bytes_(magic) {}
  // Adds no terminator, which is how a case leaves a string open or a number cut short. The length
  // comes from the view: a plain literal converts only up to its first zero byte, so zeros must
  // come in through a std::string of known length, such as std::string(3, '\0').
  Blob& raw(std::string_view s) {
    bytes_.append(s);
    return *this;
  }
  // The zero byte is what ends a string in these formats. An empty view therefore still adds one
  // byte, which is a valid empty string.
  Blob& str(std::string_view s) {
    bytes_.append(s);
    bytes_.push_back('\0');
    return *this;
  }
  // Lowest byte first, whatever the host's byte order: u32(5) appends 05 00 00 00. Working by
  // shifts instead of copying memory keeps the expected bytes the same on every platform.
  Blob& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  // In the statistics formats a table starts with its row count, so each zero count is one
  // complete empty table. zeros(5) after KPS1 adds 20 bytes and steps over the first five tables
  // to reach the sixth.
  Blob& zeros(int n_counts) {
    for (int i = 0; i < n_counts; ++i) u32(0);
    return *this;
  }
  // Left implicit so that a chain of calls can be used directly where a std::string is expected,
  // as in the case tables and the calls to outcome().
  operator std::string() const { return bytes_; }

 private:
  std::string bytes_;
};

// Lets the writers' byte vectors be compared with the std::string a Blob yields. The iterator
// range keeps embedded zeros, which a conversion from a C string would lose.
std::string as_string(const std::vector<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

// Picks the parser for outcome(). A new value needs its own case in the switch there.
enum class Reader { Lexicon, KhPos, NextWord };

// "ok" or the parse message.
std::string outcome(Reader reader, const std::string& blob) {
  const auto bytes = as_bytes(blob);
  // Generic because each parser returns a different result type. A failure must also be of the
  // parse kind. That is an EXPECT, not an ASSERT, because ASSERT needs a function returning void,
  // and going on lets the caller still compare the message.
  auto message = [](const auto& r) -> std::string {
    if (r) return "ok";
    EXPECT_TRUE(r.error().is_parse());
    return r.error().message();
  };
  switch (reader) {
    case Reader::Lexicon:
      return message(parse_compiled_lexicon(bytes));
    case Reader::KhPos:
      return message(parse_compiled_khpos_stats(bytes));
    case Reader::NextWord:
      return message(parse_compiled_next_word_stats(bytes));
  }
  // Reached only if the value is none of the enumerators, since each case returns.
  return "unreachable";
}

// Each row holds one input and the message of the first fault a reader must meet, so the rows fix
// the order of the checks as well as the texts.
TEST(CompiledIo, EveryFaultGivesItsFixedMessage) {
  // The texts are spelled out here and not taken from the library, so a changed message fails the
  // test.
  const std::string header = "invalid compiled lexicon header";
  const std::string payload = "invalid compiled lexicon payload";
  const std::string lex_utf8 = "compiled lexicon contains invalid UTF-8";
  const std::string mismatch = "compiled lexicon entry count mismatch";
  const std::string kps_header = "invalid compiled khPOS stats header";
  const std::string truncated = "compiled khPOS stats payload is truncated";
  const std::string no_nul = "compiled khPOS stats string is missing NUL terminator";
  const std::string stats_utf8 = "compiled khPOS stats contains invalid UTF-8";
  const std::string kps_trailing = "compiled khPOS stats has trailing bytes";
  const std::string nws_header = "invalid compiled next-word stats header";
  const std::string nws_trailing = "compiled next-word stats has trailing bytes";
  using R = Reader;
  // The what text serves only as the label printed on a mismatch. It need not be unique: "empty
  // input" appears once per reader.
  struct Case {
    const char* what;
    Reader reader;
    std::string blob;
    std::string expected;
  };
  // The lexicon is read up to the end of the bytes and its count compared afterwards: count 2 with
  // one whole record is a count mismatch, not a broken payload. Text is checked as it is read, so
  // a roman of FF is reported before the missing frequency. In the statistics formats the count
  // drives the loop instead: a huge count with nothing behind it fails on the first key's missing
  // zero byte. There the magic alone passes the header check, and the absent count is reported as
  // truncation.
  const Case cases[] = {
      // Compiled lexicon.
      {"empty input", R::Lexicon, "", header},
      {"seven bytes", R::Lexicon, Blob("RLX2").raw(std::string(3, '\0')), header},
      {"unknown magic", R::Lexicon, Blob("RLX3").u32(0), header},
      {"magic is case-sensitive", R::Lexicon, Blob("rlx2").u32(0), header},
      {"no records, count 0", R::Lexicon, Blob("RLX2").u32(0), "ok"},
      {"no records, count 1", R::Lexicon, Blob("RLX2").u32(1), mismatch},
      {"roman without zero byte", R::Lexicon, Blob("RLX2").u32(1).raw("abc"), payload},
      {"roman's zero is the last byte", R::Lexicon, Blob("RLX2").u32(1).str("a"), payload},
      {"RLX1 roman's zero is the last byte", R::Lexicon, Blob("RLX1").u32(1).str("a"), payload},
      {"target without zero byte", R::Lexicon, Blob("RLX2").u32(1).str("a").raw("b"), payload},
      {"bad roman is found before the missing frequency", R::Lexicon,
       Blob("RLX2").u32(1).str("\xFF").str("b"), lex_utf8},
      {"overlong target", R::Lexicon, Blob("RLX2").u32(1).str("a").str("\xC0\xAF").u32(1).str("km"),
       lex_utf8},
      {"ends inside the frequency", R::Lexicon, Blob("RLX2").u32(1).str("a").str("b").raw("\1\0"),
       payload},
      {"ends right after the frequency", R::Lexicon, Blob("RLX2").u32(1).str("a").str("b").u32(5),
       payload},
      {"language without zero byte", R::Lexicon,
       Blob("RLX2").u32(1).str("a").str("b").u32(5).raw("km"), payload},
      {"surrogate in language", R::Lexicon,
       Blob("RLX2").u32(1).str("a").str("b").u32(5).str("\xED\xA0\x80"), lex_utf8},
      {"count above the records present", R::Lexicon,
       Blob("RLX2").u32(2).str("a").str("b").u32(5).str("km"), mismatch},
      {"count below the records present", R::Lexicon,
       Blob("RLX2").u32(0).str("a").str("b").u32(5).str("km"), mismatch},
      {"RLX1 count above the records present", R::Lexicon, Blob("RLX1").u32(2).str("a").str("b"),
       mismatch},

      // Corpus statistics.
      {"empty input", R::KhPos, "", kps_header},
      {"three bytes", R::KhPos, "KPS", kps_header},
      {"other magic", R::KhPos, Blob("NWS1").zeros(6), kps_header},
      {"no first count", R::KhPos, "KPS1", truncated},
      {"first count cut", R::KhPos, Blob("KPS1").raw("\1\0"), truncated},
      {"huge count, nothing after", R::KhPos, Blob("KPS1").u32(0xFFFFFFFF), no_nul},
      {"unigram key runs to the end", R::KhPos, Blob("KPS1").u32(1).raw("a"), no_nul},
      {"unigram value cut", R::KhPos, Blob("KPS1").u32(1).str("a").raw("\1\0\0"), truncated},
      {"unigram key not UTF-8", R::KhPos, Blob("KPS1").u32(1).str("\x80").u32(1), stats_utf8},
      {"bigram second word runs to the end", R::KhPos,
       Blob("KPS1").zeros(1).u32(1).str("a").raw("b"), no_nul},
      {"bigram value missing", R::KhPos, Blob("KPS1").zeros(1).u32(1).str("a").str("b"), truncated},
      {"tag bigram block missing", R::KhPos, Blob("KPS1").zeros(4), truncated},
      {"dominant-tag count missing", R::KhPos, Blob("KPS1").zeros(5), truncated},
      {"dominant tag runs to the end", R::KhPos, Blob("KPS1").zeros(5).u32(1).str("w").raw("NN"),
       no_nul},
      {"dominant tag not UTF-8", R::KhPos, Blob("KPS1").zeros(5).u32(1).str("w").str("\xFF").u32(1),
       stats_utf8},
      {"dominant-tag value missing", R::KhPos, Blob("KPS1").zeros(5).u32(1).str("w").str("NN"),
       truncated},
      {"all blocks empty", R::KhPos, Blob("KPS1").zeros(6), "ok"},
      {"one byte after block 6", R::KhPos, Blob("KPS1").zeros(6).raw("x"), kps_trailing},

      // Next-word statistics: the shared steps keep their khPOS texts.
      {"empty input", R::NextWord, "", nws_header},
      {"three bytes", R::NextWord, "NWS", nws_header},
      {"other magic", R::NextWord, Blob("KPS1").zeros(2), nws_header},
      {"no context count", R::NextWord, "NWS1", truncated},
      {"no pair map", R::NextWord, Blob("NWS1").zeros(1), truncated},
      {"context word not UTF-8", R::NextWord, Blob("NWS1").u32(1).str("\xFF").u32(1).zeros(1),
       stats_utf8},
      {"pair map ends inside a count", R::NextWord,
       Blob("NWS1").zeros(1).u32(1).str("a").str("b").raw("\1"), truncated},
      {"pair map ends inside a string", R::NextWord, Blob("NWS1").zeros(1).u32(1).str("a").raw("b"),
       no_nul},
      {"both maps empty", R::NextWord, Blob("NWS1").zeros(2), "ok"},
      {"one byte after the pair map", R::NextWord, Blob("NWS1").zeros(2).raw(std::string(1, '\0')),
       nws_trailing},
  };
  for (const Case& c : cases) {
    // EXPECT keeps the loop going, so one run lists every row that differs.
    EXPECT_EQ(outcome(c.reader, c.blob), c.expected) << c.what;
    // The key reader returns only the romans, yet it must still report faults in the target,
    // frequency, language and record count. Otherwise the two readers could disagree on whether a
    // blob is valid.
    if (c.reader == R::Lexicon) {
      // The key reader checks exactly as the row reader does.
      auto keys = compiled_lexicon_roman_keys(as_bytes(c.blob));
      EXPECT_EQ(keys ? "ok" : keys.error().message(), c.expected) << "keys: " << c.what;
    }
  }
}

// The check that builds no tables stops where the reader stops, with its
// message: every cut and every damaged byte of a blob with rows in all six
// tables.
TEST(CompiledIo, CorpusStatsCheckMeetsTheReadersFirstFault) {
  // The tables follow the magic in a fixed order: word unigrams, word bigrams, two single-key
  // tables, tag bigrams, dominant tags. They take 10, 12, 16, 11, 14 and 13 bytes, which with the
  // magic makes 80. The third table has two rows, so faults between rows are covered too.
  const std::string blob = Blob("KPS1")
                               .u32(1).str("w").u32(3)
                               .u32(1).str("w").str("x").u32(2)
                               .u32(2).str("s").u32(1).str("t").u32(9)
                               .u32(1).str("NN").u32(4)
                               .u32(1).str("NN").str("VB").u32(1)
                               .u32(1).str("w").str("NN").u32(3);
  // Gives the same "ok or message" form as outcome(), so the two results compare directly.
  auto check = [](const std::string& b) -> std::string {
    auto r = check_compiled_khpos_stats(as_bytes(b));
    return r ? "ok" : r.error().message();
  };
  // The intact blob has to pass first. If it were already broken, later damage could hide behind
  // that earlier fault and the loops would prove little.
  ASSERT_EQ(check(blob), "ok");
  // Runs from 0 to 81 for the 80-byte blob. Cut 80 is the intact blob. For 81, substr stops at the
  // end and the extra "x" makes the trailing-byte case.
  for (std::size_t cut = 0; cut <= blob.size() + 1; ++cut) {
    std::string damaged = blob.substr(0, cut);
    if (cut > blob.size()) damaged += "x";
    EXPECT_EQ(check(damaged), outcome(Reader::KhPos, damaged)) << "cut at " << cut;
  }
  for (std::size_t at = 0; at < blob.size(); ++at) {
    // Zero ends a string early or clears part of a count. FF can never occur in UTF-8 and makes
    // counts large: at byte 4 it turns the first count from 1 into 255. 01 is valid text, so in
    // place of a terminator it joins a string to the bytes behind it. Where the byte already has
    // that value the blob is unchanged and both sides give "ok".
    for (const char byte : {'\0', '\xFF', '\x01'}) {
      std::string damaged = blob;
      damaged[at] = byte;
      EXPECT_EQ(check(damaged), outcome(Reader::KhPos, damaged)) << "byte " << at;
    }
  }
}

// Run also under ASan with a 64 MiB allocation cap: a forged count must not
// size an allocation.
TEST(CompiledIo, ForgedHugeCountsFailWithoutLargeAllocation) {
  // No row follows the count, so the first key read fails.
  EXPECT_EQ(outcome(Reader::KhPos, Blob("KPS1").u32(0xFFFFFFFF)),
            "compiled khPOS stats string is missing NUL terminator");
  // Five empty tables lead to the sixth, where the word and tag of the first row are present but
  // its count is not.
  EXPECT_EQ(outcome(Reader::KhPos, Blob("KPS1").zeros(5).u32(0xFFFFFFFF).str("w").str("t")),
            "compiled khPOS stats payload is truncated");
  // The context table is empty and the forged count belongs to the pair table. The first pair's
  // strings are read, then its count is missing.
  EXPECT_EQ(outcome(Reader::NextWord, Blob("NWS1").zeros(1).u32(0xFFFFFFFF).str("a").str("b")),
            "compiled khPOS stats payload is truncated");
  // The single record is complete, so reading ends cleanly at the last byte and only the
  // comparison of 1 with 0xFFFFFFFF fails.
  EXPECT_EQ(
      outcome(Reader::Lexicon, Blob("RLX2").u32(0xFFFFFFFF).str("a").str("b").u32(1).str("km")),
      "compiled lexicon entry count mismatch");
  EXPECT_EQ(outcome(Reader::Lexicon, Blob("RLX1").u32(0xFFFFFFFF)),
            "compiled lexicon entry count mismatch");
}

// The lexicon is a list, not a map: the two "Kha" records stay separate and in file order. The
// frequency 0xFFFFFFFE would come out wrong if it passed through a signed 32-bit value.
TEST(CompiledIo, LexiconRecordsKeepOrderAndValues) {
  // clang-format off
  const std::string rlx2 = Blob("RLX2")
                               .u32(3)
                               .str("Kha").str("\xE1\x9E\x81").u32(0xFFFFFFFE).str("km")
                               .str("").str("").u32(7).str("en")  // empty roman and target are fine
                               .str("Kha").str("\xE1\x9E\x81").u32(1).str("");
  // clang-format on
  auto entries = parse_compiled_lexicon(as_bytes(rlx2));
  ASSERT_TRUE(entries) << entries.error().debug();
  EXPECT_THAT(*entries, ElementsAre(Entry{"Kha", "\xE1\x9E\x81", 0xFFFFFFFE, "km"},
                                    Entry{"", "", 7, "en"}, Entry{"Kha", "\xE1\x9E\x81", 1, ""}));
  // The keys line up with the records one to one, including the empty roman and the repeat, so
  // position i in one list belongs to position i in the other.
  auto keys = compiled_lexicon_roman_keys(as_bytes(rlx2));
  ASSERT_TRUE(keys);
  EXPECT_THAT(*keys, ElementsAre("Kha", "", "Kha"));

  // RLX1 records have no frequency field: frequency 1, language "km".
  const std::string rlx1 = Blob("RLX1").u32(3).str("a").str("b").str("").str("").str("c").str("d");
  // Six strings make three records. The middle record is just two zero bytes and must not be taken
  // for the end of the list.
  auto old = parse_compiled_lexicon(as_bytes(rlx1));
  ASSERT_TRUE(old) << old.error().debug();
  EXPECT_THAT(*old, ElementsAre(Entry{"a", "b", 1, "km"}, Entry{"", "", 1, "km"},
                                Entry{"c", "d", 1, "km"}));
  auto old_keys = compiled_lexicon_roman_keys(as_bytes(rlx1));
  ASSERT_TRUE(old_keys);
  EXPECT_THAT(*old_keys, ElementsAre("a", "", "c"));
}

// A table's count is the number of rows stored, not of distinct keys. A repeated key replaces the
// earlier value and is not added to it: "w" with 1 and then 2 gives 2, not 3. For dominant tags
// the tag and its count are replaced together, so "w" goes from NN with 5 to VB with 6.
TEST(CompiledIo, RepeatedKeysKeepTheLaterValue) {
  // clang-format off
  const std::string blob = Blob("KPS1")
                               .u32(2).str("w").u32(1).str("w").u32(2)
                               .u32(2).str("a").str("b").u32(3).str("a").str("b").u32(4)
                               .zeros(2)
                               .u32(1).str("NN").str("VB").u32(9)
                               .u32(3).str("w").str("NN").u32(5).str("x").str("VB").u32(1)
                               .str("w").str("VB").u32(6);
  // clang-format on
  auto stats = parse_compiled_khpos_stats(as_bytes(blob));
  ASSERT_TRUE(stats) << stats.error().debug();
  EXPECT_EQ(stats->word_unigrams, (StringCountMap{{"w", 2}}));
  EXPECT_EQ(stats->word_bigrams, (PairCountMap{{{"a", "b"}, 4}}));
  EXPECT_TRUE(stats->surface_unigrams.empty());
  EXPECT_TRUE(stats->tag_unigrams.empty());
  EXPECT_EQ(stats->tag_bigrams, (PairCountMap{{{"NN", "VB"}, 9}}));
  EXPECT_EQ(stats->dominant_tags,
            (DominantTagMap{{"w", DominantTag{"VB", 6}}, {"x", DominantTag{"VB", 1}}}));

  // The lookup returns the tag without its count. An unknown word gives nullopt and not an empty
  // string, because an empty tag can itself be stored.
  EXPECT_EQ(stats->dominant_tag("w"), std::optional<std::string_view>("VB"));
  EXPECT_EQ(stats->dominant_tag("unknown"), std::nullopt);
  EXPECT_EQ(stats->word_bigrams.count(StringViewPair("a", "b")), 1u);  // lookup by views
}

// Higher counts come first, and equal counts are ordered by bytes compared as unsigned values. For
// "x", c leads with 9, then a, b and the Khmer letter follow, all with 5. Its first byte, E1,
// would sort before the ASCII letters if it were compared as a signed char. The pair for "y" sits
// among those for "x", so followers must be gathered across gaps.
TEST(CompiledIo, FollowersAndContextsRankByCountThenBytes) {
  const std::string khmer = "\xE1\x9E\x80";  // sorts after every ASCII word
  // clang-format off
  const std::string blob = Blob("NWS1")
                               .u32(4).str("b").u32(5).str(khmer).u32(5).str("a").u32(5).str("c").u32(9)
                               .u32(5)
                               .str("x").str("b").u32(5)
                               .str("x").str(khmer).u32(5)
                               .str("y").str("z").u32(1)
                               .str("x").str("c").u32(9)
                               .str("x").str("a").u32(5);
  // clang-format on
  auto stats = parse_compiled_next_word_stats(as_bytes(blob));
  ASSERT_TRUE(stats) << stats.error().debug();
  EXPECT_THAT(stats->followers.at("x"),
              ElementsAre(Pair("c", 9u), Pair("a", 5u), Pair("b", 5u), Pair(khmer, 5u)));
  EXPECT_THAT(stats->followers.at("y"), ElementsAre(Pair("z", 1u)));
  // Only words that start a pair get a follower list. The four context words start none, and
  // neither "x" nor "y" has a context count, so the reader does not require the two tables to
  // match.
  EXPECT_EQ(stats->followers.size(), 2u);
  EXPECT_THAT(stats->ranked_contexts,
              ElementsAre(Pair("c", 9u), Pair("a", 5u), Pair("b", 5u), Pair(khmer, 5u)));
  EXPECT_EQ(stats->context_counts.size(), 4u);
}

// Pairs in the writer's order and the same pairs in any other order give the
// same statistics; a repeated pair keeps its last count.
TEST(CompiledIo, NextWordStatsDoNotDependOnPairOrder) {
  const std::string khmer = "\xE1\x9E\x80";
  struct Record {
    std::string first, second;
    std::uint32_t count;
  };
  // The context table is the same in each blob, so any difference in the result can come only from
  // the pairs.
  const auto blob = [](const std::vector<Record>& pairs) {
    Blob b("NWS1");
    b.u32(2).str("p").u32(4).str("q").u32(4);
    b.u32(static_cast<std::uint32_t>(pairs.size()));
    for (const Record& r : pairs) b.str(r.first).str(r.second).u32(r.count);
    return std::string(b);
  };
  // Sorted by first word and then by second, in byte order: the empty string comes first and the
  // Khmer letter last.
  const std::vector<Record> ascending = {{"", "z", 2},    {"p", "a", 1}, {"p", "b", 7},
                                         {"p", "c", 2},   {"p", khmer, 7}, {"q", "a", 3},
                                         {khmer, "p", 1}};
  auto sorted = parse_compiled_next_word_stats(as_bytes(blob(ascending)));
  ASSERT_TRUE(sorted) << sorted.error().debug();
  // b and the Khmer letter tie at 7 and fall back to byte order. The result differs from the
  // stored order a, b, c, so sorted input must still be ranked by count.
  EXPECT_THAT(sorted->followers.at("p"),
              ElementsAre(Pair("b", 7u), Pair(khmer, 7u), Pair("c", 2u), Pair("a", 1u)));
  EXPECT_THAT(sorted->followers.at(""), ElementsAre(Pair("z", 2u)));
  EXPECT_EQ(sorted->followers.size(), 4u);

  // The same seven pairs, with the four for "p" scattered among the others.
  const std::vector<Record> shuffled = {{"q", "a", 3}, {"p", khmer, 7}, {khmer, "p", 1},
                                        {"p", "c", 2}, {"p", "a", 1},   {"", "z", 2},
                                        {"p", "b", 7}};
  auto unsorted = parse_compiled_next_word_stats(as_bytes(blob(shuffled)));
  ASSERT_TRUE(unsorted) << unsorted.error().debug();
  EXPECT_EQ(*unsorted, *sorted);

  // Ascending but for a repeat: the last count stands and the pair is listed once.
  std::vector<Record> repeated = ascending;
  // Index 2 is directly behind the first ("p", "a"), so the keys never descend but two neighbours
  // are equal. A test for sorted input that ignored equality would let the duplicate through.
  repeated.insert(repeated.begin() + 2, {"p", "a", 9});
  auto last = parse_compiled_next_word_stats(as_bytes(blob(repeated)));
  ASSERT_TRUE(last) << last.error().debug();
  // The count of 9 moves "a" from last place to first, and its old count of 1 leaves no second
  // entry.
  EXPECT_THAT(last->followers.at("p"),
              ElementsAre(Pair("a", 9u), Pair("b", 7u), Pair(khmer, 7u), Pair("c", 2u)));
}

TEST(CompiledIo, SharedStepsReadAtAndAdvanceThePosition) {
  const std::string blob =
      Blob("..").str("ab").u32(1).str("k").u32(7).u32(1).str("p").str("q").u32(3);
  const auto bytes = as_bytes(blob);
  // Starts behind the two filler bytes, so a step that began at 0 instead of the given position
  // would return "..ab".
  std::size_t pos = 2;
  auto text = read_nul_terminated_str(bytes, pos);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "ab");
  // 2 plus two letters plus the zero byte: the position must land behind the terminator, ready for
  // the next step.
  EXPECT_EQ(pos, 5u);

  auto map = read_string_count_map(bytes, pos);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (StringCountMap{{"k", 7}}));
  // From 5: four bytes of count, two for "k" with its zero and four for the value make 15.
  EXPECT_EQ(pos, 15u);

  auto pairs = read_pair_count_map(bytes, pos);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (PairCountMap{{{"p", "q"}, 3}}));
  // From 15: 4 + 2 + 2 + 4 gives 27, the size of the blob. That exact stop is what lets a caller
  // detect trailing bytes by comparing the position with the size.
  EXPECT_EQ(pos, blob.size());

  // Nothing left: every step fails, even from a position past the end.
  for (std::size_t at : {blob.size(), blob.size() + 10}) {
    std::size_t p = at;
    EXPECT_EQ(read_nul_terminated_str(bytes, p).error().message(),
              "compiled khPOS stats string is missing NUL terminator");
    EXPECT_EQ(read_string_count_map(bytes, p).error().message(),
              "compiled khPOS stats payload is truncated");
  }
}

TEST(CompiledIo, WritersEmitSortedExactBytes) {
  // Records keep their order; map keys come out sorted by bytes, whatever the
  // insertion order.
  auto lexicon =
      write_compiled_lexicon(std::vector<Entry>{{"b", "B", 2, "km"}, {"a", "A", 1, "en"}});
  ASSERT_TRUE(lexicon);
  // Each record is written as roman, target, frequency, language. "b" stays ahead of "a" because
  // the order of entries carries meaning and is not sorted away.
  EXPECT_EQ(as_string(*lexicon),
            std::string(
                Blob("RLX2").u32(2).str("b").str("B").u32(2).str("km").str("a").str("A").u32(1).str(
                    "en")));

  // Inserted in descending order, so output in insertion order would not match.
  StringCountMap contexts;
  contexts.emplace("\xE1\x9E\x80", 1);
  contexts.emplace("b", 2);
  contexts.emplace("a", 3);
  // Pairs sort by the first word and then by the second, which puts ("a", "b") before ("a", "z")
  // although it was inserted last.
  PairCountMap pairs;
  pairs.emplace(StringPair("b", "a"), 4);
  pairs.emplace(StringPair("a", "z"), 5);
  pairs.emplace(StringPair("a", "b"), 6);
  auto nws = write_next_word_stats(contexts, pairs);
  ASSERT_TRUE(nws);
  // clang-format off
  EXPECT_EQ(as_string(*nws), std::string(Blob("NWS1")
                                             .u32(3).str("a").u32(3).str("b").u32(2).str("\xE1\x9E\x80").u32(1)
                                             .u32(3)
                                             .str("a").str("b").u32(6)
                                             .str("a").str("z").u32(5)
                                             .str("b").str("a").u32(4)));
  // clang-format on
}

TEST(CompiledIo, WriterThenReaderGivesTheSameValues) {
  // Covers the values most easily lost on the way: empty strings, frequency 0, an empty language
  // and a repeated record.
  const std::vector<Entry> entries = {
      {"Kha", "\xE1\x9E\x81", 167444, "km"},
      {"", "", 1, "km"},
      {"kha", "x", 0, ""},
      {"Kha", "\xE1\x9E\x81", 167444, "km"}};  // repeated records are kept
  auto lexicon = write_compiled_lexicon(entries);
  ASSERT_TRUE(lexicon);
  auto entries_back = parse_compiled_lexicon(*lexicon);
  ASSERT_TRUE(entries_back) << entries_back.error().debug();
  EXPECT_EQ(*entries_back, entries);

  // All six tables hold rows, and the three single-key ones differ, so a table written in one
  // place and read in another shows up as a difference. Empty keys, an empty pair and an empty tag
  // with count 0 must survive as well.
  CorpusStats stats;
  stats.word_unigrams = {{"\xE1\x9E\x81", 10}, {"", 1}};
  stats.word_bigrams = {{{"a", "b"}, 2}, {{"b", "a"}, 3}, {{"", ""}, 4}};
  stats.surface_unigrams = {{"s", 5}};
  stats.tag_unigrams = {{"NN", 6}, {"VB", 7}};
  stats.tag_bigrams = {{{"NN", "VB"}, 8}};
  stats.dominant_tags = {{"\xE1\x9E\x81", {"NN", 9}}, {"z", {"", 0}}};
  auto kps = write_khpos_stats(stats);
  ASSERT_TRUE(kps);
  auto stats_back = parse_compiled_khpos_stats(*kps);
  ASSERT_TRUE(stats_back) << stats_back.error().debug();
  EXPECT_EQ(*stats_back, stats);

  const StringCountMap contexts = {{"a", 3}, {"b", 3}};
  const PairCountMap pairs = {{{"a", "x"}, 1}, {{"a", "y"}, 2}, {{"b", "x"}, 1}};
  auto nws = write_next_word_stats(contexts, pairs);
  ASSERT_TRUE(nws);
  auto next_back = parse_compiled_next_word_stats(*nws);
  ASSERT_TRUE(next_back) << next_back.error().debug();
  EXPECT_EQ(next_back->context_counts, contexts);
  // The ranked lists are not in the file. The reader derives them from the two stored tables,
  // which is why they are checked here and have no counterpart among the writer's arguments.
  EXPECT_THAT(next_back->ranked_contexts, ElementsAre(Pair("a", 3u), Pair("b", 3u)));
  EXPECT_THAT(next_back->followers.at("a"), ElementsAre(Pair("y", 2u), Pair("x", 1u)));
  EXPECT_THAT(next_back->followers.at("b"), ElementsAre(Pair("x", 1u)));
}

TEST(CompiledIo, WritersRefuseTextTheFormatCannotCarry) {
  // The explicit length is needed, since the literal alone would stop at "a". Written out, this
  // text would read back as two strings, "a" and "b", and shift every field behind it, so the
  // writer has to refuse it.
  const std::string with_nul("a\0b", 3);
  EXPECT_FALSE(write_compiled_lexicon(std::vector<Entry>{{with_nul, "x", 1, "km"}}));
  // The readers reject invalid UTF-8, so a writer that let it through would produce a file that
  // cannot be loaded.
  EXPECT_FALSE(write_compiled_lexicon(std::vector<Entry>{{"a", "\xFF", 1, "km"}}));
  CorpusStats stats;
  // The zero byte is in the tag, not in the word, so checking the map keys alone would miss it.
  stats.dominant_tags = {{"w", {with_nul, 1}}};
  EXPECT_FALSE(write_khpos_stats(stats));
  // C0 AF is an overlong form of "/", which UTF-8 forbids although it looks like a normal two-byte
  // sequence. It sits in the second word of the pair, so both halves need the check.
  EXPECT_FALSE(write_next_word_stats({}, PairCountMap{{{"a", "\xC0\xAF"}, 1}}));
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
