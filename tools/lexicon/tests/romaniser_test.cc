#include "vanterol/lexicon/romaniser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace vanterol_lexicon {
namespace {

// A Khmer word, the spelling most people type first, and other spellings
// people also type (space-separated) that must be among the answers.
struct Case {
  const char* word;
  const char* first;
  const char* also;
};

// Expected chat spellings, grouped by what they exercise.
const Case kCases[] = {
    // Everyday words.
    {"ខ្ញុំ", "khnhom", ""},
    {"សួស្តី", "suosdei", "sousdey"},
    {"អរគុណ", "orkun", "arkun"},
    {"ភ្នំពេញ", "phnompenh", ""},
    {"កម្ពុជា", "kampuchea", ""},
    {"ខ្មែរ", "khmer", ""},
    {"ទៅ", "tov", "tow"},
    {"មាន", "mean", ""},
    {"បាន", "ban", ""},
    {"នេះ", "nih", "nis"},
    {"ជា", "chea", "jea"},
    {"ការ", "kar", "ka"},
    {"សាលា", "salea", "sala"},
    {"ទឹក", "tuk", "teuk"},
    {"ស្រឡាញ់", "srolanh", "sralanh"},
    {"ស្រលាញ់", "srolanh", ""},
    {"បង", "bong", "bang"},
    {"ទេ", "te", ""},
    {"បាទ", "bat", ""},
    {"ចាស", "chas", "jas"},
    {"អត់", "ot", "at"},
    {"ណាស់", "nas", ""},
    {"ញ៉ាំ", "nham", ""},
    {"បាយ", "bay", ""},
    {"ផ្ទះ", "phteah", ""},
    {"រៀន", "rien", "rean"},
    {"ធ្វើ", "thveu", ""},
    {"ការងារ", "karngear", ""},
    {"ស្អែក", "saek", ""},
    {"ម្សិលមិញ", "mselminh", ""},
    {"ឆ្នាំ", "chhnam", ""},
    {"ខែ", "khae", ""},
    {"ព្រឹក", "pruk", "preuk"},
    {"ល្ងាច", "lngeach", ""},
    {"យប់", "yob", "yub"},
    {"ម្ដង", "mdong", ""},
    {"ទីក្រុង", "tikrong", ""},
    {"អាក្រក់", "akrok", ""},
    {"ប្រព្រឹត្ត", "proprut", "propreut"},
    {"សមុទ្រ", "somut", "samut"},
    {"សម្រាប់", "samrab", "somrab"},
    {"កម្លាំង", "kamlang", ""},
    {"កំលាំង", "kamlang", ""},
    {"ដំរី", "damrei", ""},
    {"សំរាប់", "samrab", ""},
    {"ជំរាប", "chomreab", "chumreab"},
    {"សម្តេច", "samdech", "samtech"},
    {"សម្ដេច", "samdech", ""},
    {"ទម្លាប់", "tomloab", ""},
    {"ស្រុក", "srok", ""},
    {"ផ្សារ", "phsar", "phsa"},
    {"ហាង", "hang", ""},
    {"ឡាន", "lan", ""},
    {"ម៉ូតូ", "moto", ""},
    {"កង់", "kong", "kang"},
    {"ផ្លូវ", "phlov", ""},
    {"ស្ពាន", "spean", ""},
    {"ទន្លេ", "tonle", ""},
    {"ព្រៃ", "prey", ""},
    {"ដី", "dei", "dey"},
    {"ភ្លៀង", "phlieng", ""},
    {"ខ្យល់", "khyol", ""},
    {"ព្រះ", "preah", ""},
    {"ផ្កាយ", "phkay", ""},
    {"មេឃ", "mek", ""},
    {"ពពក", "popok", ""},
    {"ឈើ", "chheu", ""},
    {"ផ្កា", "phka", ""},
    {"ស្លឹក", "sloek", "sleuk"},
    {"ដឹង", "doeng", "deung"},
    {"ចេះ", "cheh", "ches"},
    {"ចង់", "chong", "chang"},
    {"ទិញ", "tinh", ""},
    {"លក់", "lok", "luk"},
    {"ផឹក", "phoek", "pheuk"},
    {"ដេក", "dek", ""},
    {"ដើរ", "daer", "der"},
    {"រត់", "rot", ""},
    {"ឈរ", "chhor", ""},
    {"និយាយ", "niyeay", ""},
    {"ស្ដាប់", "sdab", "sdap"},
    {"មើល", "meul", ""},
    {"សរសេរ", "sorser", "sarser"},
    {"អាន", "an", ""},
    {"សៀវភៅ", "sievphov", ""},
    {"ប៊ិច", "bich", ""},
    {"ក្រដាស", "krodas", "kradas"},
    {"ទ្វារ", "tvear", ""},
    {"ម្ហូប", "mhob", ""},
    {"ត្រី", "trei", ""},
    {"សាច់", "sach", ""},
    {"ស្ករ", "skor", ""},
    {"អំបិល", "ambel", ""},
    {"ក្រូច", "kroch", "krouch"},
    {"ចេក", "chek", ""},
    {"ស្វាយ", "svay", ""},
    {"ដូង", "dong", "doung"},
    {"ល្ហុង", "lhong", ""},
    {"កូន", "kon", "koun"},
    {"គ្រួសារ", "kruosar", ""},
    {"ក្មេង", "kmeng", ""},
    {"មនុស្ស", "monus", ""},
    {"ចាស់", "chas", ""},
    {"ធំ", "thom", ""},
    {"តូច", "toch", "touch"},
    {"ច្រើន", "chraen", ""},
    {"តិច", "tech", "tich"},
    {"អាក្រក់", "akrok", ""},
    {"ក្ដៅ", "kdav", "kdao"},
    {"ត្រជាក់", "trocheak", "tracheak"},
    {"ថ្លៃ", "thlai", ""},
    {"ថោក", "thaok", "thok"},
    {"លុយ", "luy", ""},
    {"ប្រាក់", "prak", "brak"},
    {"រៀល", "riel", ""},
    {"មួយ", "muoy", "mouy"},
    {"ពីរ", "pir", "pi"},
    {"បី", "bei", ""},
    {"បួន", "buon", "boun"},
    {"ប្រាំ", "pram", ""},
    {"ម្ភៃ", "mphey", ""},
    {"សាមសិប", "samseb", ""},
    {"រយ", "roy", ""},
    {"ពាន់", "poan", ""},
    {"លាន", "lean", ""},
    {"នាទី", "neati", ""},
    {"ឆ្ងាញ់", "chhnganh", ""},
    {"សុខ", "sok", "suk"},
    {"ជួប", "chuob", ""},
    {"ឈ្មោះ", "chhmoh", "chhmous"},
    {"រស់", "ros", ""},
    {"នៅ", "nov", "now"},
    {"កន្លែង", "kanlaeng", "kanleng"},
    {"ណា", "na", ""},
    {"ពេល", "pel", ""},
    {"ចុះ", "choh", ""},
    {"ឡើង", "laeng", ""},
    {"ចូល", "chol", "choul"},
    {"ចេញ", "chenh", ""},
    {"រីករាយ", "rikreay", ""},
    {"ខឹង", "khoeng", "kheung"},
    {"គិត", "kit", ""},
    {"ចាំ", "cham", "jam"},
    {"ភ្លេច", "phlech", ""},
    {"យល់", "yol", ""},
    {"ស្គាល់", "skoal", ""},
    {"ពាក់", "peak", ""},
    {"មាន់", "moan", ""},
    {"ជឿ", "cheu", "choeu"},
    {"រឿង", "reung", "roeung"},
    {"ចម្រៀង", "chamrieng", ""},
    {"រាំ", "roam", ""},
    {"កីឡា", "keila", ""},
    {"បាល់", "bal", ""},
    {"ទាត់", "toat", "teat"},
    {"ហែល", "hael", "hel"},
    {"ភាសា", "pheasa", "phasa"},
    {"ចិន", "chen", "chin"},
    {"ថៃ", "thai", ""},
    {"វៀតណាម", "vietnam", ""},
    {"អាមេរិក", "amerik", ""},
    {"ពេទ្យ", "pet", ""},
    {"ថ្នាំ", "thnam", ""},
    {"ឈឺ", "chheu", ""},
    {"គ្រូ", "kru", "krou"},
    {"សិស្ស", "ses", "sis"},
    {"ចំណុច", "chamnoch", ""},
    {"ទូរស័ព្ទ", "tursap", "tursab"},
    {"កាសែត", "kasaet", "kaset"},
    {"ទំនើប", "tomneub", "tumneub"},
    {"ក្រសួង", "krosuong", "krasuong"},
    {"សៀមរាប", "siemreab", ""},
    {"កំពត", "kampot", ""},
    {"កែប", "kaeb", "kep"},
    {"តាកែវ", "takaev", "takev"},
    {"ព្រៃវែង", "preyvaeng", "preyveng"},
    {"ស្វាយរៀង", "svayrieng", ""},
    {"ក្រចេះ", "krocheh", ""},
    {"កោះកុង", "kaohkong", "kohkong"},
    {"ដើម្បី", "daembei", ""},
    {"ជាមួយ", "cheamuoy", ""},
    {"ក្នុង", "knong", ""},
    {"លើ", "leu", ""},
    {"ក្រោម", "kraom", ""},
    {"ក្រោយ", "kroy", "kraoy"},
    {"មុខ", "muk", ""},
    {"ខាង", "khang", ""},
    {"ឆ្វេង", "chhveng", ""},
    {"ស្តាំ", "sdam", ""},
    {"ជិត", "chit", "jit"},
    {"ឆ្ងាយ", "chhngay", ""},
    {"ដោយ", "doy", "daoy"},
    {"ហើយ", "haey", "haoy"},
    {"ឆ្លើយ", "chhlaey", "chhlaoy"},
    {"នោះ", "noh", "nus"},
    {"ត្រូវ", "trov", ""},
    {"លោក", "lok", ""},
    {"នឹង", "nung", "neung"},
    {"មិន", "min", ""},
    {"មក", "mok", ""},
    {"របស់", "robos", "robas"},
    {"រស់", "ros", "rous"},
    {"ខ្ពស់", "khpos", "khpous"},
    {"ដែល", "dael", "del"},
    {"និង", "ning", ""},
    {"ថា", "tha", ""},
    {"នៃ", "ney", "nei"},
    {"ពី", "pi", ""},
    {"ដែរ", "der", "dae"},
    {"អី", "ei", "ey"},
    {"ម៉េច", "mech", ""},
    {"យ៉ាង", "yang", ""},
    {"ម៉ោង", "maong", "mong"},
    {"ម៉ាក់", "mak", ""},
    {"ប៉ា", "pa", ""},
    {"ក្រុមហ៊ុន", "kromhun", "krumhun"},
    {"ហ៊ាន", "hean", ""},
    {"ស៊ី", "si", ""},
    {"បារាំង", "bareang", "barang"},

    // Finals, clusters and syllable breaks inside longer words.
    {"ប្រជាជន", "procheachon", ""},
    {"សាកលវិទ្យាល័យ", "sakalvityealay", "sakolvityealay"},
    {"វិទ្យាល័យ", "vityealay", ""},
    {"រាជធានី", "reachtheani", ""},
    {"អាណាចក្រ", "anachak", ""},
    {"រដ្ឋាភិបាល", "rothaphibal", "rotthaphibal"},
    {"សេដ្ឋកិច្ច", "sethakech", "setthakech"},
    {"សន្តិភាព", "santepheap", ""},
    {"សង្គ្រាម", "songkream", "sangkream"},
    {"សង្គម", "songkom", "sangkum"},
    {"ចម្រៀង", "chamrieng", ""},
    {"បងប្អូន", "bongpon", "bongpoun"},
    {"ប្អូន", "pon", "poun"},
    {"ស្អាត", "sat", "saat"},
    {"ធនាគារ", "thoneakear", ""},
    {"នយោបាយ", "noyobay", ""},
    {"មន្ទីរ", "montir", ""},
    {"ភាពយន្ត", "pheapyon", "pheapyun"},
    // A nasal that closes a syllable before its subscripts takes the bare
    // letter before it as that syllable's onset.
    {"រដ្ឋមន្ត្រី", "rothamontrei", "rotthamontrei"},
    {"ចរន្ត", "choron", "charon"},
    {"សប្បាយ", "sabay", "sabbay"},
    {"កញ្ញា", "kanha", "kanhnha"},
    {"ប្រពន្ធ", "propon", "prapon"},
    {"ប្រទេស", "protes", "prates"},
    {"ម្ដាយ", "mday", ""},
    {"ម្តាយ", "mday", ""},
    {"ប្ដី", "pdei", "bdei"},
    {"ខ្លាំង", "khlang", ""},
    {"ដូច្នេះ", "dochneh", ""},
    {"ដំណើរ", "damnaer", "damner"},
    {"សៀវភៅ", "sievphov", ""},
    {"កំពង់", "kampong", ""},
    {"បាត់ដំបង", "batdambong", "batdambang"},
    {"ស្រី", "srei", "srey"},
    {"ប្រុស", "pros", "bros"},
    // Subscript ត stands for ្ដ after ណ (the normaliser writes both as ្ត)
    // and is still said t after ន.
    {"កណ្តាល", "kandal", "kantal"},
    {"ដណ្តើម", "dandaem", "dondeum"},
    {"ចន្ទា", "chantea", ""},

    // Closing subscripts and Pali endings that are not said.
    {"មិត្ត", "mit", ""},
    {"ខេត្ត", "khet", ""},
    {"ចិត្ត", "chet", "chit"},
    {"សត្វ", "sat", ""},
    {"ពន្ធ", "pon", "pun"},
    {"ច័ន្ទ", "chan", ""},
    {"អាទិត្យ", "atit", ""},
    {"ពុទ្ធ", "put", ""},
    {"វត្ត", "vot", ""},
    {"សង្ឃ", "song", "sang"},
    {"បុណ្យ", "bon", "bun"},
    {"ភូមិ", "phum", ""},
    {"ជាតិ", "cheat", ""},
    {"សម្បត្តិ", "sambat", ""},
    {"ហេតុ", "hetu", "het"},
    {"អាយុ", "ayu", ""},
    {"ភិក្ខុ", "phikhu", "phikkhu"},  // a last u on a subscript, as in Pali
    {"ចក្ខុ", "chakhu", "chakkhu"},

    // Diacritics: robat, toandakhiat, samyok sannya, ahsda.
    {"ធម៌", "thor", ""},
    {"សួគ៌", "suor", ""},
    {"ពណ៌", "por", ""},
    {"ស្វាគមន៍", "svakom", "svakum"},
    {"អារម្មណ៍", "arom", "arum"},
    {"ភ័យ", "phay", "phey"},
    {"ក៏", "ko", "kor"},

    // Independent vowels and irregular words.
    {"ឪពុក", "ovpuk", ""},
    {"ឯង", "aeng", ""},
    {"ឬ", "reu", "ru"},
    {"ឮ", "leu", ""},
    {"ឥឡូវ", "elov", ""},
    {"ឲ្យ", "oy", "aoy"},
    {"ឱ្យ", "oy", "aoy"},
    {"អ្នក", "neak", ""},
    {"អ្វី", "avei", ""},
    // A listed word is also spelt by its letters, after its listed forms.
    {"នូវ", "nov", "nuv"},
};

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

TEST(Romaniser, SpellsWordsAsPeopleTypeThem) {
  for (const Case& c : kCases) {
    std::vector<std::string> got = romanise(c.word);
    SCOPED_TRACE(std::string(c.word) + " -> [" + joined(got) + "]");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), c.first);
    std::istringstream also(c.also);
    for (std::string s; also >> s;) {
      EXPECT_NE(std::find(got.begin(), got.end(), s), got.end()) << "missing " << s;
    }
  }
}

