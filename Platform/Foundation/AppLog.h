#pragma once
#include <string>

namespace lf {

// The app's one diagnostic channel: appends "timestamp message\n" to a file in the Logs folder of the app
// (Paths::logsDir()). Callable from any thread; takes the time at once and does all file work on one serial
// queue, which writes each line as soon as it comes into a file it keeps open; never blocks the caller and never
// reports a failure. Messages carry a "[Component] " prefix.
void appendAppLog(const std::string& file, const std::string& message, const std::string& timestampFormat);

// The usual call: "lf.log" with "yyyy-MM-dd HH:mm:ss".
inline void appendAppLog(const std::string& message) {
    appendAppLog("lf.log", message, "yyyy-MM-dd HH:mm:ss");
}

// Control characters (below U+0020, and U+007F) become "\\u" and four upper-case hex digits, so a message never
// spans lines. Invalid UTF-8 bytes become U+FFFD so the line is still written.
std::string escapedForLog(const std::string& text);

namespace AppLogWriter {
// Waits until every line enqueued so far has been written (tests, and shutdown).
void drain();
}  // namespace AppLogWriter

}  // namespace lf
