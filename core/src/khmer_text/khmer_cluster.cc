/*
 * Checks that Khmer text is built of well-formed clusters and reports the first place where it is
 * not. find_khmer_cluster_fault decodes one code point at a time and keeps the cluster in progress
 * in a Cluster. A base letter starts a fresh one, a character that is neither letter nor mark
 * closes it, and mark_of sorts the marks for add_mark and add_sign, while a consonant after a
 * coeng goes to add_subscript. These helpers either advance the cluster's slot or return a fault,
 * which the scan pairs with a byte offset. The slot never moves backwards within a cluster, which
 * is how the order is enforced.
 */
#include "vanterol/core/khmer_text/khmer_cluster.h"

#include "khmer_letters.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::khmer_text {

namespace {

using namespace khmer_letters;

constexpr bool is_consonant(char32_t c) { return in_range(c, 0x1780, 0x17A2); }
constexpr bool is_independent_vowel(char32_t c) { return in_range(c, 0x17A5, 0x17B3); }
constexpr bool is_deprecated(char32_t c) {
  return c == 0x17A3 || c == 0x17A4 || c == 0x17B4 || c == 0x17B5 || c == 0x17D3;
}

// The slots of a cluster, in the order its marks must come.
enum Slot : int {
  // The numeric values matter: the helpers compare slots with < and >, so a new slot has to be
  // inserted at its place in the order. The joiner has no slot, since an open cluster accepts it
  // only after a coeng.
  kBaseSlot = 0,
  kRobatSlot,
  kSubscriptSlot,
  kShifterSlot,
  kNonJoinerSlot,
  kVowelSlot,
  kSignSlot,
  kKakabatSlot,
  kFinalSlot,
};

enum class Mark { None, Robat, Coeng, Joiner, Shifter, NonJoiner, Vowel, Sign, Kakabat, Final };

constexpr Mark mark_of(char32_t c) {
  if (c == kRobat) return Mark::Robat;
  if (c == kCoeng) return Mark::Coeng;
  if (c == kZwj) return Mark::Joiner;
  if (c == 0x17C9 || c == 0x17CA) return Mark::Shifter;
  if (c == kZwnj) return Mark::NonJoiner;
  if (in_range(c, 0x17B6, 0x17C5)) return Mark::Vowel;
  if (c == kKakabat) return Mark::Kakabat;
  if (c == 0x17C7 || c == 0x17C8) return Mark::Final;
  // This range also spans code points claimed above, such as the kakabat 0x17CE and the finals
  // 0x17C7 and 0x17C8, so it has to be tested after them.
  if (in_range(c, 0x17C6, 0x17D1) || c == 0x17DD) return Mark::Sign;
  return Mark::None;
}

// A second subscript is a sonorant that can close a consonant stack.
constexpr bool can_be_second_subscript(char32_t c) {
  switch (c) {
    case 0x179A: case 0x1799: case 0x179C: case 0x179B: case 0x1798: case 0x178E: case 0x1793:
      return true;
    default:
      return false;
  }
}

// Whether a sign of the main sign slot may stand with the cluster's vowel
// (0 for none).
constexpr bool sign_takes_vowel(char32_t sign, char32_t vowel) {
  if (vowel == 0) return true;
  if (sign == kNikahit) return vowel == kVowelU || vowel == kVowelAa;
  if (sign == kToandakhiat) return vowel == kVowelI || vowel == kVowelU;
  // Signs other than these two stand only in a cluster without a vowel.
  return false;
}

// Replaced as a whole at each base letter. While open is false the other fields still describe the
// previous cluster and must not be relied on.
struct Cluster {
  bool open = false;
  bool consonant_base = false;
  char32_t base = 0;
  int slot = kBaseSlot;
  int subscripts = 0;
  char32_t first_subscript = 0;
  char32_t vowel = 0;
  bool ahsda = false;
};

// The consonant after a coeng, as the cluster's next subscript.
std::optional<KhmerFault> add_subscript(Cluster& cl, char32_t c) {
  // The first subscript may be any consonant; the tests apply from the second on. In 179F 17D2
  // 178F 17D2 179A, 178F is stored as the first and 179A passes as the second. With the two
  // swapped, 179A as first subscript gives MisorderedSubscripts. A third is refused whatever it
  // is.
  if (cl.subscripts == 0) {
    cl.first_subscript = c;
  } else if (cl.subscripts >= 2 || !can_be_second_subscript(c) || c == cl.first_subscript ||
             cl.first_subscript == kRo || cl.first_subscript == kYo || cl.first_subscript == kLo) {
    return KhmerFault::MisorderedSubscripts;
  }
  ++cl.subscripts;
  cl.slot = kSubscriptSlot;
  return std::nullopt;
}

// A sign of the main sign slot (and the ahsda, which allows nothing after).
std::optional<KhmerFault> add_sign(Cluster& cl, char32_t c) {
  if (c == kAhsda) {
    // The ahsda needs a bare base, so even a robat or subscript before it is a fault. The flag
    // makes the scan refuse whatever mark follows in the same cluster.
    if (cl.slot != kBaseSlot || (cl.base != kKa && cl.base != kDa)) return KhmerFault::MisusedAhsda;
    cl.ahsda = true;
  }
  if (cl.slot == kSignSlot) return KhmerFault::DoubledSign;
  if (cl.slot > kSignSlot) return KhmerFault::MarksOutOfOrder;
  if (!sign_takes_vowel(c, cl.vowel)) return KhmerFault::SignWithWrongVowel;
  cl.slot = kSignSlot;
  return std::nullopt;
}

// A mark other than the coeng, in its slot of an open cluster.
std::optional<KhmerFault> add_mark(Cluster& cl, Mark mark, char32_t c) {
  switch (mark) {
    // The scan deals with these two before it calls add_mark, so the cases only complete the
    // switch.
    case Mark::None:
    case Mark::Coeng:
      break;
    case Mark::Robat:
      if (cl.slot >= kRobatSlot) return KhmerFault::MarksOutOfOrder;
      cl.slot = kRobatSlot;
      break;
    case Mark::Joiner:
      // The scan consumes a joiner that follows a coeng, so one arriving here stands elsewhere in
      // the cluster.
      return KhmerFault::MarksOutOfOrder;
    case Mark::Shifter:
      if (!cl.consonant_base || cl.slot == kShifterSlot) return KhmerFault::MisplacedShifter;
      if (cl.slot > kShifterSlot) return KhmerFault::MarksOutOfOrder;
      cl.slot = kShifterSlot;
      break;
    case Mark::NonJoiner:
      if (cl.slot >= kNonJoinerSlot) return KhmerFault::MarksOutOfOrder;
      cl.slot = kNonJoinerSlot;
      break;
    case Mark::Vowel:
      if (cl.slot == kVowelSlot) return KhmerFault::DoubledVowel;
      if (cl.slot > kVowelSlot) return KhmerFault::VowelAfterSign;
      cl.vowel = c;
      cl.slot = kVowelSlot;
      break;
    case Mark::Sign:
      return add_sign(cl, c);
    case Mark::Kakabat:
      if (cl.slot == kKakabatSlot) return KhmerFault::DoubledSign;
      if (cl.slot > kKakabatSlot) return KhmerFault::MarksOutOfOrder;
      cl.slot = kKakabatSlot;
      break;
    case Mark::Final:
      // No order test is needed here: this is the last slot, so every other slot may precede it.
      if (cl.slot == kFinalSlot) return KhmerFault::DoubledSign;
      cl.slot = kFinalSlot;
      break;
  }
  return std::nullopt;
}

}  // namespace