// Chat habits that hold across words, each with words that show it: the
// spellings listed must be among the word's spellings for the lexicon.
struct Habit {
  const char* word;
  const char* phones;  // its pronunciation, or null for the letters alone
  const char* spellings;
};

const Habit kHabits[] = {
    // Vowels written by sound, whatever the consonant's series.
    {"កំពង់", nullptr, "kompong"},
    {"ដើរ", nullptr, "deur"},
    {"មាន", nullptr, "man"},
    {"ជួយ", nullptr, "chuy"},
    {"គិត", nullptr, "ket"},
    {"ទឹក", nullptr, "tek"},
    {"ដឹង", nullptr, "dueng"},
    {"គាត់", nullptr, "kat"},
    {"នាំ", nullptr, "nam"},
    {"រិទ្ធី", nullptr, "rithy"},
    {"ម៉ោង", nullptr, "moung"},
    {"រៀន", nullptr, "rian"},
    // An open presyllable before a sonorant loses its vowel.
    {"មនុស្ស", nullptr, "mnus"},
    {"ធនាគារ", nullptr, "thneakear"},
    {"នោះ", nullptr, "nuoh nous"},
    // A final s or reahmuk is written h or s.
    {"ពស់", nullptr, "pos poh"},
    {"នេះ", nullptr, "nih nis"},
    {"ប្រុស", nullptr, "pros proh"},
    // An r marks a long or open vowel.
    {"អត់", nullptr, "ort"},
    {"បាទ", nullptr, "bart"},
    {"ណាស់", nullptr, "nars"},
    // before a nasal too, and or for the o-series ា and the a-series ោ.
    {"ឡាន", nullptr, "larn"},
    {"ម៉ោង", nullptr, "morng"},
    {"មាត់", nullptr, "mort"},
    {"នាំ", nullptr, "norm"},
    {"រាប់", nullptr, "rorb"},
    {"ពិសោធ", nullptr, "pisort"},
    // ញ as ny, subscript ត as d, aspirates without their h.
    {"ញ៉ាំ", nullptr, "nham nyam"},
    {"ខ្ញុំ", nullptr, "khnyom knhom"},
    {"ប្តី", nullptr, "pdei"},
    {"ខ្មែរ", nullptr, "kmer"},
    {"ថ្ងៃ", nullptr, "tngai"},
    {"ធំ", nullptr, "tom"},
    {"ប៉ុន្តែ", nullptr, "ponte bontae ponde"},
    {"អោយ", nullptr, "aoi"},
    {"នគរបាល", nullptr, "norkorbal"},
    // A closing ឋ or ធ that is not said is still written th; a final y
    // after a is also i.
    {"រដ្ឋ", nullptr, "roth"},
    {"ពុទ្ធ", nullptr, "puth"},
    {"សត្វ", nullptr, "sath"},
    // An unsaid closing subscript that doubles the final, typed as written.
    {"ចិត្ត", nullptr, "chett"},
    {"មិត្ត", nullptr, "mitt"},
    {"សប្បាយ", nullptr, "sabai"},
    // A letter that ends one syllable and starts the next is written once.
    {"បញ្ហា", nullptr, "banha"},
    // More vowels by ear: an o-series closed syllable as a, ើ as e, ា់ as a
    // or ea whatever the series.
    {"វត្ត", nullptr, "vat wot"},
    {"មើល", nullptr, "mel"},
    {"ខែ", nullptr, "khea"},
    {"មូល", nullptr, "mol"},
    {"ស្គាល់", nullptr, "skal"},
    {"ដាក់", nullptr, "deak"},
    // ើ before n or m heard as a, ួ before p as o, an o-series ័ as o, a
    // final ច or ជ typed j.
    {"ច្រើន", nullptr, "chran"},
    {"ដើម", nullptr, "dam"},
    {"ជួប", nullptr, "chob job"},
    {"ទ័ព", nullptr, "top"},
    {"អាច", nullptr, "aj"},
    // ើយ also typed oy: hoy, chhloy.
    {"ហើយ", nullptr, "hoy"},
    {"ឆ្លើយ", nullptr, "chhloy"},
    // A last open e written ey, for the glide it is said with.
    {"ទេ", nullptr, "tey"},
    // ឹ written er, as the r marks other vowels.
    {"ទឹក", nullptr, "terk"},
    {"ដឹង", nullptr, "derng"},
    // and ir, a little less: dirk, jir, chhir.
    {"ដឹក", nullptr, "dirk"},
    {"ជឿ", nullptr, "jir"},
    {"ឈឺ", nullptr, "chhir"},
    {"ម៉េច", nullptr, "mej"},
    // ោ before a final also typed oa; a last ទ typed th; ou for a short u,
    // and for the o-series inherent vowel before a final s (said uə).
    {"ក្រោម", nullptr, "kroam"},
    // aa for a long ា, as against a short one: baat, not bat (បាត់).
    {"បាទ", nullptr, "baat"},
    {"ពាន", nullptr, "paan"},
    {"ប្រាសាទ", nullptr, "prasath"},
    {"ចុក", nullptr, "chouk"},
    {"រស", nullptr, "rous"},
    {"បុរស", nullptr, "borous"},
    // ង inside a cluster typed g.
    {"ថ្ងៃ", nullptr, "tgai"},
    {"ស្ងាត់", nullptr, "sgat"},
    // A word's first stop before ង or ញ left out, by letter and by sound.
    {"ខ្ញុំ", nullptr, "nhom"},
    {"ថ្ងៃ", "tʰ ŋ a j", "ngai"},
    // A presyllable closed by a nasal or nikahit written by its consonant
    // alone, its ប then p.
    {"កំណត់", nullptr, "knot"},
    {"តម្លៃ", nullptr, "tlai"},
    {"កណ្តាល", nullptr, "kdal"},
    {"បង្កើត", nullptr, "pkaet"},
    // A last stop under a nasal of its own row, unsaid, typed as a syllable
    // of its own, and then the presyllable bare too.
    {"រន្ធ", nullptr, "ronthor"},
    {"ព្យាង្គ", nullptr, "pyeangkor"},
    {"បន្ត", nullptr, "bontor ptor"},
    // A first ត heard d, ឆ typed j, a last ខ or ឃ written kh.
    {"តំបន់", nullptr, "dambon"},
    {"តារា", nullptr, "dara"},
    {"ឆ្កែ", nullptr, "jkae"},
    {"មេឃ", nullptr, "mekh"},
    {"លេខ", nullptr, "lekh"},
    // Short forms of the most frequent chat words.
    {"បង", nullptr, "bg"},
    {"ចង់", nullptr, "jg"},
    {"ខ្ញុំ", nullptr, "knh"},
    // Readings only the pronunciation gives.
    {"រដ្ឋ", "r ŏ ə t", "roat"},
    {"ពស់", "p ŭ ə h", "puoh pouh"},
    {"ស្រី", "s r ə j", "srey srei"},
    {"ទៅ", "t ɨ w", "tov tow"},
    {"ទាំង", "t ĕ ə ŋ", "teang tang"},
    {"វត្ត", "ʋ ŏ ə t", "voat wat"},
    // A most frequent word has room for spellings that differ from the usual
    // one in two places: an aspirate without its h and uə as ua.
    {"ឈ្មោះ", "cʰ m ŭ ə h", "chmuah"},
};

