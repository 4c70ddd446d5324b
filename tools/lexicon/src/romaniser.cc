#include "vanterol/lexicon/romaniser.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "romanisation_tables.h"
#include "vanterol/support/utf8.h"

namespace vanterol_lexicon {
namespace {

using detail::ConsonantRow;
using detail::Option;
using detail::Options;
using detail::Series;

constexpr char32_t kCoeng = U'\u17D2';
constexpr char32_t kMuusikatoan = U'\u17C9';  // moves an o-series letter to the a-series
constexpr char32_t kTriisap = U'\u17CA';      // moves an a-series letter to the o-series
constexpr char32_t kBantoc = U'\u17CB';
constexpr char32_t kRobat = U'\u17CC';
constexpr char32_t kToandakhiat = U'\u17CD';
constexpr char32_t kLekToo = U'\u17D7';  // ៗ: say the word again
constexpr char32_t kCa = U'\u1785';
constexpr char32_t kBa = U'\u1794';
constexpr char32_t kSa = U'\u179F';
constexpr char32_t kQa = U'\u17A2';
constexpr char32_t kNgo = U'\u1784';
constexpr char32_t kTa = U'\u178F';

// How much a presyllable written by its consonant alone costs (knot for
// កំណត់): common, but less so than the full spelling.
constexpr int kBarePresyllableCost = 2;
// How much an r that marks a vowel long costs (bart for បាទ).
constexpr int kLengthRCost = 2;
// How much a word's first stop left out before ង or ញ costs (ngai for ថ្ងៃ).
constexpr int kSwallowedStopCost = 2;

// Beam kept while combining slots; wider than the output so that spellings
// that collapse into one another still leave enough distinct ones.
constexpr std::size_t kBeam = 2 * kMaxSpellings;

bool is_consonant(char32_t c) { return c >= U'\u1780' && c <= U'\u17A2'; }
bool is_independent_vowel(char32_t c) { return c >= U'\u17A3' && c <= U'\u17B3'; }
// Dependent vowels and the signs that belong to the vowel: nikahit, reahmuk,
// yuukaleapintu, ahsda and samyok sannya.
bool is_vowel_sign(char32_t c) {
  return (c >= U'\u17B6' && c <= U'\u17C5') || c == U'\u17C6' || c == U'\u17C7' ||
         c == U'\u17C8' || c == U'\u17CF' || c == U'\u17D0';
}
bool is_khmer_digit(char32_t c) {
  return (c >= U'\u17E0' && c <= U'\u17E9') || (c >= U'\u17F0' && c <= U'\u17F9');
}
bool is_format_char(char32_t c) {
  return c == U'\u200B' || c == U'\u200C' || c == U'\u200D' || c == U'\u2060' || c == U'\uFEFF';
}

Options combine(const std::vector<Options>& slots, std::size_t width) {
  Options acc{{std::string(), 0}};
  for (const Options& slot : slots) {
    if (!slot.empty()) acc = extend(acc, slot, width);
  }
  return acc;
}

Options cell(const char* text) { return text ? detail::parse_options(text) : Options{}; }

// One written cluster: a base letter with its subscripts and marks.
struct Cluster {
  char32_t base = 0;
  bool independent = false;
  std::vector<char32_t> subs;
  char32_t shifter = 0;
  std::string signs;  // vowel signs in written order
  bool bantoc = false;
  bool robat = false;
  bool silent = false;  // toandakhiat
};

// How a last syllable that is mostly not said is spelt: left out first
// (PreferSilent) or said first (PreferSaid); Linking is a closing subscript
// of a compound's first part, said with the Pali linking vowel a before the
// next part (រដ្ឋមន្ត្រី ratthamontrei, កម្មវិធី kammavithi) or left out.
// SaidStop is a word's last stop under a nasal of its own row, said as a
// syllable of its own (bontor, ronthor) in a second reading of the word.
enum class Tail { None, PreferSilent, PreferSaid, Linking, SaidStop };

struct Syllable {
  std::vector<char32_t> onset;  // onset consonants, first is the base
  char32_t shifter = 0;
  bool independent = false;
  char32_t independent_vowel = 0;
  std::string signs;
  const ConsonantRow* final_ = nullptr;
  bool final_bantoc = false;
  bool robat_r = false;
  bool silent = false;
  bool from_subscript = false;
  std::optional<Series> series;  // set when the series is not the onset's own
  Tail tail = Tail::None;

