#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/AppLogFolder.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"

namespace lf {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kSizeLimit = 1'048'576;
// A backlog this long wakes the writer at once, whatever it is doing, so memory stays bounded in a burst.
constexpr size_t kWakeAtLines = 512;

struct Line {
    std::string file;
    std::string message;
    std::string format;
    double date;
};

// Lines waiting for the writer, and the writer's wake-up. Leaked on purpose: lines logged during static
// destruction must still find it.
struct Pending {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Line> lines;
    bool writerWaiting = false;  // blocked until a line arrives: the line must wake it
    bool woken = false;          // a wake-up is already on its way
    // Held while a batch is written, by the writer or drain(), so batches reach the files in the order taken.
    std::mutex writing;
};

// A log file the writer keeps open between lines, and which file it is: a file renamed away, removed or replaced
// at its path is let go, and the path opened anew.
struct OpenFile {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// Writer state; touched only while `Pending::writing` is held.
struct WriterState {
    bool dirReady = false;
    fs::path logsDir;
    std::map<std::string, std::uintmax_t> sizes;
    std::map<std::string, OpenFile> open;
    std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
    // The last timestamp written per format, by whole second: lines of one second share their text.
    std::map<std::string, std::pair<int64_t, std::string>> stamps;
    // Each file's path in logsDir, made once (a path is split into its parts anew each time one is built).
    std::map<std::string, fs::path> paths;
};

WriterState& state() {
    static auto* s = new WriterState();
    return *s;
}

std::string formatDate(WriterState& st, const std::string& format, double date) {
    auto& fmt = st.formatters[format];
    if (!fmt) {
        UErrorCode status = U_ZERO_ERROR;
        fmt = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(format), icu::Locale::getDefault(),
                                                      status);
        if (U_FAILURE(status)) fmt.reset();
    }
    if (!fmt) return {};
    icu::UnicodeString out;
    fmt->format(date * 1000.0, out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

// The timestamp of a line. A format that shows nothing finer than seconds ('S' and 'A' are the only finer fields)
// is formatted once per second.
const std::string& timestamp(WriterState& st, const std::string& format, double date) {
    auto& [second, text] = st.stamps[format];
    const bool wholeSeconds = format.find_first_of("SA") == std::string::npos;
    const auto now = static_cast<int64_t>(std::floor(date));
    if (!wholeSeconds || text.empty() || second != now) {
        text = formatDate(st, format, date);
        second = now;
    }
    return text;
}

// Writes the text as the whole file (atomically), then makes sure the mode is 0600.
void writeWhole(const fs::path& path, const std::string& text) {
    if (!writeFileAtomically(path, text, {.newFileMode = 0600})) ::chmod(path.c_str(), 0600);
}

void closeFile(WriterState& st, const std::string& file) {
    auto it = st.open.find(file);
    if (it == st.open.end()) return;
    ::close(it->second.fd);
    st.open.erase(it);
}

void closeAll(WriterState& st) {
    for (auto& [file, f] : st.open) ::close(f.fd);
    st.open.clear();
}

// Appends to the file found at `path` (`found`: what stat said of it): through the descriptor kept for it while
// it is still that file, else opened and kept.
void appendToFile(WriterState& st, const std::string& file, const fs::path& path, const struct stat& found,
                  const std::string& text) {
    auto it = st.open.find(file);
    if (it != st.open.end() && (it->second.device != found.st_dev || it->second.inode != found.st_ino)) {
        closeFile(st, file);
        it = st.open.end();
    }
    if (it == st.open.end()) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return;
        struct stat sb {};
        if (::fstat(fd, &sb) != 0) {
            ::close(fd);
            return;
        }
        it = st.open.emplace(file, OpenFile{fd, sb.st_dev, sb.st_ino}).first;
    }
    size_t offset = 0;
    while (offset < text.size()) {
        const ssize_t n = ::write(it->second.fd, text.data() + offset, text.size() - offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Opened again for the next line.
            closeFile(st, file);
            return;
        }
        offset += static_cast<size_t>(n);
    }
}

// Writes consecutive lines of one file with one file operation. Each line is judged as if written alone: a file
// missing or at 1 MiB or more before a line starts again with that line.
void writeLines(WriterState& st, const std::string& file, std::vector<Line>::const_iterator begin,
                std::vector<Line>::const_iterator end) {
    std::error_code ec;
    if (!st.dirReady) {
        if (st.logsDir.empty()) st.logsDir = Paths::logsDir();
        fs::create_directories(st.logsDir, ec);
        ::chmod(st.logsDir.c_str(), 0700);
        st.dirReady = true;
    }
    auto known = st.paths.find(file);
    if (known == st.paths.end()) known = st.paths.emplace(file, st.logsDir / file).first;
    const fs::path& path = known->second;
    auto cached = st.sizes.find(file);
    struct stat found {};
    bool exists = ::stat(path.c_str(), &found) == 0;
    std::uintmax_t size = 0;
    if (cached != st.sizes.end() && exists)
        size = cached->second;
    else if (exists)
        size = static_cast<std::uintmax_t>(found.st_size);
    const bool chmodBeforeAppend = exists && cached == st.sizes.end();

    bool restart = false;  // the file is written whole: `text` is all it holds
    std::string text;
    for (auto it = begin; it != end; ++it) {
        const std::string line = timestamp(st, it->format, it->date) + " " + escapedForLog(it->message) + "\n";
        if (!exists || size >= kSizeLimit) {
            // What came before this line would be deleted with the file: only the new start is written.
            restart = true;
            exists = true;
            text = line;
            size = line.size();
        } else {
            text += line;
            // The size grows even when the file cannot be opened, as the size rule expects.
            size += line.size();
        }
    }
    if (restart) {
        closeFile(st, file);
        fs::remove(path, ec);
        writeWhole(path, text);
    } else if (!text.empty()) {
        if (chmodBeforeAppend) ::chmod(path.c_str(), 0600);
        appendToFile(st, file, path, found, text);
    }
    st.sizes[file] = size;
}

Pending& pending();

// Takes every waiting line and writes it. Lines of one file that follow each other go out in one write.
void writeWaitingLines() {
    Pending& p = pending();
    std::lock_guard writing(p.writing);
    std::vector<Line> batch;
    {
        std::lock_guard lock(p.mutex);
        batch.swap(p.lines);
    }
    WriterState& st = state();
    for (auto first = batch.cbegin(); first != batch.cend();) {
        auto last = first;
        while (last != batch.cend() && last->file == first->file) ++last;
        writeLines(st, first->file, first, last);
        first = last;
    }
}

[[noreturn]] void runWriter(Pending& p) {
    for (;;) {
        {
            std::unique_lock lock(p.mutex);
            p.writerWaiting = true;
            // Each wake-up is taken: lines that drain() wrote meanwhile leave it waiting, and the next line must
            // wake it again.
            p.wake.wait(lock, [&] {
                p.woken = false;
                return !p.lines.empty();
            });
            p.writerWaiting = false;
        }
        // At once, so a reader of the file sees the line; lines that come while this batch is written go out with
        // the next one.
        writeWaitingLines();
    }
}

Pending& pending() {
    static Pending* p = [] {
        auto* made = new Pending();
        std::thread writer([made] { runWriter(*made); });
        ::pthread_setname_np(writer.native_handle(), "lf-log-writer");  // told apart in a profile
        writer.detach();
        // A process that ends through exit() still writes what it logged, and lets its files go.
        std::atexit([] {
            writeWaitingLines();
            std::lock_guard writing(pending().writing);
            closeAll(state());
        });
        return made;
    }();
    return *p;
}

// Length of a valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t validSequenceLength(const std::string& s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (b0 < 0x80) return 1;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string escapedForLog(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
            ++i;
            continue;
        }
        size_t len = validSequenceLength(text, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

void appendAppLog(const std::string& file, const std::string& message, const std::string& timestampFormat) {
    const double date = Clock::shared().now();
    Pending& p = pending();
    bool wake = false;
    {
        std::lock_guard lock(p.mutex);
        p.lines.push_back({file, message, timestampFormat, date});
        // The writer is woken when it waits, or when a backlog builds up while it writes: lines that come while it
        // writes need no wake-up of their own.
        const bool needed = p.writerWaiting || p.lines.size() >= kWakeAtLines;
        wake = needed && !p.woken;
        if (wake) p.woken = true;
    }
    if (wake) p.wake.notify_one();
}

void AppLogWriter::drain() {
    writeWaitingLines();
}

void AppLogWriter::useFolder(const std::filesystem::path& folder) {
    writeWaitingLines();
    std::lock_guard writing(pending().writing);
    WriterState& st = state();
    st.logsDir = folder;
    st.dirReady = false;
    st.sizes.clear();
    st.paths.clear();
    closeAll(st);
}

}  // namespace lf