TEST(Romaniser, FollowsChatHabits) {
  for (const Habit& h : kHabits) {
    Pronunciations heard;
    if (h.phones) heard.emplace(h.word, h.phones);
    std::vector<std::string> got;
    for (Spelling& s : spell_word(h.word, {}, kMaxSpellings, h.phones ? &heard : nullptr)) {
      got.push_back(std::move(s.text));
    }
    SCOPED_TRACE(std::string(h.word) + " -> [" + joined(got) + "]");
    std::istringstream want(h.spellings);
    for (std::string s; want >> s;) {
      EXPECT_NE(std::find(got.begin(), got.end(), s), got.end()) << "missing " << s;
    }
  }
}

TEST(Romaniser, LeavesOutSpellingsPeopleDoNotWrite) {
  // An r that marks a vowel long sits before a final other than a glide or
  // at the end; inside the word only the open inherent o takes it. The
  // same holds for the spellings heard in a pronunciation. A presyllable
  // keeps its vowel before a stop.
  const struct {
    const char* word;
    const char* phones;
    const char* never;
  } rows[] = {{"បាយ័ន", nullptr, "baryoan"}, {"សោភា", nullptr, "sorphea"},
              {"បញ្ញា", nullptr, "barnhnha"}, {"ជា", nullptr, "chor"},
              // Only a first ត is heard d.
              {"មាតា", nullptr, "meada"},
              {"សំណាង", "s ɑ m n aː ŋ", "sormnang"}, {"ពពក", nullptr, "ppok"},
              {"បាយ", nullptr, "bary"},       {"ផ្លូវ", nullptr, "phlorv"},
              {"រដ្ឋមន្ត្រី", nullptr, "rothamntrei"}, {"កិច្ច", nullptr, "kechch"},
              // Only a nasal's own stop is said after it; a អ presyllable
              // always keeps its vowel.
              {"ពុទ្ធ", nullptr, "puthor"}, {"អង្គុយ", nullptr, "kuy"}, {"អង្គ", nullptr, "kor"},
              // Only a word that opens with a short ɓa (Pali) takes p for ប.
              {"បង", "ɓ ɑː ŋ", "pong"}, {"បាត់", "ɓ a t", "pat"},
              {"បៃតង", "ɓ a j t ɑ ŋ", "paitong"},
              // A closed e is េ, not a Pali ិ: ចេះ is never chih.
              {"ចេះ", "c e h", "chih"},
              // A ិ said ɨ is typed by its letter, never u as a ឹ is.
              {"មិន", "m ɨ n", "mun"}, {"ជិត", "c ɨ t", "chut"},
              // A vowel written ai or ei already says its final y.
              {"ជ័យ", nullptr, "chaiy"}, {"វ័យ", nullptr, "veiy"},
              // Only a stop before ង or ញ is swallowed.
              {"ក្មេង", nullptr, "meng"}};
  for (const auto& r : rows) {
    Pronunciations heard;
    if (r.phones) heard.emplace(r.word, r.phones);
    std::vector<std::string> got;
    for (Spelling& s : spell_word(r.word, {}, kMaxSpellings, r.phones ? &heard : nullptr)) {
      got.push_back(s.text);
    }
    SCOPED_TRACE(std::string(r.word) + " -> [" + joined(got) + "]");
    EXPECT_EQ(std::find(got.begin(), got.end(), r.never), got.end());
  }
}