  bool takes_final(char32_t letter) const {
    if (silent || final_ || robat_r) return false;
    // ាំង is the usual writing of a short a before ng.
    if (signs == "\u17B6\u17C6" && letter == U'\u1784') return true;
    // Nikahit, reahmuk and yuukaleapintu already close the syllable.
    return signs.find("\u17C6") == std::string::npos && signs.find("\u17C7") == std::string::npos &&
           signs.find("\u17C8") == std::string::npos;
  }
};

std::vector<Cluster> parse_clusters(std::u32string_view text) {
  std::vector<Cluster> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (is_consonant(c) || is_independent_vowel(c)) {
      out.push_back({});
      out.back().base = c;
      out.back().independent = is_independent_vowel(c);
      continue;
    }
    if (c == kCoeng) {
      if (i + 1 < text.size() && is_consonant(text[i + 1])) {
        if (out.empty()) {
          out.push_back({});
          out.back().base = text[i + 1];
        } else {
          out.back().subs.push_back(text[i + 1]);
        }
        ++i;
      }
      continue;
    }
    if (out.empty()) continue;  // a stray mark with nothing to sit on
    Cluster& cl = out.back();
    if (c == kMuusikatoan || c == kTriisap) {
      cl.shifter = c;
    } else if (is_vowel_sign(c)) {
      vanterol_support::append_utf8(cl.signs, c);
    } else if (c == kBantoc) {
      cl.bantoc = true;
    } else if (c == kRobat) {
      cl.robat = true;
    } else if (c == kToandakhiat) {
      cl.silent = true;
    }
    // Anything else (kakabat, viriam, the invisible vowels) is not said.
  }
  return out;
}

// The stops, aspirated or not: ក to ភ but the nasals.
bool is_stop(char32_t c) {
  return c >= U'\u1780' && c <= U'\u1797' && c != U'\u1784' && c != U'\u1789' &&
         c != U'\u178E' && c != U'\u1793';
}

bool is_aspirate(char32_t c) {
  switch (c) {
    case U'\u1781': case U'\u1783': case U'\u1786': case U'\u1788': case U'\u178B':
    case U'\u178D': case U'\u1790': case U'\u1792': case U'\u1795': case U'\u1797':
      return true;  // ខ ឃ ឆ ឈ ឋ ឍ ថ ធ ផ ភ
    default:
      return false;
  }
}

// `next` opens with a subscript that repeats the final of `s` (សប្បាយ,
// បុគ្គល): a doubled consonant, the mark of many Pali and Sanskrit words.
bool doubled_across(const Syllable* s, const Syllable* next) {
  return s && next && s->final_ && next->from_subscript && !next->onset.empty() &&
         next->onset.front() == s->final_->letter;
}

bool is_nasal(char32_t c) {
  return c == U'\u1784' || c == U'\u1789' || c == U'\u178E' || c == U'\u1793' ||
         c == U'\u1798';  // ង ញ ណ ន ម
}

// A final y or v makes a diphthong with the vowel, which no r lengthens:
// bay, not bary.
bool is_glide(char32_t c) { return c == U'\u1799' || c == U'\u179C'; }

bool is_vowel_letter(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

bool is_bare(const Cluster& c) {
  return !c.independent && c.subs.empty() && c.signs.empty() && !c.robat && !c.silent;
}

Series onset_series(const Syllable& s) {
  if (s.series) return *s.series;
  Series series = Series::A;
  if (!s.onset.empty()) {
    series = detail::find_consonant(s.onset.front())->series;
    for (std::size_t k = 1; k < s.onset.size(); ++k) {
      const ConsonantRow* sub = detail::find_consonant(s.onset[k]);
      // A sonorant subscript keeps the base's series; any other decides it.
      if (!sub->sonorant) series = sub->series;
    }
  }
  if (s.shifter == kMuusikatoan) series = Series::A;
  if (s.shifter == kTriisap) series = Series::O;
  return series;
}

// Decides which consonants end a syllable and which start one, a cluster
// at a time.
class Syllabifier {
 public:
  explicit Syllabifier(const std::vector<Cluster>& cl) : cl_(cl) {}

  std::vector<Syllable> run() && {
    for (std::size_t i = 0; i < cl_.size(); ++i) {
      const Cluster& c = cl_[i];
      if (c.silent) continue;
      // Letters under a toandakhiat are not said, so they do not count here.
      std::size_t next = i + 1;
      while (next < cl_.size() && cl_[next].silent) ++next;
      const bool last = next == cl_.size();
      if (c.independent) {
        Syllable s;
        s.independent = true;
        s.independent_vowel = c.base;
        s.signs = c.signs;
        out_.push_back(std::move(s));
      } else if (c.robat) {
        // The letter under a robat is not said; it leaves an "r" behind.
        Syllable* prev = open_before(c.base);
        if (prev) prev->robat_r = true;
        if (!c.signs.empty() || !prev) start(c, full_onset(c));
      } else if (!c.subs.empty()) {
        take_subscripted(c, last);
      } else if (!c.signs.empty()) {
        take_signed(c, last);
      } else {
        take_bare(c, i, last);
      }
    }
    return std::move(out_);
  }

 private:
  Syllable* open_before(char32_t letter) {
    return !out_.empty() && out_.back().takes_final(letter) ? &out_.back() : nullptr;
  }

  Syllable& start(const Cluster& c, std::vector<char32_t> onset) {
    Syllable s;
    s.onset = std::move(onset);
    s.shifter = c.shifter;
    s.signs = c.signs;
    out_.push_back(std::move(s));
    return out_.back();
  }

  static std::vector<char32_t> full_onset(const Cluster& c) {
    std::vector<char32_t> v{c.base};
    v.insert(v.end(), c.subs.begin(), c.subs.end());
    return v;
  }

  void take_subscripted(const Cluster& c, bool last) {
    // A stop or fricative with a subscript r or l, and an aspirate or s
    // with any sonorant, is an onset cluster even after an open syllable
    // (ti-krong, a-krok, si-chhnuol), unless it closes the word unsaid
    // (samut).
    const ConsonantRow* base = detail::find_consonant(c.base);
    const ConsonantRow* sub = detail::find_consonant(c.subs.front());
    const bool r_or_l = sub->letter == U'\u179A' || sub->letter == U'\u179B';
    const bool onset_cluster =
        (!last || !c.signs.empty()) &&
        ((!base->sonorant && base->letter != U'\u178E' && r_or_l) ||
         (sub->sonorant && (is_aspirate(base->letter) || base->letter == kSa)));
    Syllable* prev = open_before(c.base);
    if (!prev || onset_cluster) {
      start(c, full_onset(c));
      return;
    }
    // Medial cluster: the base closes the open syllable before it and the
    // subscripts start the next one.
    prev->final_ = base;
    const Series before = onset_series(*prev);
    Syllable& s = start(c, std::vector<char32_t>(c.subs.begin(), c.subs.end()));
    s.from_subscript = true;
    // After a nasal-closed presyllable a sonorant onset takes that
    // syllable's series: samrab, kamlang, tomloab.
    if (sub->sonorant && c.shifter == 0) s.series = before;
    if (last && c.signs.empty()) {
      s.silent = true;  // a closing subscript is not said: mitt -> mit
    } else if (last && c.signs == "\u17B7") {
      s.tail = Tail::PreferSilent;  // sambatti is said sambat
    }
  }

  void take_signed(const Cluster& c, bool last) {
    // A last short i or u after a vowel is the Pali ending that is mostly
    // not said (phumi -> phum) or said (hetu); its consonant then ends the
    // syllable before it.
    Syllable* prev = open_before(c.base);
    if (last && prev && !prev->signs.empty() && c.shifter == 0 &&
        (c.signs == "\u17B7" || c.signs == "\u17BB")) {
      prev->final_ = detail::find_consonant(c.base);
      Syllable& s = start(c, {});
      s.tail = c.signs == "\u17B7" ? Tail::PreferSilent : Tail::PreferSaid;
      return;
    }
    start(c, full_onset(c));
  }

  // A bare consonant (possibly with bantoc).
  void take_bare(const Cluster& c, std::size_t i, bool last) {
    Syllable* prev = open_before(c.base);
    if (prev && (c.bantoc || last || bare_run_is_odd(i))) {
      prev->final_ = detail::find_consonant(c.base);
      prev->final_bantoc = c.bantoc;
      return;
    }
    start(c, {c.base});
  }

  // Bare letters pair up from the right into closed syllables
  // (prachea-chun, sa-kol, ro-bos); a letter left over closes the syllable
  // before. A bantoc letter or the base of a following vowelless cluster
  // (a-rom-m) is the last final of the run.
  bool bare_run_is_odd(std::size_t i) const {
    std::size_t j = i;
    std::size_t run = 0;
    while (j < cl_.size() && (cl_[j].silent || (is_bare(cl_[j]) && !cl_[j].bantoc))) {
      if (!cl_[j].silent) ++run;
      ++j;
    }
    // A nasal over a subscript (the n of ន្ត្រី) closes a syllable, so it
    // closes the last of the run too: rot-tha-mon-trei, not rot-tham-ntrei.
    if (j < cl_.size() && !cl_[j].independent && !cl_[j].robat &&
        ((is_bare(cl_[j]) && cl_[j].bantoc) ||
         (!cl_[j].subs.empty() && (cl_[j].signs.empty() || is_nasal(cl_[j].base))))) {
      ++run;
    }
    return run % 2 == 1;
  }

  const std::vector<Cluster>& cl_;
  std::vector<Syllable> out_;
};

std::vector<Syllable> syllabify(const std::vector<Cluster>& cl) { return Syllabifier(cl).run(); }

Options onset_options(const Syllable& s, const Syllable* before) {
  if (s.onset.empty()) return {{std::string(), 0}};
  std::string letters;
  for (char32_t c : s.onset) vanterol_support::append_utf8(letters, c);
  if (const detail::ClusterRow* row = detail::find_cluster(letters)) return cell(row->onset);
  // ត or ដ after a final ស is said d, as in the cluster ស្ត; ្ត after ម
  // stands for ្ដ (សម្តេច, សម្ដេច samdech), since the normaliser writes
  // subscript DA as TA.
  const bool after_s = before && before->final_ && before->final_->letter == kSa &&
                       (s.onset.front() == U'\u178F' || s.onset.front() == U'\u178A');
  // After ណ it stands for ្ដ as well (កណ្តាល kandal); after ន it is mostly
  // said t but typed d too (ប៉ុន្តែ ponte, bonde).
  const bool after_nasal = before && before->final_ && s.from_subscript &&
                           s.onset.front() == U'\u178F' &&
                           (before->final_->letter == U'\u1798' ||
                            before->final_->letter == U'\u178E' ||
                            before->final_->letter == U'\u1793');
  if (after_s || after_nasal) {
    const char* said = after_s                                   ? "d t:3"
                       : before->final_->letter == U'\u1793' ? "t d:1"
                                                              : "d t:1";
    std::vector<Options> slots{cell(said)};
    for (std::size_t k = 1; k < s.onset.size(); ++k) {
      slots.push_back(cell(detail::find_consonant(s.onset[k])->onset));
    }
    return combine(slots, 4);
  }
  std::vector<Options> slots;
  for (std::size_t k = 0; k < s.onset.size(); ++k) {
    char32_t c = s.onset[k];
    if (k == 0 && c == kBa && s.shifter == kMuusikatoan) {
      slots.push_back(cell("p b:2"));  // ប៉ is p, but its letter is ប: bonman, bontae
    } else if (k == 0 && c == kBa && s.onset.size() > 1) {
      slots.push_back(cell("p b:1"));  // ប្រ, ប្ល are said pr, pl
    } else if (k > 0 && c == U'\u178F' && !s.from_subscript) {
      slots.push_back(cell("d t:1"));  // ម្តាយ is written for ម្ដាយ and said the same
    } else if (k == 0 && c == kCa && doubled_across(before, &s)) {
      slots.push_back(cell("ch j:1 chh:1"));  // ច្ច is said hard, also typed chh: bachhobon
    } else if (k == 0 && c == kTa && !before && s.onset.size() == 1) {
      slots.push_back(cell("t d:2"));  // a first ត, unaspirated, is heard d: dombon, dara
    } else if (k > 0 && c == kNgo) {
      slots.push_back(cell("ng g:0"));  // ង inside a cluster is often just g: tgai, sgat
    } else if (k > 0 && c == kQa) {
      slots.push_back(cell("_ a:1"));  // ស្អាត: a glottal stop, sometimes written a
    } else if (k == 0 && s.onset.size() > 1 && is_aspirate(c)) {
      // Before another consonant the aspiration is not heard: khnhom, knhom.
      Options o = cell(detail::find_consonant(c)->onset);
      for (std::size_t n = 1; n < o.size(); ++n) o[n].cost = std::min(o[n].cost, 1);
      slots.push_back(std::move(o));
    } else {
      slots.push_back(cell(detail::find_consonant(c)->onset));
    }
  }
  Options out = combine(slots, 4);
  // A stop before ង or ញ at a word's start is swallowed: ngai, nhom.
  if (!before && s.onset.size() == 2 && is_stop(s.onset[0]) &&
      (s.onset[1] == kNgo || s.onset[1] == U'\u1789')) {
    for (Option o : slots[1]) {
      o.cost += kSwallowedStopCost;
      out.push_back(std::move(o));
    }
  }
  return out;
}

Options vowel_options(const Syllable& s, Series series, bool last) {
  const bool closed = s.final_ || s.robat_r;
  if (s.independent) {
    Options base = cell(detail::find_independent_vowel(s.independent_vowel)->spellings);
    if (s.signs.empty()) return base;
    Syllable marks;
    marks.signs = s.signs;
    Options sign = vowel_options(marks, series, last);
    return combine({base, sign}, 4);
  }
  std::string key = s.signs;
  if (s.final_bantoc) key += "\u17CB";
  if (s.final_) {
    if (const auto* row = detail::find_vowel_before_final(key, s.final_->letter)) {
      return cell(series == Series::A ? row->a : row->o);
    }
  }
  if (key.empty()) {
    const detail::InherentRow& row = detail::inherent_vowel();
    if (closed) return cell(series == Series::A ? row.a_closed : row.o_closed);
    if (last) return cell(series == Series::A ? row.a_last_open : row.o_last_open);
    if (s.from_subscript) return cell(row.after_subscript);
    return cell(series == Series::A ? row.a_medial_open : row.o_medial_open);
  }
  const detail::VowelRow* row = detail::find_vowel(key);
  if (!row && s.final_bantoc) row = detail::find_vowel(s.signs);
  if (row) {
    const char* open = series == Series::A ? row->a_open : row->o_open;
    const char* shut = series == Series::A ? row->a_closed : row->o_closed;
    return cell(closed && shut ? shut : open);
  }
  // An unlisted group: spell its first sign and let nikahit and reahmuk
  // speak for themselves.
  std::u32string signs = vanterol_support::to_u32(s.signs);
  std::vector<Options> parts;
  for (char32_t c : signs) {
    std::string one;
    vanterol_support::append_utf8(one, c);
    if (c == U'\u17C6') {
      parts.push_back(cell("m"));
    } else if (c == U'\u17C7') {
      parts.push_back(cell("h"));
    } else if (const detail::VowelRow* r = detail::find_vowel(one); r && parts.empty()) {
      parts.push_back(cell(series == Series::A ? r->a_open : r->o_open));
    }
  }
  return combine(parts, 4);
}

Options final_options(const Syllable& s, const Syllable* after) {
  if (s.final_) {
    Options spelt = cell(s.final_->final_);
    // A closing ឋ, ថ or ធ that is not said still shows in chat as th:
    // roath, puth; so does a ត closed by an unsaid វ: sath.
    if (after && (after->silent || after->tail == Tail::Linking) && !after->onset.empty()) {
      const char32_t sub = after->onset.front();
      if (sub == U'\u178B' || sub == U'\u1790' || sub == U'\u1792') spelt.push_back({"th", 1});
      if (sub == U'\u179C' && s.final_->letter == U'\u178F') spelt.push_back({"th", 2});
    }
    // A ញ closing a syllable before ច, ឆ, ជ or ឈ runs into their sound and
    // is mostly typed n: ancheng, banchob, anjeunh.
    if (s.final_->letter == U'\u1789' && after && after->from_subscript && !after->onset.empty()) {
      const char32_t next = after->onset.front();
      if (next == kCa || next == U'\u1786' || next == U'\u1787' || next == U'\u1788') {
        spelt.push_back({"n", 0});
      }
    }
    // A closing subscript that doubles the final is unsaid, yet some type
    // the letter twice as it is written: chett, mitt.
    // Names spell a doubled nasal out more often: sovann, vanna.
    const bool nasal = is_nasal(s.final_->letter);
    if (after && after->silent && !after->onset.empty() &&
        after->onset.front() == s.final_->letter && spelt.front().text.size() == 1) {
      spelt.push_back({spelt.front().text + spelt.front().text, spelt.front().cost + (nasal ? 1 : 2)});
    }
    // A doubled letter (សប្បាយ) is mostly written once: sabay, sabbay.
    if (doubled_across(&s, after) && !after->silent && after->tail == Tail::None) {
      if (!nasal) {
        for (Option& o : spelt) o.cost += 1;
      }
      spelt.insert(spelt.begin(), {std::string(), 0});
    }
    return spelt;
  }
  if (s.robat_r) return cell("r");
  return {{std::string(), 0}};
}

// A vowel spelt with a trailing r, y or v already says a final of that letter.
// A final y after a or o is also written i (sabai, thai, aoi).
Options join_final(const Options& vowel, const Options& final_) {
  Options out;
  for (const Option& v : vowel) {
    for (const Option& f : final_) {
      std::string text = v.text;
      std::string_view tail = f.text;
      if (!text.empty() && !tail.empty() && text.back() == tail.front() &&
          (tail.front() == 'r' || tail.front() == 'y' || tail.front() == 'v')) {
        tail.remove_prefix(1);
      }
      // A vowel spelt ai or ei already says a final y: chai, vei for ជ័យ,
      // វ័យ, never chaiy.
      if (tail == "y" && text.size() >= 2 && text.back() == 'i' &&
          is_vowel_letter(text[text.size() - 2])) {
        tail.remove_prefix(1);
      }
      if (tail == "y" && !text.empty() && (text.back() == 'a' || text.back() == 'o')) {
        out.push_back({text + "i", v.cost + f.cost + 1});
      }
      text += tail;
      out.push_back({std::move(text), v.cost + f.cost});
    }
  }
  detail::sort_by_cost(out);
  return out;
}

// An r after the vowel marks it long or open (bart, ort, kor) before a final
// or at the end of the word; inside a word only the open inherent o takes it
// (norkor, but bayon and sophea, not baryon and sorphea). A final y or v
// makes a diphthong that no r lengthens (bay, not bary), and before a nasal
// the r is rarer (larn, morng). The o-series ា and the a-series ោ, said
// between a and o, are also written or (mort for មាត់, norm for នាំ,
// pisort).
void add_length_r(Options& vowel, const Syllable& s, Series series, bool last) {
  if (s.final_ && is_glide(s.final_->letter)) return;
  const int cost = s.final_ && is_nasal(s.final_->letter) ? kLengthRCost + 1 : kLengthRCost;
  const bool o_sound = !s.independent &&
                       ((series == Series::O && s.signs.starts_with("\u17B6")) ||
                        (series == Series::A && s.signs == "\u17C4"));
  const std::size_t n = vowel.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Option o = vowel[k];
    const bool r_fits = s.final_ || last || (s.signs.empty() && o.text == "o");
    if (r_fits && (o.text == "a" || o.text == "o")) vowel.push_back({o.text + "r", o.cost + cost});
  }
  const bool nikahit = s.signs.find("\u17C6") != std::string::npos;
  if (o_sound && (s.final_ || nikahit) && !vowel.empty()) {
    // The short o-series ា់, said ŏə, is written or before a nasal no less
    // than before a stop: torn for ទាន់, jorn for ជាន់.
    const int or_cost = series == Series::O && s.final_bantoc ? kLengthRCost : cost;
    vowel.push_back({nikahit && !s.final_ ? "orm" : "or", vowel.front().cost + or_cost});
  }
}

// Vowel habits of chat writing that hold whatever the letters: a reahmuk
// heard as h is also written s (nih, nis), a long i at the end of the word
// is also written y, and an r may mark the vowel long.
void add_chat_vowels(Options& vowel, const Syllable& s, Series series, bool last) {
  const bool reahmuk = s.signs.find("\u17C7") != std::string::npos;
  const bool ends_r = s.robat_r || (s.final_ && s.final_->letter == U'\u179A');
  const std::size_t n = vowel.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Option o = vowel[k];
    if (reahmuk && !o.text.empty() && o.text.back() == 'h') {
      vowel.push_back({o.text.substr(0, o.text.size() - 1) + "s", o.cost + 1});
    }
    // A long i that ends the word is also written y: rithy, avy.
    if (last && !s.final_ && s.signs == "\u17B8" && o.text == "i") {
      vowel.push_back({"y", o.cost + 1});
    }
    // An o-series ai that ends the word, said əj, is written ei as often as
    // ey: prei, ptei.
    if (last && !s.final_ && s.signs == "\u17C3" && series == Series::O && o.text == "ey") {
      vowel.push_back({"ei", o.cost});
    }
    // An e that ends the word is said with a glide, also written ey: tey.
    if (last && !s.final_ && !s.robat_r && s.signs == "\u17C1" && o.text == "e") {
      vowel.push_back({"ey", o.cost + 2});
    }
  }
  if (!ends_r && !s.silent) add_length_r(vowel, s, series, last);
  detail::sort_by_cost(vowel);
  Options unique;
  std::unordered_set<std::string> seen;
  for (Option& o : vowel) {
    if (seen.insert(o.text).second) unique.push_back(std::move(o));
  }
  vowel = std::move(unique);
}

