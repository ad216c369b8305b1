// SPDX-License-Identifier: BSD-2-Clause
// Writing one output file: exclusive creation, -f replacement, never through a link.
#include "output/file_writer.hpp"

#include "base/diagnostics.hpp"
#include "base/unique_fd.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <future>
#include <iterator>
#include <optional>
#include <csignal>
#include <sys/resource.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <algorithm>

namespace {

namespace fs = std::filesystem;

// Tests the writing of one output file against a real temporary directory: what is created, what
// is replaced with force, what is refused, and what remains after a failure. Most tests go through
// one helper that opens the target's parent directory, hands over the bytes with an optional input
// file, and returns the fatal error, if one was thrown, as a value. They then look at the disk for
// contents, modes, link counts and stray names. The umask, the file-size limit and a signal
// handler are process-wide, so tests that change them put them back.
std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

class FileWriter : public testing::Test {
protected:
    std::string at(const std::string& relative) const { return root + "/" + relative; }
    void put(const std::string& relative, const std::string& text) const {
        std::ofstream(at(relative), std::ios::binary) << text;
    }
    std::string contents(const std::string& relative) const {
        std::ifstream in(at(relative), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Writes through the parent directory's descriptor, as the module pass does.
    // With an input, `text` lies at `offset` in it.
    static std::optional<ombrix::fatal_error> write(const std::string& path, const std::string& text, bool force,
                                                    const ombrix::input_file* input = nullptr, uint64_t offset = 0) {
        // The path needs a slash: the part before it is opened as a directory, the part after it
        // is the name handed over with that descriptor. The full path goes along separately and is
        // what the error messages begin with.
        const size_t slash = path.rfind('/');
        const ombrix::unique_fd parent(::open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_GE(parent.fd, 0) << path;
        try {
            ombrix::write_output_file({parent.fd, std::string_view(path).substr(slash + 1)}, path,
                                      {bytes_of(text), input, offset}, {.force = force});
        } catch (const ombrix::fatal_error& error) {
            return error;
        }
        return std::nullopt;
    }

    // The input as the run knows it: by identity alone, no size to watch.
    static ombrix::input_file input_at(const std::string& path) {
        // Device and inode identify the file whatever name it is reached by, which is how a hard
        // link to the input can be recognised.
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        ombrix::input_file input;
        input.identity = {status.st_dev, status.st_ino};
        input.path = path;
        return input;
    }

    // The input as the run opens it: its descriptor, and its state to watch.
    static ombrix::input_file input_open_as(int fd, const std::string& path) {
        // Reads the state from the descriptor and not from the path, so identity, size and times
        // belong to the file that is really open. Here path is just a label. The returned input
        // takes over fd.
        struct stat status {};
        EXPECT_EQ(::fstat(fd, &status), 0) << path;
        ombrix::input_file input;
        input.file = ombrix::unique_fd(fd);
        input.identity = {status.st_dev, status.st_ino};
        input.size = static_cast<uint64_t>(status.st_size);
        input.times = ombrix::input_times_of(status);
        input.path = path;
        return input;
    }

    // Must stay declared before root, which is initialized from it.
    ombrix::testing::temp_dir scratch;
    std::string root = scratch.path().string();
};

TEST_F(FileWriter, CreatesNewFiles) {
    // The explicit length keeps the leading NUL, at which a plain C string would end.
    const std::string binary("\0\x01\xff\n\r", 5);
    for (const bool force : {false, true}) {
        const std::string name = force ? "forced" : "plain";
        EXPECT_FALSE(write(at(name + ".txt"), "hello\n", force).has_value());
        EXPECT_EQ(contents(name + ".txt"), "hello\n");
        EXPECT_FALSE(write(at(name + ".bin"), binary, force).has_value());
        EXPECT_EQ(contents(name + ".bin"), binary);
        // Empty contents must still produce a file.
        EXPECT_FALSE(write(at(name + ".empty"), "", force).has_value());
        EXPECT_TRUE(fs::is_regular_file(at(name + ".empty")));
        EXPECT_EQ(fs::file_size(at(name + ".empty")), 0u);
    }
}

TEST_F(FileWriter, WritesLargeContentsWhole) {
    std::string big(3 * 1024 * 1024 + 7, '\0');
    // The pattern repeats after 251 bytes, which shares no factor with a power of two, so a block
    // written twice or shifted by such a distance changes the result.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    EXPECT_FALSE(write(at("big"), big, false).has_value());
    EXPECT_EQ(contents("big"), big);
}

TEST_F(FileWriter, CopiesFromTheInputFile) {
    // Large modules may be copied from the input file instead of from memory;
    // the result is the same bytes either way.
    std::string module(1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < module.size(); ++i) module[i] = static_cast<char>(i * 7 % 253);
    const size_t offset = 4099;  // not aligned to anything
    const std::string before(offset, 'B');
    // Other bytes on both sides of the module reveal a copy that starts too early or runs too
    // long.
    put("input", before + module + "AFTER");
    // Holds just the first 1000 bytes of the module, so the input ends in the middle of the copy.
    put("short-input", before + module.substr(0, 1000));
    // Larger than the module, so leftover old bytes would show in the result.
    put("existing", std::string(3 * 1024 * 1024, 'E'));
    int pipe_ends[2];
    // A pipe cannot be read at an offset, so the module's bytes have to come from memory in that
    // case.
    ASSERT_EQ(::pipe(pipe_ends), 0);

    const ombrix::input_file input = input_open_as(::open(at("input").c_str(), O_RDONLY | O_CLOEXEC), "input");
    const ombrix::input_file short_input =
        input_open_as(::open(at("short-input").c_str(), O_RDONLY | O_CLOEXEC), "short-input");
    const ombrix::input_file pipe_input = input_open_as(pipe_ends[0], "pipe");
    ASSERT_GE(input.file.fd, 0);
    ASSERT_GE(short_input.file.fd, 0);
    const struct {
        const char* what;
        const char* target;
        const ombrix::input_file* from;
        uint64_t offset;
        bool force;
    } cases[] = {
        {"from the input", "copied", &input, offset, false},
        {"input that cannot be copied from", "piped", &pipe_input, 0, false},
        {"over a larger file with -f", "existing", &input, offset, true},
    };
    for (const auto& c : cases) {
        if (const auto error = write(at(c.target), module, c.force, c.from, c.offset)) {
            ADD_FAILURE() << c.what << ": " << error->message;
            continue;
        }
        // Compared as a bool so that a mismatch prints the size and not a megabyte of bytes.
        EXPECT_TRUE(contents(c.target) == module) << c.what << ": " << fs::file_size(at(c.target)) << " bytes";
    }
    // An input that ends before the module does was cut: nothing of it is
    // kept, however the bytes in memory read.
    const auto error = write(at("short"), module, false, &short_input, offset);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, 74);
    EXPECT_FALSE(fs::exists(at("short")));
    ::close(pipe_ends[1]);
}

TEST_F(FileWriter, ModeIs0666LessTheUmask) {
    // The umask is put back right after the write, before an assertion can leave the test. 0666
    // less 022 gives 0644.
    const mode_t previous = ::umask(022);
    const auto error = write(at("mode"), "x", false);
    ::umask(previous);
    ASSERT_FALSE(error.has_value());
    struct stat status {};
    ASSERT_EQ(::stat(at("mode").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(FileWriter, ExistingEntriesWithoutForce) {
    put("file", "old contents");
    fs::create_directory(at("dir"));
    fs::create_symlink("file", at("link"));
    fs::create_symlink("nowhere", at("dangling"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);

    // A link counts as an existing entry in its own right, even a dangling one; its target must be
    // neither written nor created.
    for (const char* name : {"file", "dir", "link", "dangling", "fifo"}) {
        const auto error = write(at(name), "new", false);
        ASSERT_TRUE(error.has_value()) << name;
        EXPECT_EQ(error->status, 73) << name;
        EXPECT_EQ(error->message, at(name) + ": already exists (-f overwrites)");
    }
    EXPECT_EQ(contents("file"), "old contents");
    EXPECT_FALSE(fs::exists(at("nowhere")));
}

TEST_F(FileWriter, ForceReplacesARegularFileAndLeavesItsOtherLinksAlone) {
    // The old file may have other names (another user's file, a set-uid
    // program); they keep their bytes and mode, and the target becomes a new
    // file of 0666 less the umask.
    put("file", "a much longer old text");
    ASSERT_EQ(::chmod(at("file").c_str(), 04755), 0);
    // A second name for the same inode shows whether the old file was rewritten in place or
    // replaced: rewriting would change what "other-name" reads.
    fs::create_hard_link(at("file"), at("other-name"));
    const mode_t previous = ::umask(022);
    const auto error = write(at("file"), "short", true);
    ::umask(previous);
    ASSERT_FALSE(error.has_value()) << error->message;
    EXPECT_EQ(contents("file"), "short");
    EXPECT_EQ(contents("other-name"), "a much longer old text");
    // The count falls from 2 to 1 because "file" now names a different inode.
    EXPECT_EQ(fs::hard_link_count(at("other-name")), 1u);
    struct stat status {};
    ASSERT_EQ(::stat(at("file").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(at("other-name").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 04755u);

    // A second replacement, now by nothing, must leave a file of size 0 and not the earlier
    // "short".
    EXPECT_FALSE(write(at("file"), "", true).has_value());
    EXPECT_EQ(fs::file_size(at("file")), 0u);
    // Nothing is left beside the target.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file", "other-name"}));
}

TEST_F(FileWriter, ForceNeverReplacesTheInput) {
    put("input", "the input");
    fs::create_hard_link(at("input"), at("alias"));
    const ombrix::input_file input = input_at(at("input"));
    // "alias" has another path but the same device and inode, so comparing paths would miss it.
    for (const char* name : {"input", "alias"}) {
        const auto error = write(at(name), "new", true, &input);
        ASSERT_TRUE(error.has_value()) << name;
        EXPECT_EQ(error->status, 73);
        EXPECT_EQ(error->message, at(name) + ": is the input file");
    }
    EXPECT_EQ(contents("input"), "the input");
    // Without -f the existing file is refused as any other.
    const auto error = write(at("input"), "new", false, &input);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, at("input") + ": already exists (-f overwrites)");
}

// A file-size limit makes every write past it fail (EFBIG), as a full disk
// would, without needing a small file system.
class SizeLimit {
public:
    explicit SizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG instead, so
        // this must come before the limit is lowered.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        // Only the soft limit is lowered. An unprivileged process may raise it again up to the
        // hard limit, which the destructor depends on.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the two changes in reverse order, so the signal is still ignored while the low limit
    // applies.
    ~SizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST_F(FileWriter, AFailedWriteLeavesNoPartFileAndTheOldFileIntact) {
    const std::string big(64 * 1024, 'n');
    put("old", "old bytes");
    {
        // Contents of 65,536 bytes cannot fit in 4096, so the write fails partway. The block ends
        // the limit before the checks below it.
        SizeLimit limit(4096);
        for (const bool force : {false, true}) {
            const std::string name = force ? "old" : "new";
            const auto error = write(at(name), big, force);
            ASSERT_TRUE(error.has_value()) << name;
            EXPECT_EQ(error->status, 74);
            EXPECT_EQ(error->message, at(name) + ": " + std::strerror(EFBIG));
        }
    }
    EXPECT_EQ(contents("old"), "old bytes");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
    // One name proves two things: "new" was removed after its failure, and no temporary file
    // stayed beside "old".
    EXPECT_EQ(names, (std::vector<std::string>{"old"}));
}

TEST_F(FileWriter, ForceNeverWritesThroughALink) {
    put("target", "target text");
    fs::create_directory(at("dir"));
    fs::create_symlink("target", at("link"));
    fs::create_symlink("nowhere", at("dangling"));
    fs::create_directory_symlink("dir", at("dirlink"));
    // Links to a file, to nothing and to a directory get the same refusal, so the message concerns
    // the link and not what it points to.
    for (const char* name : {"link", "dangling", "dirlink"}) {
        const auto error = write(at(name), "new", true);
        ASSERT_TRUE(error.has_value()) << name;
        EXPECT_EQ(error->status, 73) << name;
        EXPECT_EQ(error->message, at(name) + ": is a symbolic link");
    }
    EXPECT_EQ(contents("target"), "target text");
    EXPECT_FALSE(fs::exists(at("nowhere")));
    // Nothing may have been created inside the directory behind "dirlink".
    EXPECT_TRUE(fs::is_empty(at("dir")));
}

TEST_F(FileWriter, ForceOnADirectoryGivesTheSystemText) {
    fs::create_directory(at("dir"));
    const auto error = write(at("dir"), "new", true);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, 73);
    // A directory gets the system's own error text, unlike links and FIFOs, which have messages of
    // their own.
    EXPECT_EQ(error->message, at("dir") + ": " + std::strerror(EISDIR));
}

TEST_F(FileWriter, ForceRefusesEntriesThatAreNotRegularFiles) {
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    const auto error = write(at("fifo"), "data", true);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, 73);
    EXPECT_EQ(error->message, at("fifo") + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(at("fifo")));
}

TEST_F(FileWriter, ForceOnAFifoDoesNotBlock) {
    // Without a reader, and with one: in neither case may the writer wait or
    // write into the FIFO.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    const std::string path = at("fifo");
    for (const bool with_reader : {false, true}) {
        // With O_NONBLOCK the reading end opens at once although there is no writer yet.
        const int reader = with_reader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (with_reader) {
            ASSERT_GE(reader, 0);
        }
        // A writer that blocked would leave this thread waiting forever; the
        // future then times out and the test fails (and cannot finish cleanly).
        auto outcome = std::async(std::launch::async, [&] { return write(path, "data", true); });
        if (outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "writing to a FIFO with -f blocked";
            // Returning would destroy the future, whose destructor waits for the blocked thread,
            // so the process ends here without destructors.
            std::_Exit(1);
        }
        const auto error = outcome.get();
        ASSERT_TRUE(error.has_value()) << "with reader " << with_reader;
        EXPECT_EQ(error->status, 73) << "with reader " << with_reader;
        // Just the path prefix is compared, which leaves the rest of the message free to differ
        // between the two rounds.
        EXPECT_EQ(error->message.rfind(path + ": ", 0), 0u) << error->message;
        if (with_reader) {
            // Empty, with no writer: the end on Linux, as POSIX has it;
            // FreeBSD tells a reader that has seen no writer since it opened
            // to try again.
            char buffer[8];
            const ssize_t got = ::read(reader, buffer, sizeof buffer);
            // Saved at once, because later library calls may change errno before the message is
            // built.
            const int read_error = errno;
#if defined(__FreeBSD__)
            if (got < 0) EXPECT_EQ(read_error, EAGAIN) << std::strerror(read_error);
            else EXPECT_EQ(got, 0) << "data reached the FIFO";
#else
            EXPECT_EQ(got, 0) << (got < 0 ? std::strerror(read_error) : "data reached the FIFO");
#endif
            ::close(reader);
        }
    }
}

}  // namespace