TEST(Romaniser, AnRBeforeANasalIsRarerThanBeforeAStop) {
  // bart for បាទ is common, larn for ឡាន less so.
  auto extra = [](const char* word, std::string_view plain, std::string_view with_r) {
    const std::vector<Spelling> got = spell_word(word, {}, kMaxSpellings, nullptr);
    auto cost = [&](std::string_view text) {
      auto it = std::find_if(got.begin(), got.end(), [&](const Spelling& s) { return s.text == text; });
      return it == got.end() ? 99 : it->cost;
    };
    EXPECT_LT(cost(with_r), 99) << word << " " << with_r;
    return cost(with_r) - cost(plain);
  };
  EXPECT_GT(extra("ឡាន", "lan", "larn"), extra("បាទ", "bat", "bart"));
  // The short o-series ា់ is written or before a nasal as before a stop.
  EXPECT_EQ(extra("ទាន់", "toan", "torn"), extra("បាទ", "bat", "bart"));
  EXPECT_EQ(extra("ទាន់", "toan", "torn"), extra("ពាក់", "peak", "pork"));
}

TEST(Romaniser, SpellingsChatUsesAlikeCostTheSame) {
  // ជ is typed j as often as ch, a last long i ey as often as ei, an
  // o-series ោះ (said uəh) ous as often as uh, and an o-series ា់ ea as often
  // as oa, by its letters and by its sound ŏə alike, ើ and an a-series ឹ er
  // as often as by their letters (an o-series ឹ as often as eu, by its letters
  // and by its sound ɨ, and ue as often as eu), a ឿ heard ɨə er as often as oeu, an o-series ៃ
  // that ends the word, said əj, ei as often as ey, and ង inside a cluster g
  // as often as ng, by its letter and by its sound; a spelling's cost decides
  // its row's weight, so these must not differ.
  const struct {
    const char* word;
    const char* phones;
    const char* one;
    const char* other;
  } rows[] = {{"ជា", nullptr, "chea", "jea"},      {"ជួប", nullptr, "chuob", "juob"},
              {"ដី", nullptr, "dei", "dey"},        {"ស្រី", nullptr, "srei", "srey"},
              {"ព្រោះ", nullptr, "pruh", "prous"}, {"គាត់", nullptr, "koat", "keat"},
              {"ពាន់", "p ŏ ə n", "poan", "pean"},
              {"កើត", nullptr, "kaet", "kert"},    {"ភ្លើង", "pʰ l əː ŋ", "phleung", "phlerng"},
              {"ដឹង", nullptr, "doeng", "derng"},  {"ទឹក", nullptr, "teuk", "terk"},
              {"ទឹក", nullptr, "teuk", "tuek"},
              {"ព្រឹក", "p r ɨ k", "preuk", "prerk"}, {"រឿង", "r ɨ ə ŋ", "roeung", "rerng"},
              {"ព្រៃ", nullptr, "prey", "prei"},    {"ផ្ទៃ", nullptr, "ptey", "ptei"},
              {"ស្ងាត់", nullptr, "sngat", "sgat"},  {"ធ្ងន់", "tʰ ŋ ŭ ə n", "thngon", "thgon"}};
  for (const auto& r : rows) {
    Pronunciations heard;
    if (r.phones) heard.emplace(r.word, r.phones);
    const std::vector<Spelling> got =
        spell_word(r.word, {}, kMaxSpellings, r.phones ? &heard : nullptr);
    auto cost = [&](std::string_view text) {
      auto it = std::find_if(got.begin(), got.end(), [&](const Spelling& s) { return s.text == text; });
      return it == got.end() ? -1 : it->cost;
    };
    SCOPED_TRACE(r.word);
    EXPECT_GE(cost(r.one), 0);
    EXPECT_EQ(cost(r.one), cost(r.other));
  }
}