// A first syllable closed by a nasal before a cluster (តំបន់, កំណត់, បង្កើត)
// is said short and in chat often written by its consonant alone: knot,
// tlai, pkert. Its ប is then heard p. A អ is no letter there (អង្គុយ is
// never kuy).
void add_bare_presyllable(Options& spelt, const Syllable& s, const Syllable* before,
                          const Syllable* after, bool last) {
  if (before || last || !after || s.onset.size() != 1 || s.onset.front() == kQa ||
      s.independent || s.robat_r || s.shifter || after->onset.empty() || after->independent) {
    return;
  }
  const bool nikahit = s.signs == "\u17C6" && !s.final_;
  const bool nasal = s.signs.empty() && s.final_ && is_nasal(s.final_->letter) &&
                     after->from_subscript;
  if (!nikahit && !nasal) return;
  const Options onset = s.onset.front() == kBa ? cell("p b:1")
                                                : cell(detail::find_consonant(s.onset.front())->onset);
  for (const Option& o : onset) spelt.push_back({o.text, o.cost + kBarePresyllableCost, true});
  detail::sort_by_cost(spelt);
}

// A compound's first part that is one syllable closed by nikahit or a nasal
// (ចំ of ចំណាយ, សំ of សំឡេង) is a presyllable like those inside a word, and
// is also written by its consonant alone before a part that opens with a
// consonant: chnay, sleng.
Options bare_first_part(std::string_view part, std::string_view next) {
  const std::u32string following = vanterol_support::to_u32(vanterol_support::decode_lossy(next));
  if (following.empty() || !is_consonant(following.front())) return {};
  const std::vector<Syllable> syllables =
      syllabify(parse_clusters(vanterol_support::to_u32(vanterol_support::decode_lossy(part))));
  if (syllables.size() != 1) return {};
  const Syllable& s = syllables.front();
  const bool nikahit = s.signs == "\u17C6" && !s.final_;
  const bool nasal = s.signs.empty() && s.final_ && is_nasal(s.final_->letter);
  if (s.onset.size() != 1 || s.onset.front() == kQa || s.independent || s.robat_r || s.shifter ||
      (!nikahit && !nasal)) {
    return {};
  }
  Options onset = s.onset.front() == kBa ? cell("p b:1")
                                         : cell(detail::find_consonant(s.onset.front())->onset);
  for (Option& o : onset) {
    o.cost += kBarePresyllableCost;
    o.bare = true;
  }
  return onset;
}

