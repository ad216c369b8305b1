// SPDX-License-Identifier: BSD-2-Clause
#include "support/output_pattern_cases.hpp"

namespace ombrix::testing {

namespace {

// Holds the tables of -o patterns: those accepted, those refused with their exact message, and
// those formatted with the directory each must give. The helpers build the three kinds of message,
// for a % with nothing after it, for a character that is no number conversion, and for several
// bundles sent to one place. Each table is a static local, built at its first use and returned by
// reference, so callers share one copy. The expected texts are written out or built here,
// independent of the code under test.
std::string bare(const std::string& pattern) { return "-o: pattern ends in a bare %: " + pattern; }

// The character named is the one found where the conversion should stand, after any flags and
// width: '.' in "%.3u", 'l' in "%lu", '$' in "%1$u", where the 1 reads as a width. The first piece
// must be a std::string, as adding a char to a literal would move the pointer instead.
std::string not_number(char c, const std::string& pattern) {
    return std::string("-o: %") + c + " is not a number: " + pattern;
}

// A short name for the table below; the function it calls is defined further down and known here
// through the header.
std::string several(size_t count, const std::string& pattern) { return several_bundles_message(count, pattern); }

}  // namespace

// The pattern is quoted as given, not as formatted: 3 bundles and "out%%u" keep both percent signs
// in the message. It is outside the unnamed namespace so that tests can expect the same text for
// patterns of their own.
std::string several_bundles_message(size_t count, const std::string& pattern) {
    return "-o: " + std::to_string(count) + " bundles to unpack and \"" + pattern + "\" names one place; give it a %u";
}

// Patterns without a conversion appear with 1 bundle only, "out%%" among them, since %% is a
// literal percent sign. In "%%%u%%" the pairs are taken from the left, which leaves one %u in the
// middle, enough for 2 bundles. "% #+-0123u" has all five flags and then the width 123.
const std::vector<accepted_pattern>& accepted_patterns() {
    static const std::vector<accepted_pattern> cases = {
        {".", 1},
        {"", 1},
        {"out-%03u", 2},
        {"out-% u", 2},
        {"out-%-8X", 2},
        {"%#x", 3},
        {"%+d", 2},
        {"%i", 2},
        {"%o", 2},
        {"% #+-0123u", 2},
        {"%d/%i/%o/%u/%x/%X", 9},
        {"out%%", 1},
        {"100%%-%u", 2},
        {"%%%u%%", 2},
    };
    return cases;
}

// Most malformed patterns come with 1 bundle, so that the count cannot be the reason for the
// refusal. Reading goes from left to right and stops at the first fault: "%u%s%" is refused for
// the 's', not for the bare % at its end. In "%%%" the first two make a literal percent sign and
// the third is left bare.
const std::vector<refused_pattern>& refused_patterns() {
    static const std::vector<refused_pattern> cases = {
        {"a bare % at the end", "out%", 1, bare("out%")},
        {"a bare % alone", "%", 1, bare("%")},
        {"width, then the end", "out%05", 1, bare("out%05")},
        {"flags, then the end", "out%#-", 1, bare("out%#-")},
        {"flags and width, then the end", "out%-05", 1, bare("out%-05")},
        {"a bare % after a good conversion", "%u%", 1, bare("%u%")},
        {"a bare % after %%", "out%%%", 1, bare("out%%%")},
        {"a bare % after %% alone", "%%%", 1, bare("%%%")},
        {"%s", "out%s", 1, not_number('s', "out%s")},
        {"a precision", "out%.3u", 1, not_number('.', "out%.3u")},
        {"a length modifier l", "out%lu", 1, not_number('l', "out%lu")},
        {"a length modifier h", "out%hu", 1, not_number('h', "out%hu")},
        {"a length modifier z", "out%zu", 1, not_number('z', "out%zu")},
        {"%c", "out%c", 1, not_number('c', "out%c")},
        {"%c alone", "%c", 1, not_number('c', "%c")},
        {"%n", "out%n", 1, not_number('n', "out%n")},
        {"%n alone", "%n", 1, not_number('n', "%n")},
        {"a star width", "out%*u", 1, not_number('*', "out%*u")},
        {"a star width alone", "%*u", 1, not_number('*', "%*u")},
        {"a positional argument", "%1$u", 1, not_number('$', "%1$u")},
        {"a bad conversion after a good one", "%u%s", 2, not_number('s', "%u%s")},
        {"the first bad conversion is named", "%u%s%", 1, not_number('s', "%u%s%")},
        {"a blank flag, then a slash", "out% /", 1, not_number('/', "out% /")},
        // Without a conversion, several bundles would share one directory.
        {"no conversion, with 2 bundles", "out", 2, several(2, "out")},
        {"the current directory, with 2 bundles", ".", 2, several(2, ".")},
        {"%% is no conversion, with 2 bundles", "out%%", 2, several(2, "out%%")},
        {"%%u is no conversion, with 3 bundles", "out%%u", 3, several(3, "out%%u")},
        {"empty, with 2 bundles", "", 2, several(2, "")},
        // A malformed conversion is reported before the count.
        {"malformed, with 2 bundles", "out%s", 2, not_number('s', "out%s")},
    };
    return cases;
}

// Flags and widths act as in printf, and a sign counts toward the width: "%012d" of 0x80000000
// gives "-02147483648", 12 characters. Only the low 32 bits are printed, so UINT64_MAX is
// 4294967295 with %u and -1 with %d. A '|' at the end of some patterns shows where the padding
// stops.
const std::vector<formatted_pattern>& formatted_patterns() {
    // Descriptions repeat from case to case, as "octal" does for 8, 12 and 14, so a failure report
    // needs the pattern and the section number to tell which case it was.
    static const std::vector<formatted_pattern> cases = {
        {"the current directory", ".", 12, "."},
        {"an empty directory text stands for \"/\"", "", 12, ""},
        {"a trailing slash is kept", "out/", 12, "out/"},
        {"%u", "out-%u", 12, "out-12"},
        {"%u", "out-%u", 14, "out-14"},
        {"the whole file is number 0", "out-%u", 0, "out-0"},
        {"zero-padded width", "out-%03u", 5, "out-005"},
        {"zero-padded width", "out-%03u", 12, "out-012"},
        {"zero-padded width", "out-%03u", 14, "out-014"},
        {"blank flag, unsigned: no blank", "% u", 12, "12"},
        {"blank flag, unsigned: no blank", "% u", 14, "14"},
        {"hex", "%x", 255, "ff"},
        {"upper-case hex", "%X", 255, "FF"},
        {"left-justified upper-case hex", "%-5X", 12, "C    "},
        {"left-justified upper-case hex", "%-5X", 14, "E    "},
        {"alternate hex", "%#x", 12, "0xc"},
        {"alternate hex", "%#x", 14, "0xe"},
        {"alternate hex", "%#x", 255, "0xff"},
        {"alternate upper-case hex", "%#X", 255, "0XFF"},
        {"octal", "%o", 8, "10"},
        {"octal", "%o", 12, "14"},
        {"octal", "%o", 14, "16"},
        {"alternate octal", "%#o", 8, "010"},
        {"alternate octal", "%#o", 12, "014"},
        {"alternate octal", "%#o", 14, "016"},
        {"left-justified", "%-4u|", 7, "7   |"},
        {"a width", "%5u", 42, "   42"},
        {"blank flag, signed", "% d", 7, " 7"},
        {"blank flag, signed", "% d", 12, " 12"},
        {"blank flag, signed", "% d", 14, " 14"},
        {"plus flag, signed", "%+d", 7, "+7"},
        {"plus flag, signed", "%+d", 12, "+12"},
        {"plus flag, signed", "%+d", 14, "+14"},
        {"plus flag, signed, zero", "%+i", 0, "+0"},
        {"%i", "s%i", 12, "s12"},
        {"%i", "s%i", 14, "s14"},
        {"left-justification wins over zeros", "%0-4d|", 3, "3   |"},
        {"every flag but #", "% +-08u|", 12, "12      |"},
        {"every flag but #", "% +-08u|", 14, "14      |"},
        // Literal percent signs.
        {"%% alone", "out%%", 3, "out%"},
        {"%% with one bundle names one directory", "out%%", 12, "out%"},
        {"%% around a conversion", "%%%u%%", 9, "%9%"},
        {"%% around a conversion", "%%%u%%", 12, "%12%"},
        {"%% around a conversion", "%%%u%%", 14, "%14%"},
        {"%% before a conversion", "100%%-%u", 1, "100%-1"},
        // Several conversions all print the same number.
        {"several conversions", "a%u-%x-%d-%o", 26, "a26-1a-26-32"},
        {"several conversions", "d%u-%x", 12, "d12-c"},
        {"several conversions", "d%u-%x", 14, "d14-e"},
        {"one conversion twice", "%u/%u", 14, "14/14"},
        // 32-bit values: signed for d and i, unsigned for the others.
        {"32 bits, signed", "%d", 0x80000000ULL, "-2147483648"},
        {"32 bits, signed", "%i", 0xFFFFFFFFULL, "-1"},
        {"32 bits, signed and zero-padded", "%012d", 0x80000000ULL, "-02147483648"},
        {"32 bits, unsigned", "%u", 0x80000000ULL, "2147483648"},
        {"32 bits, unsigned", "%u", 0xFFFFFFFFULL, "4294967295"},
        {"32 bits, hex", "%x", 0xFFFFFFFFULL, "ffffffff"},
        // Numbers above 32 bits keep only their low 32 bits.
        {"above 32 bits", "%u", 0x100000005ULL, "5"},
        {"above 32 bits", "%d", 0x100000005ULL, "5"},
        {"above 32 bits", "%u", UINT64_MAX, "4294967295"},
        {"above 32 bits", "%d", UINT64_MAX, "-1"},
        {"above 32 bits", "%x", 0x123456789ULL, "23456789"},
    };
    return cases;
}

}  // namespace ombrix::testing
