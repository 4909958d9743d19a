#include "Platform/Foundation/AppLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/SerialQueue.h"

namespace lf {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kSizeLimit = 1'048'576;

// Writer state; touched only on the queue.
struct WriterState {
    bool dirReady = false;
    fs::path logsDir;
    std::map<std::string, std::uintmax_t> sizes;
    std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
};

SerialQueue& queue() {
    // Leaked on purpose: lines logged during static destruction must still find the queue.
    static auto* q = new SerialQueue(std::string(Bundle::identifier) + ".applog");
    return *q;
}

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

// Writes the line as the whole file (atomically), then makes sure the mode is 0600.
void writeWhole(const fs::path& path, const std::string& line) {
    if (!writeFileAtomically(path, line, {.newFileMode = 0600})) ::chmod(path.c_str(), 0600);
}

void write(const std::string& file, const std::string& message, double date, const std::string& format) {
    WriterState& st = state();
    std::error_code ec;
    if (!st.dirReady) {
        st.logsDir = Paths::logsDir();
        fs::create_directories(st.logsDir, ec);
        ::chmod(st.logsDir.c_str(), 0700);
        st.dirReady = true;
    }
    const fs::path path = st.logsDir / file;
    const std::string line = formatDate(st, format, date) + " " + escapedForLog(message) + "\n";

    auto cached = st.sizes.find(file);
    const bool exists = fs::exists(path, ec);
    std::uintmax_t size = 0;
    bool checkSizeRule = true;
    if (cached != st.sizes.end() && exists) {
        size = cached->second;
    } else if (exists) {
        struct stat sb {};
        if (::stat(path.c_str(), &sb) == 0)
            size = static_cast<std::uintmax_t>(sb.st_size);
        else
            checkSizeRule = false;
    } else {
        writeWhole(path, line);
        st.sizes[file] = line.size();
        return;
    }

    if (checkSizeRule && size >= kSizeLimit) {
        fs::remove(path, ec);
        writeWhole(path, line);
        st.sizes[file] = line.size();
        return;
    }

    if (cached == st.sizes.end()) ::chmod(path.c_str(), 0600);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
    // The cached size grows even when the file could not be opened, as the size rule expects.
    st.sizes[file] = size + line.size();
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
    queue().async([file, message, timestampFormat, date] { write(file, message, date, timestampFormat); });
}

void AppLogWriter::drain() {
    queue().drain();
}

}  // namespace lf
