// SPDX-License-Identifier: BSD-2-Clause
// The bundle that the build places in the program's own ".bun" section,
// read byte by byte with libelf from the real built program, and what -t
// does with it: listing, unpacking, refusing, selection, the whole-file scan,
// and finding its own file however it was started.
#include "support/launcher.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;

// Holds the expected texts in UTF-8, so the KOI8-U and UTF-16 modules have to be decoded before
// they can be compared with the files here.
const fs::path data_dir = source_dir / "data" / "selftest";
// Sixteen bytes, newlines included. In the section they start at 564 and end at 580, its last
// byte.
const std::string trailer_bytes = "\n---- Bun! ----\n";

// The program's ".bun" section as libelf sees it.
struct section_facts {
    // Counted rather than stored as a flag because the fields below keep the values of the last
    // match. A second section of the same name would overwrite them unnoticed if the test did not
    // require a count of 1.
    size_t bun_sections = 0;  // how many sections carry the name
    size_t index = 0;
    GElf_Shdr header{};
    std::string bytes;
};

// Walks the section headers and copies out the one named ".bun". Failure to open or parse the file
// throws. A file without such a section returns normally with bun_sections at 0 and empty bytes,
// so callers have to check the count or the size.
section_facts read_bun_section(const fs::path& file) {
    // libelf requires this version handshake before elf_begin will work.
    if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf too old");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    section_facts facts;
    size_t names = 0;
    // The order of the conditions matters: the null test guards the two calls after it. elf_kind
    // turns away files that libelf opens but that are not ELF objects, such as archives. names
    // receives the index of the string table that holds the section names.
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || elf_getshdrstrndx(elf, &names) != 0) {
        if (elf != nullptr) elf_end(elf);
        ::close(fd);
        throw std::runtime_error("not a readable ELF file: " + file.string());
    }
    // Passing a null section starts the walk at section 1, past the reserved entry 0, and a null
    // result ends it.
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) continue;
        const char* name = elf_strptr(elf, names, header.sh_name);
        if (name == nullptr || std::strcmp(name, ".bun") != 0) continue;
        ++facts.bun_sections;
        facts.index = elf_ndxscn(section);
        facts.header = header;
        // The raw variant gives the bytes as they lie in the file, with no translation of type or
        // byte order, which the later comparison with the file itself depends on.
        Elf_Data* data = elf_rawdata(section, nullptr);
        if (data != nullptr && data->d_buf != nullptr) {
            // The buffer belongs to the Elf handle, so the bytes have to be copied before elf_end
            // releases it.
            facts.bytes.assign(static_cast<const char*>(data->d_buf), data->d_size);
        }
    }
    elf_end(elf);
    ::close(fd);
    return facts;
}

// Reads the program once, on first use, and shares the result among the tests. If the read throws,
// the static stays uninitialised, so the next caller tries again and fails in its own test.
const section_facts& own_section() {
    static const section_facts facts = read_bun_section(ombrix_binary);
    return facts;
}

// Assembles a little-endian value whatever the host's byte order. The cast to unsigned char keeps
// a byte such as 0xFF from being sign-extended over the higher bytes. There is no bounds check: at
// + 3 must lie inside the string, which is why the tests assert the section size first.
uint32_t u32_at(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << 8 * i;
    return value;
}

// The low word comes first: bytes 14 02 00 00 followed by four zero bytes give 0x214, which is
// 532.
uint64_t u64_at(const std::string& bytes, size_t at) {
    return static_cast<uint64_t>(u32_at(bytes, at)) | static_cast<uint64_t>(u32_at(bytes, at + 4)) << 32;
}

// Encodes one code point by length class. U+0430 becomes D0 B0, and U+3002 becomes E3 80 82.
// Shifts bind tighter than & and |, so the expressions need no more brackets. Surrogates are not
// rejected, so callers must join a pair into one code point first.
std::string utf8_of(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// KOI8-U to UTF-8: ASCII, the 64 Cyrillic letters at 0xC0 to 0xFF, and the
// Ukrainian letters among 0xA0 to 0xBF. Any other byte fails the test.
std::string koi8u_to_utf8(const std::string& bytes) {
    static const char32_t letters[] = U"юабцдефгхийклмнопярстужвьызшэщчъЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        char32_t cp = 0;
        if (byte < 0x80) {
            cp = byte;
        } else if (byte >= 0xC0) {
            // The table follows KOI8 order, not alphabetical order: byte 0xC1 gives index 1, the
            // letter а. Its 64 entries cover 0xC0 to 0xFF exactly, so the index cannot run past
            // them.
            cp = letters[byte - 0xC0];
        } else {
            switch (byte) {
            case 0xA3: cp = U'ё'; break;
            case 0xA4: cp = U'є'; break;
            case 0xA6: cp = U'і'; break;
            case 0xA7: cp = U'ї'; break;
            case 0xAD: cp = U'ґ'; break;
            case 0xB3: cp = U'Ё'; break;
            case 0xB4: cp = U'Є'; break;
            case 0xB6: cp = U'І'; break;
            case 0xB7: cp = U'Ї'; break;
            case 0xBD: cp = U'Ґ'; break;
            // The continue applies to the for loop, so the bad byte adds nothing to the output and
            // the remaining bytes are still decoded.
            default: ADD_FAILURE() << "byte " << static_cast<int>(byte) << " is not a KOI8-U letter"; continue;
            }
        }
        out += utf8_of(cp);
    }
    return out;
}