Options spell_syllable(const Syllable& s, const Syllable* before, const Syllable* after,
                       bool last) {
  if (s.silent) return {{std::string(), 0}};
  Series series = onset_series(s);
  // A said Pali ending is spelt by its sound whatever the series: ayu,
  // hetu, phumi, cheati; so is a last u on a subscript: phikkhu, vatthu.
  const bool pali_u = (s.tail == Tail::PreferSaid || (last && before && s.from_subscript)) &&
                      s.signs == "\u17BB";
  Options vowel_spelt = pali_u                                              ? cell("u o:1")
                         : s.tail == Tail::PreferSilent && s.signs == "\u17B7" ? cell("i e:1")
                         : s.tail == Tail::Linking                           ? cell("a o:1")
                         : s.tail == Tail::SaidStop                          ? cell("or o:0")
                                                                             : vowel_options(s, series, last);
  // Next to a doubled consonant, the mark of a Pali or Sanskrit word, the
  // o-series inherent vowel keeps the Pali a: bukkal, sovann.
  if (series == Series::O && !s.independent && s.signs.empty() && s.final_ &&
      (doubled_across(&s, after) || doubled_across(before, &s))) {
    for (Option& o : vowel_spelt) {
      if (o.text == "a") o.cost = std::min(o.cost, 1);
    }
    detail::sort_by_cost(vowel_spelt);
  }
  add_chat_vowels(vowel_spelt, s, series, last);
  // An open presyllable before a sonorant is said short and often written
  // without its vowel: mnus, thneakear.
  if (!before && !last && after && s.onset.size() == 1 && s.signs.empty() && !s.final_ &&
      !s.robat_r && !s.shifter && after->onset.size() == 1 && !after->independent &&
      detail::find_consonant(after->onset.front())->sonorant) {
    vowel_spelt.push_back({std::string(), 2});
  }
  Options vowel = join_final(vowel_spelt, final_options(s, after));
  // A final វ after e, ae or an a-series a is heard as a glide to o and
  // often typed so: keo, takeo, lao.
  if (s.final_ && s.final_->letter == U'\u179C' && !s.final_bantoc &&
      (s.signs == "\u17C1" || s.signs == "\u17C2" ||
       (s.signs == "\u17B6" && series == Series::A))) {
    for (const Option& v : vowel_spelt) {
      if (v.cost <= 1) vowel.push_back({v.text + "o", v.cost + 1});
    }
    detail::sort_by_cost(vowel);
  }
  Options spelt = combine({onset_options(s, before), vowel}, kBeam);
  add_bare_presyllable(spelt, s, before, after, last);
  if (s.tail == Tail::None || s.tail == Tail::SaidStop) return spelt;
  Options out;
  if (s.tail == Tail::PreferSilent || s.tail == Tail::Linking) out.push_back({std::string(), 0});
  for (Option& o : spelt) out.push_back({std::move(o.text), o.cost + 1});
  if (s.tail == Tail::PreferSaid) out.push_back({std::string(), 1});
  return out;
}