TEST(Romaniser, ErForEBeforeAFinalRIsDearer) {
  // ើ is typed er as often as by its letters, but before a final r that is
  // also how េរ is written: sorser is សរសេរ before it is សរសើរ.
  auto cost = [](const char* word, std::string_view text) {
    const std::vector<Spelling> got = spell_word(word, {}, kMaxSpellings, nullptr);
    auto it = std::find_if(got.begin(), got.end(), [&](const Spelling& s) { return s.text == text; });
    return it == got.end() ? 99 : it->cost;
  };
  EXPECT_LT(cost("សរសើរ", "sorser"), 99);
  EXPECT_GT(cost("សរសើរ", "sorser"), cost("សរសេរ", "sorser"));
  EXPECT_EQ(cost("សើច", "serch"), cost("សើច", "saech"));
}

TEST(Romaniser, OneWriterTypesChOrJThroughAWord) {
  // ជ is ch or j alike, but a word that writes it both ways is less usual;
  // chh is another letter and mixes with either.
  const struct {
    const char* word;
    const char* one;
    const char* other;
    const char* mixed;
  } rows[] = {{"ជនជាតិ", "choncheat", "jonjeat", "chonjeat"},
              {"ជីវជាតិ", "chivcheat", "jivjeat", "jivcheat"}};
  for (const auto& r : rows) {
    const std::vector<Spelling> got = spell_word(r.word, {}, kMaxSpellings, nullptr);
    auto cost = [&](std::string_view text) {
      auto it = std::find_if(got.begin(), got.end(), [&](const Spelling& s) { return s.text == text; });
      return it == got.end() ? 99 : it->cost;
    };
    SCOPED_TRACE(r.word);
    EXPECT_LT(cost(r.one), 99);
    EXPECT_EQ(cost(r.one), cost(r.other));
    EXPECT_GT(cost(r.mixed), cost(r.one));
  }
  const std::vector<std::string> chh = romanise("ឈ្មោះជា");
  EXPECT_NE(std::find(chh.begin(), chh.end(), "chhmohjea"), chh.end());
}

