/*
 * Turns symbol characters into their spoken Khmer words. One sorted table serves both the lookups
 * and the two text passes. The passes share a single loop that decodes a character, looks it up,
 * and appends either its word or its original bytes; they differ only in whether an entry must be
 * marked as spoken. Nothing here changes after compilation, so concurrent calls need no lock, and
 * the views handed out stay valid for the whole run.
 */
#include "text/verbalize/verbatim.hpp"

#include <algorithm>

#include "text/verbalize/text_ops.hpp"

namespace mlq::text {
namespace {

// Sorted by code point: verbatim_word looks characters up by bisection.
constexpr VerbatimEntry kVerbatimWords[100] = {
    {0x0024, "ដុល្លារ", true},
    {0x0025, "ភាគរយ", true},
    {0x0026, "និង", true},
    {0x0027, "អព្ភន្តរសញ្ញា", false},
    {0x0028, "បើកវង់ក្រចក", false},
    {0x0029, "បិទវង់ក្រចក", false},
    {0x002A, "ផ្កាយ", false},
    {0x002B, "បូក", true},
    {0x002C, "ក្បៀស", false},
    {0x002D, "ត្រេ", false},
    {0x002E, "ចុច", false},
    {0x002F, "ស្លាស", false},
    {0x003A, "ចុចពីរ", false},
    {0x003B, "ចំណុចក្បៀស", false},
    {0x003C, "តូចជាង", false},
    {0x003D, "ស្មើ", false},
    {0x003E, "ធំជាង", false},
    {0x0040, "អ៊ែត", false},
    {0x005B, "បើកតង្កៀប", false},
    {0x005C, "ស្លាសទៅក្រោយ", false},
    {0x005D, "បិទតង្កៀប", false},
    {0x005E, "ស្វ័យគុណ", false},
    {0x005F, "អាន់ឌើស្ករ", false},
    {0x0060, "បន្តក់", false},
    {0x007B, "បើកឃ្នាប", false},
    {0x007C, "បន្ទាត់ត្រង់", false},
    {0x007D, "បិទឃ្នាប", false},
    {0x007E, "ប្រហែល", false},
    {0x00A3, "ផោន", true},
    {0x00A5, "យ៉ន់", true},
    {0x00A9, "កម្មសិទ្ធិបញ្ញា", false},
    {0x00B0, "ដឺក្រេ", true},
    {0x00B1, "បូក ឬ ដក", true},
    {0x00B2, "ការេ", true},
    {0x00B3, "គូប", true},
    {0x00B5, "មីក្រូ", false},
    {0x00D7, "គុណ នឹង", true},
    {0x00F7, "ចែកនឹង", true},
    {0x0391, "អាល់ហ្វា", false},
    {0x0392, "បែតា", false},
    {0x0393, "ហ្គាម៉ា", false},
    {0x0394, "ដែលតា", false},
    {0x0395, "អ៊ែបស៊ីឡុន", false},
    {0x0396, "ហ្ស៊ែតា", false},
    {0x0397, "អេតា", false},
    {0x0398, "តែតតា", false},
    {0x0399, "អាយអូតា", false},
    {0x039A, "កាបប៉ា", false},
    {0x039B, "ឡាំដា", false},
    {0x039C, "មុយ", false},
    {0x039D, "នុយ", false},
    {0x039E, "ស៊ី", false},
    {0x039F, "អូម៉ៃក្រុន", false},
    {0x03A0, "ផាយ", false},
    {0x03A1, "រ៉ូ", false},
    {0x03A3, "ស៊ិចម៉ា", false},
    {0x03A4, "តៅ", false},
    {0x03A5, "អាប់ស៊ីឡុន", false},
    {0x03A6, "ហ្វ៊ី", false},
    {0x03A7, "ឈី", false},
    {0x03A8, "ស៊ី", false},
    {0x03A9, "អូមេហ្គា", false},
    {0x03B1, "អាល់ហ្វា", false},
    {0x03B2, "បេតា", false},
    {0x03B3, "ហ្គាម៉ា", false},
    {0x03B4, "ដែលតា", false},
    {0x03B5, "អ៊ែបស៊ីឡុន", false},
    {0x03B6, "ហ្ស៊ែតា", false},
    {0x03B7, "អេតា", false},
    {0x03B8, "តែតតា", false},
    {0x03B9, "អាយអូតា", false},
    {0x03BA, "កាបប៉ា", false},
    {0x03BB, "ឡាំដា", false},
    {0x03BC, "មុយ", false},
    {0x03BD, "នុយ", false},
    {0x03BE, "ស៊ី", false},
    {0x03BF, "អូម៉ៃក្រុន", false},
    {0x03C0, "ផាយ", false},
    {0x03C1, "រ៉ូ", false},
    {0x03C2, "ស៊ិចម៉ា", false},
    {0x03C3, "ស៊ិចម៉ា", false},
    {0x03C4, "តៅ", false},
    {0x03C5, "អាប់ស៊ីឡុន", false},
    {0x03C6, "ហ្វ៊ី", false},
    {0x03C7, "ឈី", false},
    {0x03C8, "ស៊ី", false},
    {0x03C9, "អូមេហ្គា", false},
    {0x03D5, "ហ្វ៊ី", false},
    {0x0E3F, "បាត", true},
    {0x17DB, "រៀល", true},
    {0x20A9, "វ៉ន់", true},
    {0x20AB, "ដុង", true},
    {0x20AC, "អឺរ៉ូ", true},
    {0x20AD, "គីប", true},
    {0x20BD, "រូប្លិ", true},
    {0x2212, "ដក", false},
    {0x221A, "ឫសការេ\xE2\x80\x8B" "នៃ", false},
    {0x221E, "អនន្ត", false},
    {0x266D, "ហ្វ្ល៊ែត", false},
    {0x266F, "សាប", false},
};

// Finds the first entry whose code is not below c, then checks that it is an exact match. For 'a'
// (0x61) the search stops at 0x7B, which differs, so the result is null. An entry added out of
// order would make some lookups miss without any error.
const VerbatimEntry* find_entry(char32_t c) {
  const auto* end = std::end(kVerbatimWords);
  const auto* it = std::lower_bound(
      std::begin(kVerbatimWords), end, c,
      [](const VerbatimEntry& entry, char32_t code) { return entry.character < code; });
  // The end test must come first: a code above the last entry, 0x266F, gives the end pointer,
  // which must not be dereferenced.
  return it != end && it->character == c ? it : nullptr;
}

// Writes to a separate string, so inserted words are not scanned again. In "x²" the one-byte x has
// no entry and is copied, then the two bytes of ² are replaced by "ការេ".
std::string replace_symbols(std::string_view text, bool spoken_only) {
  std::string out;
  // Only a starting size: Khmer letters take three bytes each in UTF-8, so the output can outgrow
  // the input and the string then reallocates.
  out.reserve(text.size());
  // The loop header has no step because characters differ in length; the body advances by the
  // decoded size, which must be at least 1 for the loop to end.
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_char(text, i);
    const VerbatimEntry* entry = find_entry(c.code);
    // With spoken_only set, "-" is found in the table but not marked, so it is copied like an
    // ordinary letter.
    if (entry != nullptr && (entry->spoken || !spoken_only)) {
      out += entry->word;
    } else {
      // Copies the source bytes instead of encoding the code again, so a byte that is not valid
      // UTF-8 comes out as it went in.
      out.append(text.substr(i, c.size));
    }
    i += c.size;
  }
  return out;
}

}  // namespace

std::span<const VerbatimEntry> verbatim_words() { return kVerbatimWords; }

// An empty result can only mean that the character is absent, as long as no entry has an empty
// word.
std::string_view verbatim_word(char32_t c) {
  const VerbatimEntry* entry = find_entry(c);
  return entry != nullptr ? entry->word : std::string_view{};
}

std::string verbalize_symbols(std::string_view text) { return replace_symbols(text, true); }

// Punctuation is replaced too, so the point in "5.5" becomes "ចុច". Text whose points or hyphens
// still carry meaning loses them here.
std::string verbalize_all_symbols(std::string_view text) { return replace_symbols(text, false); }

}  // namespace mlq::text