// The five rows of the consonant table (ក ច ដ ត ប), each ending in its
// nasal; 5 for the letters after them.
int consonant_row(char32_t c) {
  return c >= U'\u1780' && c <= U'\u1798' ? static_cast<int>(c - U'\u1780') / 5 : 5;
}

// A word that ends in a stop under a nasal of its own row (បន្ត, បង្ក, រន្ធ,
// ព្យាង្គ) says only the nasal, yet is often typed with the stop said as a
// syllable: bontor, pkor, ronthor, pyeangkor.
bool ends_in_stop_under_nasal(const std::vector<Syllable>& syllables) {
  if (syllables.size() < 2) return false;
  const Syllable& s = syllables.back();
  const Syllable& p = syllables[syllables.size() - 2];
  if (!s.silent || !s.from_subscript || s.onset.size() != 1 || !p.final_) return false;
  const char32_t stop = s.onset.front();
  return is_nasal(p.final_->letter) && !is_nasal(stop) && consonant_row(stop) < 5 &&
         consonant_row(stop) == consonant_row(p.final_->letter);
}

// How much the reading with that stop said costs over the usual one.
constexpr int kSaidStopCost = 1;

Options spell_syllables(std::vector<Syllable>& syllables);

// `linked`: the text is a compound's part that another part follows.
Options spell_letters(std::u32string_view text, bool linked) {
  std::vector<Syllable> syllables = syllabify(parse_clusters(text));
  if (linked && syllables.size() > 1 && syllables.back().silent &&
      syllables.back().from_subscript) {
    syllables.back().silent = false;
    syllables.back().tail = Tail::Linking;
  }
  if (linked || !ends_in_stop_under_nasal(syllables)) return spell_syllables(syllables);
  Options out = spell_syllables(syllables);
  std::vector<Syllable> said = syllables;
  said.back().silent = false;
  said.back().tail = Tail::SaidStop;
  for (Option& o : spell_syllables(said)) out.push_back({std::move(o.text), o.cost + kSaidStopCost});
  detail::sort_by_cost(out);
  return out;
}