TEST(Romaniser, TwinsDoNotCrowdOutSpellingsThatDifferInSound) {
  // ei and ey, ch and j, v and w are one sound written two ways. A word's
  // few spellings keep the twin of its first, but the next slots go to a
  // series or a vowel said otherwise (prapeynei, kampochea, somtech) before
  // twins of those.
  const struct {
    const char* word;
    const char* want;
  } rows[] = {{"ប្រពៃណី", "propeynei propeyney prapeynei bropeynei"},
              {"កម្ពុជា", "kampuchea kampujea kampochea"},
              {"សម្តេច", "samdech somtech"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.word);
    const std::vector<std::string> got = romanise(r.word, 4);
    std::istringstream want(r.want);
    for (std::string w; want >> w;) {
      EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w;
    }
  }
}

TEST(Romaniser, CommonSpellingsFitAFewSpellingsBudget) {
  // Spellings people often type that a word must offer within the few
  // spellings a less frequent word gets, by its letters and its sound.
  const struct {
    const char* word;
    const char* phones;
    std::size_t limit;
    const char* want;
  } rows[] = {
      // A final y after o or u is typed i as often as y: lui, poipet.
      {"លុយ", "l u j", 3, "luy lui"},
      {"ប៉ោយប៉ែត", "p a o j p a e t", 7, "poipet"},
      // Next to a doubled consonant an o-series inherent vowel is the Pali a.
      {"វត្ត", nullptr, 4, "vot vat"},
      {"បុគ្គល", "ɓ o k k ŭ ə l", 32, "bukkal"},
      // A doubled ច is said hard and also typed chh.
      {"បច្ចេក", nullptr, 2, "bachek bachhek"},
      {"បច្ចុប្បន្ន", "p a c c o ɓ ɑ n", 6, "bachoban bachhoban"},
      // ឺ is also typed er: chher, ler.
      {"ឈឺ", "cʰ ɨː", 3, "chheu chher"},
      {"លឺ", nullptr, 3, "leu ler"},
      // A ញ before ច or ជ is typed n as often as nh: anchoeng, banchob.
      {"អញ្ចឹង", "ʔ ɑ ɲ c ə ŋ", 4, "anhchoeng anchoeng"},
      {"បញ្ចប់", nullptr, 2, "banhchob banchob"},
      // An o-series ា់ before t, said ŏə, is also typed o: kot, baltot.
      {"គាត់", "k ŏ ə t", 6, "koat kat kot"},
      // A Pali ិ said e in an open syllable is typed i as well: katika.
      {"កតិកា", "k a ʔ t e k aː", 4, "kateka katika"},
      // A long i that ends the word is often typed y, as in names: tevy.
      {"ទេវី", "t e i ʋ iː", 4, "tevi tevy"},
      // A doubled nasal is written out as often as once: kammakor, sovann.
      {"កម្មករ", "k a m k ɑː", 2, "kamakor kammakor"},
      {"សុវណ្ណ", "s o ʋ a n", 5, "sovon sovonn"},
      // A final វ after e, ae or an a-series a is also typed o: keo, takeo.
      {"កែវ", "k a e w", 6, "kaev keo"},
      {"តាកែវ", nullptr, 6, "takaev takeo"},
      // A ៀ before a final is also typed e: trochek, tet.
      {"ត្រចៀក", "t r ɑ c i ə ʔ", 9, "trochiek trochek"},
      {"ទៀត", "t i ə t", 5, "tiet tet"},
      // A final ញ is also typed n: tin, chen.
      {"ទិញ", "t i ɲ", 6, "tinh tin"},
      {"ចេញ", nullptr, 6, "chenh chen"},
      // An o-series ័យ is also typed ei, and ai without a y after it.
      {"វ័យ", nullptr, 8, "vay vey vei"},
      {"ជ័យ", nullptr, 4, "chay chai"},
      // ឿ is also typed er: lbern; an o-series ើ, said long, is also au: chhau.
      {"ល្បឿន", nullptr, 3, "lbeun lbern"},
      {"ឈើ", nullptr, 5, "chheu chher chhau"},
  };
  for (const auto& r : rows) {
    Pronunciations heard;
    if (r.phones) heard.emplace(r.word, r.phones);
    std::vector<std::string> got;
    for (Spelling& s : spell_word(r.word, {}, r.limit, r.phones ? &heard : nullptr)) {
      got.push_back(std::move(s.text));
    }
    SCOPED_TRACE(std::string(r.word) + " -> [" + joined(got) + "]");
    std::istringstream want(r.want);
    for (std::string w; want >> w;) {
      EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << "missing " << w;
    }
  }
}