// Widens the 16-bit units to 32 bits so that surrogate pairs can be combined without overflow. An
// odd last byte is dropped silently, so callers check the byte count themselves.
std::vector<uint32_t> utf16le_units(const std::string& bytes) {
    std::vector<uint32_t> units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(low | static_cast<uint32_t>(high) << 8);
    }
    return units;
}

// The two surrogate ranges do not overlap, so one unit is enough to tell which half of a pair it
// is.
bool is_high(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The bytes of a module's stored text: name or content pointer at `at`.
std::string pointed(const std::string& section, size_t at) {
    return section.substr(u32_at(section, at), u32_at(section, at + 4));
}

const std::string vecher_path = "./tests/KOI8-U/vecher.txt";
const std::string wallabies_path = "./tests/US-ASCII/wallabies.txt";
const std::string hua_path = "./tests/UTF-16/hua.txt";
const std::string plain_lines = vecher_path + "\n" + wallabies_path + "\n" + hua_path + "\n";
const std::string vecher_line = vecher_path + " (43 bytes, text/none/binary/server) [entry]\n";
const std::string wallabies_line = wallabies_path + " (207 bytes, text/none/latin1/server)\n";
// The size shown is that of the UTF-8 output, 37 bytes, not the 30 bytes of UTF-16 stored in the
// section.
const std::string hua_line = hua_path + " (37 bytes, text/none/utf16/server)\n";
const std::string detailed_lines = vecher_line + wallabies_line + hua_line;
// Compared element by element, so the order counts, and directories are listed as entries of their
// own with a trailing slash.
const std::vector<std::string> unpacked_tree{
    "tests/",          "tests/KOI8-U/", "tests/KOI8-U/vecher.txt", "tests/US-ASCII/", "tests/US-ASCII/wallabies.txt",
    "tests/UTF-16/",   "tests/UTF-16/hua.txt"};

// The verbose message for the program's own section, read from `path`.
std::string found_line(const std::string& path) {
    return diagnostic(path + ": found .bun section " + std::to_string(own_section().index) + " at offset " +
                      std::to_string(own_section().header.sh_offset) + ", 580 bytes");
}

// The total is 43 + 207 + 37 = 287, counting the third text at its UTF-8 size.
const std::string listed_summary = diagnostic("would extract 3 of 3 modules, 287 bytes into .");

// The size is the sum of its parts: 376 bytes of names, texts and one padding byte, 3 records of
// 52 bytes, 32 bytes of header and 16 of trailer.
TEST(SelfTestSection, IsOneAllocatedReadOnlyProgbitsSectionOf580Bytes) {
    const section_facts& s = own_section();
    EXPECT_EQ(s.bun_sections, 1u);
    EXPECT_EQ(s.header.sh_type, static_cast<GElf_Word>(SHT_PROGBITS));
    EXPECT_NE(s.header.sh_flags & SHF_ALLOC, 0u);
    EXPECT_EQ(s.header.sh_flags & SHF_WRITE, 0u);
    EXPECT_EQ(s.header.sh_flags & SHF_EXECINSTR, 0u);
    EXPECT_EQ(s.header.sh_addralign, 16u);
    EXPECT_EQ(s.header.sh_size, 580u);
    ASSERT_EQ(s.bytes.size(), 580u);
    // libelf's bytes are the file's bytes at sh_offset.
    EXPECT_EQ(read_file(ombrix_binary).substr(s.header.sh_offset, 580), s.bytes);
}

TEST(SelfTestSection, NamesRecordsHeaderAndTrailerAtTheirOffsets) {
    const std::string& s = own_section().bytes;
    // Has to stop the test on a wrong size, because the helpers below index the string without
    // checking.
    ASSERT_EQ(s.size(), 580u);
    // Names and texts are packed with no terminators: the first name fills 0 to 30, its text
    // starts at 31, and the next name starts at 31 + 43 = 74.
    EXPECT_EQ(s.substr(0, 31), "/$bunfs/tests/KOI8-U/vecher.txt");
    EXPECT_EQ(s.substr(74, 36), "/$bunfs/tests/US-ASCII/wallabies.txt");
    EXPECT_EQ(s.substr(317, 28), "/$bunfs/tests/UTF-16/hua.txt");
    // The last text ends at 345 + 30 = 375, so this single byte pads the module table to a
    // multiple of four.
    EXPECT_EQ(s[375], '\0');

    struct record_facts {
        uint32_t name[2];
        uint32_t content[2];
        uint8_t encoding;
    };
    // Each pair is offset and length. The encodings 0, 1 and 2 are the ones listed as binary,
    // latin1 and utf16.
    const record_facts records[] = {{{0, 31}, {31, 43}, 0}, {{74, 36}, {110, 207}, 1}, {{317, 28}, {345, 30}, 2}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        // Records start at 376, 428 and 480, and the last one ends at 532, where the header
        // begins.
        const size_t at = 376 + 52 * i;
        EXPECT_EQ(u32_at(s, at), records[i].name[0]);
        EXPECT_EQ(u32_at(s, at + 4), records[i].name[1]);
        EXPECT_EQ(u32_at(s, at + 8), records[i].content[0]);
        EXPECT_EQ(u32_at(s, at + 12), records[i].content[1]);
        // Eight 32-bit words that this bundle leaves at zero, between the content pointer and the
        // four one-byte fields.
        for (size_t field = 16; field < 48; field += 4) EXPECT_EQ(u32_at(s, at + field), 0u) << "at " << field;
        EXPECT_EQ(static_cast<uint8_t>(s[at + 48]), records[i].encoding);
        EXPECT_EQ(static_cast<uint8_t>(s[at + 49]), 13u);  // text
        EXPECT_EQ(static_cast<uint8_t>(s[at + 50]), 0u);   // none
        EXPECT_EQ(static_cast<uint8_t>(s[at + 51]), 0u);   // server
    }

    EXPECT_EQ(u64_at(s, 532), 532u);  // blob_size
    EXPECT_EQ(u32_at(s, 540), 376u);  // module table
    // The table's length is in bytes, not records: 3 * 52 = 156.
    EXPECT_EQ(u32_at(s, 544), 156u);
    EXPECT_EQ(u32_at(s, 548), 0u);    // entry point
    EXPECT_EQ(u32_at(s, 552), 0u);    // argv
    EXPECT_EQ(u32_at(s, 556), 0u);
    EXPECT_EQ(u32_at(s, 560), 0u);    // flags
    EXPECT_EQ(s.substr(564), trailer_bytes);
}

TEST(SelfTestSection, TextsInTheirThreeEncodings) {
    const std::string& s = own_section().bytes;
    ASSERT_EQ(s.size(), 580u);

    // Adding 8 skips the record's name pointer and lands on its content pointer.
    const std::string vecher = pointed(s, 376 + 8);
    ASSERT_EQ(vecher.size(), 43u);
    EXPECT_TRUE(vecher.ends_with("!\n"));
    size_t high_bytes = 0;
    for (const char c : vecher) high_bytes += static_cast<unsigned char>(c) >= 0x80;
    // Without this check a pure ASCII text would decode to itself and the conversion would prove
    // nothing.
    EXPECT_GT(high_bytes, 0u) << "KOI8-U text with no Cyrillic letter";
    EXPECT_EQ(koi8u_to_utf8(vecher), read_file(data_dir / "vecher.txt"));

    const std::string wallabies = pointed(s, 376 + 52 + 8);
    EXPECT_EQ(wallabies.size(), 207u);
    EXPECT_EQ(wallabies, read_file(data_dir / "wallabies.txt"));
    size_t lines = 0;
    for (const char c : wallabies) {
        EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "control byte " << static_cast<int>(c);
        lines += c == '\n';
    }
    EXPECT_EQ(lines, 7u);
    EXPECT_EQ(wallabies.back(), '\n');

    const std::string hua = pointed(s, 376 + 104 + 8);
    ASSERT_EQ(hua.size(), 30u);
    // The 15 units are 8 single characters, 3 surrogate pairs and a newline. As UTF-8 that makes 8
    // * 3 + 3 * 4 + 1 = 37 bytes.
    const std::vector<uint32_t> units = utf16le_units(hua);
    ASSERT_EQ(units.size(), 15u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_FALSE(is_high(units[i]) || is_low(units[i])) << "unit " << i;
        EXPECT_GE(units[i], 0x3000u) << "unit " << i << " is not a CJK character";
    }
    EXPECT_EQ(units[7], 0x3002u);  // ideographic full stop
    std::string utf8;
    for (size_t i = 0; i < 8; ++i) utf8 += utf8_of(units[i]);
    for (size_t i = 8; i < 14; i += 2) {
        ASSERT_TRUE(is_high(units[i]) && is_low(units[i + 1])) << "pair at unit " << i;
        // Each half carries ten bits of the code point above 0x10000. For example, D840 DC00 gives
        // 0x10000 + (0x40 << 10) + 0 = 0x20000.
        utf8 += utf8_of(0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00));
    }
    EXPECT_EQ(units[14], 0x0Au);
    utf8 += '\n';
    EXPECT_EQ(utf8.size(), 37u);
    EXPECT_EQ(utf8, read_file(data_dir / "hua.txt"));
}