Options spell_syllables(std::vector<Syllable>& syllables) {
  // A sonorant after a presyllable closed by nikahit takes that syllable's
  // series, as after a nasal-closed one: ដំរី damrei, សំរាប់ samrab.
  for (std::size_t k = 1; k < syllables.size(); ++k) {
    const Syllable& p = syllables[k - 1];
    Syllable& s = syllables[k];
    if (!p.independent && p.signs == "\u17C6" && !p.final_ && s.onset.size() == 1 &&
        s.shifter == 0 && !s.series && detail::find_consonant(s.onset.front())->sonorant) {
      s.series = onset_series(p);
    }
  }
  std::size_t last_said = syllables.size();
  for (std::size_t k = syllables.size(); k-- > 0;) {
    if (!syllables[k].silent &&
        (syllables[k].tail == Tail::None || syllables[k].tail == Tail::SaidStop)) {
      last_said = k;
      break;
    }
  }
  std::vector<Options> slots;
  for (std::size_t k = 0; k < syllables.size(); ++k) {
    const Syllable* before = k > 0 ? &syllables[k - 1] : nullptr;
    const Syllable* after = k + 1 < syllables.size() ? &syllables[k + 1] : nullptr;
    slots.push_back(spell_syllable(syllables[k], before, after, k >= last_said));
  }
  return combine(slots, kBeam);
}