TEST(Romaniser, ASaidPaliEndingIIsWrittenI) {
  // The last short i that is mostly not said is written i when it is:
  // phumi and cheati, not phume and cheate, whatever the series.
  for (const auto& [word, said, misspelt] : {std::tuple{"ភូមិ", "phumi", "phume"},
                                             std::tuple{"ជាតិ", "cheati", "cheate"}}) {
    const std::vector<std::string> got = romanise(word);
    SCOPED_TRACE(std::string(word) + " -> [" + joined(got) + "]");
    const auto i = std::find(got.begin(), got.end(), said);
    ASSERT_NE(i, got.end());
    EXPECT_LT(i, std::find(got.begin(), got.end(), misspelt));
  }
}

TEST(Romaniser, CompoundPartsMayTakeTheLinkingVowel) {
  // A first part that closes on an unsaid subscript is said with the Pali
  // linking vowel a before the next part, or without it as on its own.
  const struct {
    std::vector<std::string_view> parts;
    const char* first;
    const char* also;
    const char* never;
  } rows[] = {
      // Only the compound's start is a presyllable written bare.
      {{"រដ្ឋ", "មន្ត្រី"}, "rotmontrei", "rothamontrei rotthamontrei", "rotmtrei"},
      {{"កម្ម", "វិធី"}, "kamvithi", "kamavithi kammavithi", ""},
      // Only between parts: a word on its own or a last part keeps it silent.
      {{"មន្ត្រី", "រដ្ឋ"}, "montreirot", "", "montreirotha"},
      // A part that ends in a said vowel has nothing to link.
      {{"ផ្ទះ", "បាយ"}, "phteahbay", "", "phteahabay"},
  };
  for (const auto& r : rows) {
    std::vector<std::string> got;
    for (Spelling& s : spell_word({}, r.parts, kMaxSpellings, nullptr)) got.push_back(s.text);
    SCOPED_TRACE(std::string(r.first) + " -> [" + joined(got) + "]");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), r.first);
    std::istringstream also(r.also);
    for (std::string s; also >> s;) {
      EXPECT_NE(std::find(got.begin(), got.end(), s), got.end()) << "missing " << s;
    }
    EXPECT_EQ(std::find(got.begin(), got.end(), std::string(r.never)), got.end());
  }
}

TEST(Romaniser, ACompoundsPresyllablePartIsAlsoWrittenByItsConsonant) {
  // ចំ, សំ and the like are presyllables though the compound is spelt part
  // by part: chnay for ចំណាយ, sleng for សំឡេង, and ប then p (pkaet); អំ
  // is not (អំពី is never pi).
  const struct {
    std::vector<std::string_view> parts;
    const char* bare;
  } rows[] = {{{"ចំ", "ណាយ"}, "chnay"}, {{"សំ", "ឡេង"}, "sleng"}, {{"បង", "កើត"}, "pkaet"}};
  const std::vector<std::string_view> qa_first{"អំ", "ពី"};
  for (const Spelling& s : spell_word({}, qa_first, kMaxSpellings, nullptr)) EXPECT_NE(s.text, "pi");
  for (const auto& r : rows) {
    std::vector<std::string> got;
    for (Spelling& s : spell_word({}, r.parts, kMaxSpellings, nullptr)) got.push_back(s.text);
    SCOPED_TRACE(std::string(r.bare) + " -> [" + joined(got) + "]");
    EXPECT_NE(std::find(got.begin(), got.end(), r.bare), got.end());
  }
}

TEST(Romaniser, ABarePresyllableIsNoDearerForAWordWithAPronunciation) {
  // The sound never shows a presyllable written bare, so its silence says
  // nothing against chnuos: it stands as far behind the first spelling as
  // it does by the letters alone.
  const Pronunciations heard = parse_pronunciations("ជំនួស\tc u m n u ə h\n");
  auto gap = [](const std::vector<Spelling>& got) {
    const auto bare = std::find_if(got.begin(), got.end(),
                                   [](const Spelling& s) { return s.text == "chnuos"; });
    return bare == got.end() ? -1 : bare->cost - got.front().cost;
  };
  const int by_letters = gap(spell_word("ជំនួស", {}, kMaxSpellings, nullptr));
  ASSERT_GT(by_letters, 0);
  EXPECT_EQ(gap(spell_word("ជំនួស", {}, kMaxSpellings, &heard)), by_letters);
}