TEST(SelfTestSection, NoCompleteTrailerFollowsTheSectionInTheFile) {
    // The whole-file scan takes the last trailer; it must be the section's.
    const std::string file = read_file(ombrix_binary);
    // 564 is the trailer's offset inside the section. If the file held no trailer, rfind would
    // return npos and the comparison would fail as well.
    EXPECT_EQ(file.rfind(trailer_bytes), own_section().header.sh_offset + 564);
}

// googletest builds a new fixture for each test, so tests do not see each other's files, but runs
// within one test share the directory and what earlier runs left there.
class SelfTest : public ::testing::Test {
protected:
    run_result run(const std::vector<std::string>& args) { return run_ombrix(args, {.cwd = dir.path()}); }
    temp_dir dir;
};

TEST_F(SelfTest, ListsTheThreeModules) {
    {
        SCOPED_TRACE("-t -l");
        expect_result(run({"-t", "-l"}), 0, plain_lines, "");
    }
    {
        SCOPED_TRACE("-t -l -v");
        expect_result(run({"-t", "-l", "-v"}), 0, detailed_lines,
                      found_line(ombrix_binary.string()) + listed_summary);
    }
    {
        SCOPED_TRACE("-t -s 0 -l -v: the whole file holds the same last bundle");
        expect_result(run({"-t", "-s", "0", "-l", "-v"}), 0, detailed_lines,
                      diagnostic(ombrix_binary.string() + ": no bundle in a .bun section, scanning whole file") +
                          listed_summary);
    }
    {
        SCOPED_TRACE("-t -s N -l: the section by its number");
        expect_result(run({"-t", "-s", std::to_string(own_section().index), "-l"}), 0, plain_lines, "");
    }
    // Checked after the four runs together: with -l none of them may leave a file behind.
    EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{});
}