// A word the rules misread is spelt as listed; its letters' spellings still
// follow, one step dearer, since some type it as it is written (nuv for នូវ).
Options spell_khmer(std::u32string_view text, bool linked) {
  const detail::WordRow* row = detail::find_word(vanterol_support::to_utf8(text));
  if (!row) return spell_letters(text, linked);
  Options out = cell(row->spellings);
  std::unordered_set<std::string> seen;
  for (const Option& o : out) seen.insert(o.text);
  for (Option& o : spell_letters(text, linked)) {
    if (seen.insert(o.text).second) out.push_back({std::move(o.text), o.cost + 1});
  }
  detail::sort_by_cost(out);
  return out;
}

bool is_spellable_khmer(char32_t c) {
  return (c >= U'\u1780' && c <= U'\u17D3') || c == U'\u17DD';
}


// Vowel runs in a spelling, roughly its syllables.
std::size_t vowel_groups(std::string_view text) {
  std::size_t groups = 0;
  bool in_vowel = false;
  for (char c : text) {
    const bool vowel = c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
    if (vowel && !in_vowel) ++groups;
    in_vowel = vowel;
  }
  return groups;
}

// The letter rules' spellings and those heard in a pronunciation, in one
// list. People spell mostly by the letters and by the sound where the
// letters mislead: a spelling both agree on costs the less of its letter
// cost and its sound cost plus one; one that only the letters give costs
// one more, one that only the sound gives two more.
// Where the sound has a syllable more than the letters' first choice (a
// closing subscript that is said: បង្ក bongko), the spellings only the
// letters give cost one more again.
Options merge_heard(const Options& written, const std::vector<Spelling>& heard) {
  Options out;
  std::unordered_map<std::string, std::size_t> at;
  const int unheard = !written.empty() && !heard.empty() &&
                              vowel_groups(heard.front().text) > vowel_groups(written.front().text)
                          ? 2
                          : 1;
  for (const Option& o : written) {
    // No pronunciation shows a bare presyllable, so the sound's silence
    // says nothing against it.
    if (at.emplace(o.text, out.size()).second) out.push_back({o.text, o.cost + (o.bare ? 0 : unheard), o.bare});
  }
  for (const Spelling& h : heard) {
    auto [it, fresh] = at.emplace(h.text, out.size());
    if (fresh) {
      out.push_back({h.text, h.cost + 2});
    } else {
      Option& o = out[it->second];
      o.cost = std::min(o.cost - (o.bare ? 0 : unheard), h.cost + 1);
    }
  }
  detail::sort_by_cost(out);
  // Costs are not moved back to 0: a word whose sound disagrees with its
  // letters' first choice is less sure of every spelling.
  return out;
}

// A ិ said ɨ (ជិត, មិត្ត, គិត) is typed by its letter, i or e, not u as
// a ឹ is: chit, mit, kit. Where the word has no ឹ or ឺ, every ɨ is that ិ.
std::string said_as_typed(std::u32string_view piece, const std::string& phones) {
  if (piece.find(U'\u17B7') == std::u32string_view::npos ||
      piece.find(U'\u17B9') != std::u32string_view::npos ||
      piece.find(U'\u17BA') != std::u32string_view::npos) {
    return phones;
  }
  std::string out;
  std::string_view rest = phones;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view phone = rest.substr(0, space);
    if (!out.empty()) out.push_back(' ');
    out += phone == "ɨ" ? std::string_view("i") : phone;
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return out;
}

Options spell_piece(std::u32string_view piece, const Pronunciations* heard, bool linked) {
  Options written = spell_khmer(piece, linked);
  if (!heard) return written;
  auto it = heard->find(vanterol_support::to_utf8(piece));
  if (it == heard->end()) return written;
  std::vector<Spelling> said = spell_pronunciation(said_as_typed(piece, it->second), kBeam);
  if (said.empty()) return written;
  return merge_heard(written, said);
}

// All spellings of a text with their costs; nothing when it holds nothing to
// spell.
std::optional<Options> spell_text(std::string_view word, const Pronunciations* heard,
                                  bool linked = false) {
  std::u32string text = vanterol_support::to_u32(vanterol_support::decode_lossy(word));

  // The word is a run of pieces: Khmer stretches, digits and Latin letters.
  // Everything else (punctuation, spaces, invisible marks) only separates.
  Options acc{{std::string(), 0}};
  std::size_t i = 0;
  bool spelt_any = false;
  while (i < text.size()) {
    char32_t c = text[i];
    if (is_spellable_khmer(c)) {
      std::u32string piece;
      while (i < text.size() && (is_spellable_khmer(text[i]) || is_format_char(text[i]))) {
        if (!is_format_char(text[i])) piece.push_back(text[i]);
        ++i;
      }
      Options spelt = spell_piece(piece, heard, linked && i == text.size());
      bool letters = std::any_of(spelt.begin(), spelt.end(),
                                 [](const Option& o) { return !o.text.empty(); });
      if (letters) {
        acc = extend(acc, spelt, kBeam);
        spelt_any = true;
      }
      continue;
    }
    if (c == kLekToo) {
      for (Option& o : acc) o.text += o.text;
    } else if (c >= '0' && c <= '9') {
      acc = extend(acc, {{std::string(1, static_cast<char>(c)), 0}}, kBeam);
      spelt_any = true;
    } else if (is_khmer_digit(c)) {
      char32_t d = c >= U'\u17F0' ? c - U'\u17F0' : c - U'\u17E0';
      acc = extend(acc, {{std::string(1, static_cast<char>('0' + d)), 0}}, kBeam);
      spelt_any = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      acc = extend(acc, {{std::string(1, lower), 0}}, kBeam);
      spelt_any = true;
    }
    ++i;
  }
  if (!spelt_any) return std::nullopt;
  return acc;
}

// A consonant letter written twice in a row is mostly written once, where
// one syllable ends and the next begins with it (bonhha -> bonha).
// The h of chh is part of one letter, and digits are not letters.
std::string single_consonants(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool doubled = !out.empty() && out.back() == c && c >= 'a' && c <= 'z' &&
                         !is_vowel_letter(c) &&
                         !(c == 'h' && out.size() >= 2 && out[out.size() - 2] == 'c');
    if (!doubled) out.push_back(c);
  }
  return out;
}