// Empty or well-formed text gives nullopt. An offset counts bytes and points at the start of the
// character at fault, except that a coeng lacking its consonant is reported at the coeng itself.
std::optional<KhmerClusterFault> find_khmer_cluster_fault(std::string_view text) {
  Cluster cl;
  bool after_coeng = false;  // a coeng waits for its consonant
  bool after_coeng_joiner = false;
  std::size_t coeng_offset = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t offset = pos;
    const std::optional<char32_t> decoded = vanterol_support::decode_one(text, pos);
    if (!decoded) return KhmerClusterFault{KhmerFault::InvalidUtf8, offset};
    const char32_t c = *decoded;
    auto fault = [offset](KhmerFault kind) { return KhmerClusterFault{kind, offset}; };

    if (after_coeng) {
      // One joiner may stand between a coeng and its consonant; a second one fails the consonant
      // test below.
      if (c == kZwj && !after_coeng_joiner) {
        after_coeng_joiner = true;
        continue;
      }
      if (!is_consonant(c)) return KhmerClusterFault{KhmerFault::CoengWithoutConsonant, coeng_offset};
      after_coeng = after_coeng_joiner = false;
      if (auto kind = add_subscript(cl, c)) return fault(*kind);
      continue;
    }

    // Has to come before mark_of, which gives None for these characters and would let them close
    // the cluster without a fault.
    if (is_deprecated(c)) return fault(KhmerFault::DeprecatedCharacter);
    if (is_consonant(c) || is_independent_vowel(c)) {
      cl = Cluster{};
      cl.open = true;
      cl.consonant_base = is_consonant(c);
      cl.base = c;
      continue;
    }
    const Mark mark = mark_of(c);
    if (mark == Mark::None) {
      cl.open = false;
      continue;
    }
    if (!cl.open) {
      // Joiners between words are not marks of anything.
      if (mark == Mark::Joiner || mark == Mark::NonJoiner) continue;
      return fault(KhmerFault::MarkWithoutBase);
    }
    if (cl.ahsda) return fault(KhmerFault::MisusedAhsda);
    if (mark == Mark::Coeng) {
      // A robat or an earlier subscript does not exceed this slot, so a coeng may follow them, but
      // not a shifter, vowel or sign.
      if (cl.slot > kSubscriptSlot) return fault(KhmerFault::MarkBeforeSubscript);
      after_coeng = true;
      coeng_offset = offset;
      continue;
    }
    if (auto kind = add_mark(cl, mark, c)) return fault(*kind);
  }
  // The text can end while a coeng, with or without its joiner, still waits.
  if (after_coeng) return KhmerClusterFault{KhmerFault::CoengWithoutConsonant, coeng_offset};
  return std::nullopt;
}

// The views point at string literals, so they stay valid for the whole run. The return after the
// switch serves a value outside the enum.
std::string_view khmer_fault_name(KhmerFault kind) {
  switch (kind) {
    case KhmerFault::InvalidUtf8: return "invalid UTF-8";
    case KhmerFault::DeprecatedCharacter: return "deprecated character";
    case KhmerFault::MarkWithoutBase: return "mark without a base";
    case KhmerFault::CoengWithoutConsonant: return "coeng not followed by a consonant";
    case KhmerFault::MarkBeforeSubscript: return "vowel or sign before a subscript";
    case KhmerFault::MisorderedSubscripts: return "misordered subscripts";
    case KhmerFault::MisplacedShifter: return "misplaced register shifter";
    case KhmerFault::DoubledVowel: return "doubled vowel";
    case KhmerFault::VowelAfterSign: return "vowel after a sign";
    case KhmerFault::DoubledSign: return "doubled sign";
    case KhmerFault::SignWithWrongVowel: return "sign the vowel does not take";
    case KhmerFault::MisusedAhsda: return "ahsda outside ក៏ and ដ៏";
    case KhmerFault::MarksOutOfOrder: return "marks out of order";
  }
  return "unknown fault";
}

}  // namespace vanterol_core::khmer_text