TEST_F(SelfTest, UnpacksOnceThenRefusesBeforeWritingAnything) {
    expect_result(run({"-t"}), 0, "", "");
    ASSERT_EQ(files_below(dir.path()), unpacked_tree);
    const std::string& s = own_section().bytes;
    // The binary module is unpacked as stored, still in KOI8-U, so it is compared with the
    // section's bytes rather than the UTF-8 data file. The UTF-16 module below is written out as
    // UTF-8 and does match its data file.
    EXPECT_EQ(read_file(dir.path() / vecher_path), s.substr(31, 43));
    EXPECT_EQ(read_file(dir.path() / wallabies_path), read_file(data_dir / "wallabies.txt"));
    EXPECT_EQ(read_file(dir.path() / hua_path), read_file(data_dir / "hua.txt"));

    // The refusal names the first module; the missing third file and the
    // changed second one show that nothing was written after it.
    fs::remove(dir.path() / hua_path);
    write_file(dir.path() / wallabies_path, "changed");
    expect_result(run({"-t"}), 73, "", diagnostic(vecher_path + ": already exists (-f overwrites)"));
    EXPECT_FALSE(fs::exists(dir.path() / hua_path));
    EXPECT_EQ(read_file(dir.path() / wallabies_path), "changed");

    // With -f the same directory is accepted: the changed file is restored and the removed one is
    // created again.
    expect_result(run({"-t", "-f"}), 0, "", "");
    EXPECT_EQ(files_below(dir.path()), unpacked_tree);
    EXPECT_EQ(read_file(dir.path() / wallabies_path), read_file(data_dir / "wallabies.txt"));
    EXPECT_EQ(read_file(dir.path() / hua_path), read_file(data_dir / "hua.txt"));
}

