/*
 * Checks the file helpers against a real file system: each test builds its own temporary folder,
 * calls a helper, then looks at contents, permission bits and directory listings. The write and
 * directory helpers return a value that is false on success, so ASSERT_FALSE means the call
 * worked. Comparing a folder's entries with the expected ones is how leftover temporary files are
 * found. The umask, the file size limit and the signal handler belong to the whole process, so a
 * test that changes one puts it back before an assertion can end the test.
 */
#include "Platform/Foundation/Files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <set>

#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {

// Follows symbolic links, as stat does. The mask drops the file type bits, so a regular file with
// mode 0644 yields exactly 0644.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The chmod makes the mode certain even when p already exists, since newFileMode is meant for
// files the write creates. A failed assertion returns from this helper only, not from the calling
// test.
void writePlain(const fs::path& p, const std::string& bytes, mode_t mode) {
    ASSERT_FALSE(writeFileAtomically(p, bytes, {.newFileMode = mode}));
    ::chmod(p.c_str(), mode);
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(Files, AtomicWriteKeepsAnExistingModeAndGivesNewFilesTheirMode) {
    test::TempDir dir;
    for (mode_t existing : {mode_t(0644), mode_t(0600), mode_t(0755)}) {
        fs::path p = dir.path() / ("existing-" + std::to_string(existing));
        writePlain(p, "old contents that are longer", existing);
        ASSERT_EQ(modeOf(p), existing);
        // No mode is passed here. A new file would get 0600, so a surviving 0644 or 0755 must come
        // from the file that was replaced.
        ASSERT_FALSE(writeFileAtomically(p, "new"));
        EXPECT_EQ(readFile(p), "new");
        EXPECT_EQ(modeOf(p), existing) << std::oct << existing;
    }

    fs::path fresh = dir.path() / "fresh.json";
    // The explicit length keeps the NUL in the middle; built from a plain literal, the string
    // would stop after "a".
    ASSERT_FALSE(writeFileAtomically(fresh, std::string("a\0b", 3)));
    EXPECT_EQ(modeOf(fresh), 0600u);
    EXPECT_EQ(readFile(fresh), std::string("a\0b", 3));

    // The given mode is applied exactly, whatever the umask.
    mode_t old = ::umask(077);
    fs::path shared = dir.path() / "shared.txt";
    auto err = writeFileAtomically(shared, "x", {.newFileMode = 0644});
    ::umask(old);
    ASSERT_FALSE(err);
    EXPECT_EQ(modeOf(shared), 0644u);

    // Three existing-* files, fresh.json and shared.txt make five.
    EXPECT_EQ(entries(dir.path()).size(), 5u);  // no temporary files left behind
}

TEST(Files, AtomicWriteFollowsASymbolicLinkAndLeavesTheLinkInPlace) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "real");
    fs::create_directories(dir.path() / "links");
    fs::path target = dir.path() / "real" / "settings.json";
    writePlain(target, "{\"old\":true}", 0644);
    fs::path link = dir.path() / "links" / "settings.json";
    fs::create_symlink("../real/settings.json", link);  // relative, resolved against the link's folder
    fs::path chained = dir.path() / "links" / "again.json";
    // A write to again.json has to pass two links: links/again.json, then links/settings.json,
    // then real/settings.json.
    fs::create_symlink(link, chained);

    ASSERT_FALSE(writeFileAtomically(chained, "{\"new\":true}"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(chained));
    EXPECT_EQ(fs::read_symlink(link), "../real/settings.json");
    EXPECT_EQ(readFile(target), "{\"new\":true}");
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(entries(dir.path() / "real"), (std::set<std::string>{"settings.json"}));
    EXPECT_EQ(entries(dir.path() / "links"), (std::set<std::string>{"settings.json", "again.json"}));

    // Without following, the link itself is replaced by a regular file and the old target stays.
    ASSERT_FALSE(writeFileAtomically(link, "mine", {.followSymlinks = false}));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(readFile(link), "mine");
    // The replacement counts as a new file: it has the default 0600, not the 0644 of the file the
    // link pointed to.
    EXPECT_EQ(modeOf(link), 0600u);
    EXPECT_EQ(readFile(target), "{\"new\":true}");

    // A dangling link gets its target created.
    fs::path dangling = dir.path() / "links" / "dangling";
    fs::create_symlink("../real/created.txt", dangling);
    ASSERT_FALSE(writeFileAtomically(dangling, "born"));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(readFile(dir.path() / "real" / "created.txt"), "born");
}

TEST(Files, FailuresAreReturnedAndLoseNothing) {
    test::TempDir dir;

    auto missingFolder = writeFileAtomically(dir.path() / "nope" / "file", "x");
    ASSERT_TRUE(missingFolder);
    EXPECT_EQ(missingFolder->kind, FileError::Kind::notFound);

    fs::create_directories(dir.path() / "folder");
    auto isFolder = writeFileAtomically(dir.path() / "folder", "x");
    ASSERT_TRUE(isFolder);
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));

    fs::create_symlink("loop-b", dir.path() / "loop-a");
    fs::create_symlink("loop-a", dir.path() / "loop-b");
    auto loop = writeFileAtomically(dir.path() / "loop-a", "x");
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->kind, FileError::Kind::symlinkLoop);

    // A write that fails half-way (the file size limit) leaves the old contents and no temporary file.
    fs::path keep = dir.path() / "keep.txt";
    writePlain(keep, "precious", 0644);
    // By default SIGXFSZ ends the process; when it is ignored, a write past the limit fails with
    // EFBIG instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit small = oldLimit;
    // Only the soft limit is lowered, so an unprivileged process can raise it again afterwards.
    // The 100 bytes written next exceed 16.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto tooBig = writeFileAtomically(keep, std::string(100, 'z'));
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(tooBig);
    EXPECT_EQ(tooBig->code, EFBIG);
    EXPECT_NE(tooBig->message.find("keep.txt"), std::string::npos) << tooBig->message;
    EXPECT_EQ(readFile(keep), "precious");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"folder", "loop-a", "loop-b", "keep.txt"}));

    FileError readError;
    EXPECT_FALSE(readFile(dir.path() / "absent", &readError));
    EXPECT_EQ(readError.kind, FileError::Kind::notFound);
    EXPECT_FALSE(readFile(dir.path() / "folder", &readError));
}

TEST(Files, EnsureDirectoryCreatesMissingFoldersWithTheModeAndLeavesExistingOnes) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "existing");
    ::chmod((dir.path() / "existing").c_str(), 0755);

    mode_t old = ::umask(077);
    // With umask 077 a plain mkdir with 0750 would give 0700, so both new levels show that the
    // mode is applied exactly.
    auto err = ensureDirectory(dir.path() / "existing" / "a" / "b", 0750);
    ::umask(old);
    ASSERT_FALSE(err) << err->message;
    EXPECT_EQ(modeOf(dir.path() / "existing"), 0755u);
    EXPECT_EQ(modeOf(dir.path() / "existing" / "a"), 0750u);
    EXPECT_EQ(modeOf(dir.path() / "existing" / "a" / "b"), 0750u);
    EXPECT_FALSE(ensureDirectory(dir.path() / "existing" / "a" / "b"));  // already there: fine

    writePlain(dir.path() / "file", "x", 0600);
    // A regular file stands where a parent folder is needed.
    auto blocked = ensureDirectory(dir.path() / "file" / "sub");
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->kind, FileError::Kind::notADirectory);
}