TEST(Romaniser, LettersAndSoundThatAgreeComeFirst) {
  // ខ្មែរ is said without its r, yet people write khmer: a spelling only the
  // sound gives never displaces the letters' own first choice.
  const Pronunciations heard = parse_pronunciations("ខ្មែរ\tkʰ m a e\nសប្បាយ\ts a p ɓ aː j\n");
  EXPECT_EQ(spell_word("ខ្មែរ", {}, kMaxSpellings, &heard).front().text, "khmer");
  EXPECT_EQ(spell_word("សប្បាយ", {}, kMaxSpellings, &heard).front().text, "sabay");
  // Costs never fall as the list goes on. A first choice the sound confirms
  // costs nothing; one it does not confirm is less sure.
  for (const char* w : {"ខ្មែរ", "សប្បាយ"}) {
    const auto spelt = spell_word(w, {}, kMaxSpellings, &heard);
    for (std::size_t i = 1; i < spelt.size(); ++i) {
      EXPECT_LE(spelt[i - 1].cost, spelt[i].cost) << w;
    }
  }
  EXPECT_EQ(spell_word("សប្បាយ", {}, kMaxSpellings, &heard).front().cost, 0);
  EXPECT_GT(spell_word("ខ្មែរ", {}, kMaxSpellings, &heard).front().cost, 0);
  // A closing subscript the letters leave unsaid but the sound says: the
  // letters' "bong" (the usual spelling of បង) falls below the heard one.
  const Pronunciations said = parse_pronunciations("បង្ក\tɓ ɑ ŋ k ɑː\n");
  const auto cause = spell_word("បង្ក", {}, kMaxSpellings, &said);
  const auto bong = std::find_if(cause.begin(), cause.end(),
                                 [](const Spelling& s) { return s.text == "bong"; });
  const auto heard_form = std::find_if(cause.begin(), cause.end(),
                                       [](const Spelling& s) { return s.text == "bongko"; });
  ASSERT_NE(bong, cause.end());
  ASSERT_NE(heard_form, cause.end());
  EXPECT_GE(bong->cost, 2);
  EXPECT_LE(heard_form->cost, bong->cost);
  // A word without a pronunciation is spelt as without the list.
  std::vector<std::string> plain;
  for (Spelling& s : spell_word("ទឹក", {}, kMaxSpellings, &heard)) plain.push_back(s.text);
  EXPECT_EQ(plain, romanise("ទឹក", kMaxSpellings));
}

TEST(Romaniser, ShortFormsComeOnTopOfTheLimitButNotInPlainSpellings) {
  const auto spelt = spell_word("បង", {}, 1, nullptr);
  ASSERT_EQ(spelt.size(), 2u);
  EXPECT_EQ(spelt[0].text, "bong");
  EXPECT_EQ(spelt[1].text, "bg");
  EXPECT_GT(spelt[1].cost, 0);
  const auto plain = romanise("បង");
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "bg"), plain.end());
}

TEST(Romaniser, AnswersAreFewDistinctLowerCaseAscii) {
  for (const Case& c : kCases) {
    std::vector<std::string> got = romanise(c.word);
    SCOPED_TRACE(c.word);
    EXPECT_LE(got.size(), kMaxSpellings);
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string& s : got) {
      EXPECT_FALSE(s.empty());
      EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; }))
          << s;
    }
  }
}

TEST(Romaniser, LimitCutsTheListFromTheEnd) {
  std::vector<std::string> all = romanise("សួស្តី");
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(romanise("សួស្តី", 1), std::vector<std::string>{all[0]});
  EXPECT_EQ(romanise("សួស្តី", 2), (std::vector<std::string>{all[0], all[1]}));
  EXPECT_TRUE(romanise("សួស្តី", 0).empty());
  EXPECT_EQ(romanise("សួស្តី", 99), all);
  // A letter that closes one syllable and starts the next is mostly written
  // once, so a word with room for one spelling gets that form.
  EXPECT_EQ(romanise("រិទ្ធី", 1), std::vector<std::string>{"rithi"});
  EXPECT_EQ(romanise("សប្បាយ", 1), std::vector<std::string>{"sabay"});
}

TEST(Romaniser, DigitsRepeatsAndNoise) {
  struct Row {
    const char* text;
    const char* first;
  };
  const Row rows[] = {
      {"ឆ្នាំ២០២៤", "chhnam2024"},      // Khmer digits become ASCII digits
      {"ឆ្នាំ២០០០", "chhnam2000"},      // a repeated digit is no doubled letter
      {"កូវីដ-១៩", "kovit19"},          // the hyphen only separates
      {"ផ្សេងៗ", "phsengphseng"},       // ៗ says the word again
      {"ខាង\u200b", "khang"},          // zero-width space is noise
      {"ខ្មែរ\u200c", "khmer"},
      {"X ខ្មែរ", "xkhmer"},
  };
  for (const Row& r : rows) {
    std::vector<std::string> got = romanise(r.text);
    SCOPED_TRACE(r.text);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), r.first);
  }
}

TEST(Romaniser, NothingToSpellGivesNothing) {
  for (const char* text : {"", "!", "\u200b", "។", "(", "\xff\xfe"}) {
    EXPECT_TRUE(romanise(text).empty()) << text;
  }
  // Stray marks with no letter to sit on are ignored, not crashed on.
  EXPECT_TRUE(romanise("\u17D2").empty());
  EXPECT_TRUE(romanise("\u17B6\u17C6").empty());
  EXPECT_EQ(romanise("\u17B6ក").front(), "ko");
}

}  // namespace
}  // namespace vanterol_lexicon