// The same two words, -x and a pattern, exclude a module before the first operand but count as
// ordinary selection patterns after it. In the last case *.txt already selects the three modules
// and nothing is excluded, so the full tree appears. Leaving out the 43-byte module gives 287 - 43
// = 244 bytes.
TEST_F(SelfTest, ExclusionAndSelectionPatterns) {
    struct pattern_case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        std::vector<std::string> tree;
    };
    const std::string blob_line = diagnostic("blob 532 bytes, 3 modules, entry 0, flags 0");
    const std::vector<std::string> two_files{"tests/",        "tests/US-ASCII/", "tests/US-ASCII/wallabies.txt",
                                             "tests/UTF-16/", "tests/UTF-16/hua.txt"};
    const std::vector<pattern_case> cases = {
        {"-x before the operand excludes module 0", {"-t", "-x", "KOI8-U/*", "*.txt"}, "", "", two_files},
        {"-v -v reports the exclusion",
         {"-t", "-v", "-v", "-x", "KOI8-U/*", "*.txt"},
         wallabies_line + hua_line,
         found_line(ombrix_binary.string()) + blob_line +
             diagnostic("skipping module 0: \"tests/KOI8-U/vecher.txt\" is excluded") +
             diagnostic("extracted 2 of 3 modules, 244 bytes into ."),
         two_files},
        {"-x after the first operand is a selection pattern", {"-t", "*.txt", "-x", "KOI8-U/*"}, "", "",
         unpacked_tree},
    };
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory per case, since files left by an earlier case would make the next run refuse
        // with "already exists".
        temp_dir fresh;
        expect_result(run_ombrix(c.args, {.cwd = fresh.path()}), 0, c.out, c.err);
        EXPECT_EQ(files_below(fresh.path()), c.tree);
    }
}

// Runs of a copy of the program started in different ways; each must find
// its own file and list the bundle.
class SelfLocation : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(work);
        fs::copy_file(ombrix_binary, copy);
        fs::permissions(copy, fs::perms::owner_all);
        // A decoy in the working directory: a lookup of the bare name there
        // would read it and fail.
        write_file(work / "ombrix", "not the program\n");
    }

    // -t -l must print the three plain lines alone; -t -l -v must name
    // `reported` as the file read.
    void check(launch_options options, const std::string& reported) {
        options.args = {"-t", "-l"};
        const run_result plain = launch(options);
        expect_result(plain, 0, plain_lines, "");
        options.args = {"-t", "-l", "-v"};
        expect_result(launch(options), 0, detailed_lines, found_line(reported) + listed_summary);
    }

    // Must stay the first member: members are initialised in declaration order, and the paths
    // below are built from it.
    temp_dir dir;
    const fs::path bin = dir.path() / "bin";
    const fs::path work = dir.path() / "work";
    const fs::path copy = bin / "ombrix";
};

TEST_F(SelfLocation, FoundThroughTheSearchPathTheSystemNamesTheFile) {
    // The working directory holds the decoy, so the bare name must not be opened there. The
    // expected path is canonical, with symbolic links resolved, in case the temporary directory is
    // reached through one.
    check({.argv0 = "ombrix", .cwd = work, .search_path = bin.string()}, fs::canonical(copy).string());
}

TEST_F(SelfLocation, RelativeArgv0IsUsedAsItIs) {
    // Running in bin makes the relative name point at the copy. The message must repeat it
    // unchanged, not as an absolute path.
    check({.program = copy, .argv0 = "./ombrix", .cwd = bin}, "./ombrix");
}

TEST_F(SelfLocation, Argv0ThatCannotBeReadFallsBackToTheSystem) {
    {
        SCOPED_TRACE("nonexistent path");
        check({.program = copy, .argv0 = (dir.path() / "nowhere/ombrix").string(), .cwd = work},
              fs::canonical(copy).string());
    }
    {
        SCOPED_TRACE("a path below a regular file");
        // The decoy work/ombrix is a regular file, so a path that treats it as a directory cannot
        // be opened.
        check({.program = copy, .argv0 = "ombrix/ombrix", .cwd = work}, fs::canonical(copy).string());
    }
    if (::geteuid() != 0) {
        // The superuser may read any file, so this case needs another user.
        SCOPED_TRACE("unreadable file");
        // Named as the program, so that its messages name it the same.
        write_file(work / "locked" / "ombrix", "not the program\n");
        // The file exists but cannot be opened for reading, so a mere existence check on argv[0]
        // would pick it and fail this case.
        fs::permissions(work / "locked" / "ombrix", fs::perms::none);
        check({.program = copy, .argv0 = "./locked/ombrix", .cwd = work}, fs::canonical(copy).string());
    }
}

}  // namespace
}  // namespace ombrix::testing