// A writer types the sound c as ch or as j throughout a word (chonchiet or
// jonjeat, seldom chonjeat): a spelling that writes it both ways costs one
// more. The ch of chh is another letter.
bool mixes_ch_and_j(std::string_view text) {
  bool ch = false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == 'c' && text[i + 1] == 'h' && (i + 2 >= text.size() || text[i + 2] != 'h')) {
      ch = true;
    }
  }
  return ch && text.find('j') != std::string_view::npos;
}

// Spellings that differ only by letters people write either way for one
// sound (ei or ey, ch or j, v or w, ou or uo, ea or ie, a consonant written
// once or twice) share one form here.
std::string twin_form(std::string_view text) {
  const std::string once = single_consonants(text);
  std::string out;
  out.reserve(once.size() + 4);
  for (std::size_t i = 0; i < once.size(); ++i) {
    const char c = once[i];
    const bool after_vowel = !out.empty() && is_vowel_letter(out.back());
    const bool before_vowel = i + 1 < once.size() && is_vowel_letter(once[i + 1]);
    if (c == 'j') {
      out += "ch";
    } else if (c == 'w') {
      out.push_back('v');
    } else if (c == 'y' && after_vowel && !before_vowel) {
      out.push_back('i');
    } else if (!out.empty() && ((out.back() == 'u' && c == 'o') || (out.back() == 'i' && c == 'e'))) {
      out.back() = c;
      out.push_back(c == 'o' ? 'u' : 'a');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// How much later a spelling is chosen when a cheaper or equal one of its
// twin form is already in: a word's budget goes to spellings that differ in
// what is said before it goes to a second way of writing the same.
constexpr int kTwinRank = 1;

std::vector<Spelling> best(Options options, std::size_t limit) {
  for (Option& o : options) {
    if (mixes_ch_and_j(o.text)) o.cost += 1;
  }
  detail::sort_by_cost(options);
  struct Pick {
    std::string text;
    int cost;
    int rank;
  };
  std::vector<Pick> picks;
  picks.reserve(options.size() * 2);
  std::unordered_set<std::string> forms;
  auto pick = [&](std::string text, int cost) {
    const bool twin = !forms.insert(twin_form(text)).second;
    picks.push_back({std::move(text), cost, cost + (twin ? kTwinRank : 0)});
  };
  for (Option& o : options) {
    // The letter written once is the usual form, so it comes first: a word
    // with one spelling gets rithi, not ritthi.
    pick(single_consonants(o.text), o.cost);
    pick(std::move(o.text), o.cost);
  }
  std::stable_sort(picks.begin(), picks.end(),
                   [](const Pick& a, const Pick& b) { return a.rank < b.rank; });
  std::vector<Spelling> result;
  std::unordered_set<std::string> seen;
  for (Pick& p : picks) {
    if (result.size() == limit) break;
    if (!p.text.empty() && seen.insert(p.text).second) result.push_back({std::move(p.text), p.cost});
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const Spelling& a, const Spelling& b) { return a.cost < b.cost; });
  return result;
}

std::vector<std::string> texts(std::vector<Spelling> spellings) {
  std::vector<std::string> out;
  out.reserve(spellings.size());
  for (Spelling& s : spellings) out.push_back(std::move(s.text));
  return out;
}

std::vector<Spelling> spell_full(std::string_view word, std::span<const std::string_view> parts,
                                 std::size_t limit, const Pronunciations* heard) {
  limit = std::min(limit, kMaxSpellings);
  if (limit == 0) return {};
  std::optional<Options> spelt;
  if (parts.empty()) {
    spelt = spell_text(word, heard);
  } else {
    Options acc{{std::string(), 0}};
    bool spelt_any = false;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      std::optional<Options> one = spell_text(parts[k], heard, k + 1 < parts.size());
      if (!one) continue;
      if (k == 0 && parts.size() > 1) {
        for (Option& o : bare_first_part(parts[k], parts[k + 1])) one->push_back(std::move(o));
        detail::sort_by_cost(*one);
      } else if (k > 0) {
        // Only the compound's own start is written bare: rotmontrei, never
        // rotmtrei.
        std::erase_if(*one, [](const Option& o) { return o.bare; });
      }
      acc = extend(acc, *one, kBeam);
      spelt_any = true;
    }
    if (spelt_any) spelt = std::move(acc);
    // A compound listed whole in the pronunciations is also spelt as said.
    if (spelt && heard && !word.empty()) {
      if (auto it = heard->find(std::string(word)); it != heard->end()) {
        std::vector<Spelling> said = spell_pronunciation(it->second, kBeam);
        if (!said.empty()) spelt = merge_heard(*spelt, said);
      }
    }
  }
  if (!spelt) return {};
  return best(std::move(*spelt), limit);
}

}  // namespace

std::vector<std::string> romanise(std::string_view word, std::size_t limit) {
  return texts(spell_full(word, {}, limit, nullptr));
}

std::vector<std::string> romanise_compound(std::span<const std::string_view> parts,
                                           std::size_t limit) {
  return texts(spell_full({}, parts, limit, nullptr));
}

std::vector<Spelling> spell_word(std::string_view word, std::span<const std::string_view> parts,
                                 std::size_t limit, const Pronunciations* heard) {
  std::vector<Spelling> out = spell_full(word, parts, limit, heard);
  if (out.empty()) return out;
  std::string whole(word);
  if (whole.empty()) {
    for (std::string_view p : parts) whole += p;
  }
  if (const char* short_forms = detail::find_abbreviations(whole)) {
    for (Option& o : cell(short_forms)) {
      const bool known = std::any_of(out.begin(), out.end(),
                                     [&](const Spelling& s) { return s.text == o.text; });
      if (!known) out.push_back({std::move(o.text), o.cost});
    }
  }
  return out;
}

}  // namespace vanterol_lexicon
