/*
 * Joins two sources, the window list and the installed .desktop files, to say which applications
 * run, which is in front, and how to start or raise one. Windows are matched to desktop entries
 * through tables that are filled on first use and then kept. Starting a program goes from a
 * desktop file's Exec line, or from the default opener, through an argument vector to one common
 * spawn step, with no shell in between. Windows that name no process are remembered by application
 * identifier while applications are listed or the front one is asked for, and activating such an
 * application later depends on that record.
 */
#include "Platform/Host/X11Workspace.h"


#include <unistd.h>

#include <map>
#include <mutex>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Host/HotKeyRegistrar.h"
#include "Platform/Host/LinuxApps.h"
#include "Platform/Host/X11/X11WindowList.h"

namespace lf::host {

namespace fs = std::filesystem;

namespace {

// Makes ids and window classes comparable without regard to case. The unsigned char parameter
// matters: std::tolower is undefined for negative values, which bytes above 0x7F would be where
// char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Reads the [Desktop Entry] group's keys of a desktop file.
std::map<std::string, std::string> desktopEntryKeys(const fs::path& path) {
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            // Any other header turns reading off again. Groups such as [Desktop Action new-window]
            // have a Name and Exec of their own, which would otherwise fill in for keys the main
            // group lacks.
            inEntry = line.rfind("[Desktop Entry]", 0) == 0;
            continue;
        }
        if (!inEntry || line.empty() || line.front() == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Text::trimmed(line.substr(0, eq));
        // The first occurrence of a key wins. A translated name is stored under its full key, such
        // as "Name[de]", so "Name" stays the untranslated one.
        if (!keys.contains(key)) keys[key] = Text::trimmed(line.substr(eq + 1));
    }
    return keys;
}

bool safeArgument(const std::string& argument) {
    if (argument.empty() || argument.front() == '-') return false;
    // Tested as unsigned char so that UTF-8 bytes from 0x80 up pass; as signed values they would
    // be below 0x20 and every non-ASCII path would be refused.
    return std::none_of(argument.begin(), argument.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

std::optional<fs::path> findInPath(const std::string& program) {
    if (program.empty()) return std::nullopt;
    // A name with a slash is returned without checking that it exists, so a wrong path shows up
    // only when the program is started.
    if (program.find('/') != std::string::npos) return fs::path(program);
    const char* env = std::getenv("PATH");
    for (const auto& dir : Text::split(env && *env ? env : "/usr/local/bin:/usr/bin:/bin", ":")) {
        fs::path candidate = fs::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

namespace {

// The desktop entry files named in a mimeapps.list or mimeinfo.cache group for a type, in order.
std::vector<std::string> listedHandlers(const fs::path& file, const std::string& group, const std::string& type) {
    std::ifstream in(file);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        line = Text::trimmed(line);
        if (!line.empty() && line.front() == '[') {
            inGroup = line == "[" + group + "]";
            continue;
        }
        // The "=" is part of the prefix, so asking for "text/x" does not match a line for
        // "text/xml".
        if (!inGroup || line.rfind(type + "=", 0) != 0) continue;
        std::vector<std::string> ids;
        // "text/html=a.desktop;b.desktop;" gives a.desktop and b.desktop; the empty piece after
        // the last semicolon is dropped. The first matching line of the group ends the search,
        // even when it lists nothing.
        for (const auto& id : Text::split(line.substr(type.size() + 1), ";"))
            if (!Text::trimmed(id).empty()) ids.push_back(Text::trimmed(id));
        return ids;
    }
    return {};
}

}  // namespace

std::optional<std::string> defaultHandlerName(const std::string& type) {
    // A variable that is set but empty counts as unset and takes the fallback.
    auto env = [](const char* name, const std::string& fallback) {
        const char* v = std::getenv(name);
        return std::string(v && *v ? v : fallback);
    };
    const fs::path home = Paths::home();
    const fs::path configHome = env("XDG_CONFIG_HOME", (home / ".config").string());
    const fs::path dataHome = Paths::applicationSupport();
    std::vector<fs::path> dataDirs{dataHome};
    for (const auto& d : Text::split(env("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ":")) dataDirs.emplace_back(d);
    std::vector<fs::path> lists;
    // XDG_CURRENT_DESKTOP may name several desktops: "ubuntu:GNOME" puts ubuntu-mimeapps.list and
    // then gnome-mimeapps.list ahead of the plain mimeapps.list. The list files use lower-case
    // names, hence the conversion.
    const std::string desktops = lower(env("XDG_CURRENT_DESKTOP", ""));
    for (const auto& d : Text::split(desktops, ":"))
        if (!d.empty()) lists.push_back(configHome / (d + "-mimeapps.list"));
    lists.push_back(configHome / "mimeapps.list");
    for (const auto& d : Text::split(env("XDG_CONFIG_DIRS", "/etc/xdg"), ":")) lists.push_back(fs::path(d) / "mimeapps.list");
    for (const auto& d : dataDirs) lists.push_back(d / "applications" / "mimeapps.list");
    // Turns a desktop file id into the application's name, or none when no data folder has a
    // usable entry, so that the loops below move on to the next candidate.
    auto nameOf = [&](const std::string& id) -> std::optional<std::string> {
        for (const auto& d : dataDirs) {
            std::string rel = id;
            std::error_code ec;
            fs::path file = d / "applications" / rel;
            if (!fs::exists(file, ec)) {
                // An id writes subfolders as hyphens: "kde-konsole.desktop" may be the file
                // kde/konsole.desktop. The literal name is tried first because plain file names
                // contain hyphens too; the second try replaces all of them at once.
                std::replace(rel.begin(), rel.end(), '-', '/');
                file = d / "applications" / rel;
                if (!fs::exists(file, ec)) continue;
            }
            auto keys = desktopEntryKeys(file);
            if (keys.contains("Name") && !keys["Name"].empty() && keys["Hidden"] != "true") return keys["Name"];
        }
        return std::nullopt;
    };
    // Three passes from strongest to weakest: a default in any list comes before an added
    // association in any list, and the MIME caches come last. A handler that is listed but not
    // installed yields no name and is passed over.
    for (const auto& list : lists)
        for (const auto& id : listedHandlers(list, "Default Applications", type))
            if (auto name = nameOf(id)) return name;
    for (const auto& list : lists)
        for (const auto& id : listedHandlers(list, "Added Associations", type))
            if (auto name = nameOf(id)) return name;
    for (const auto& d : dataDirs)
        for (const auto& id : listedHandlers(d / "applications" / "mimeinfo.cache", "MIME Cache", type))
            if (auto name = nameOf(id)) return name;
    return std::nullopt;
}

X11Workspace::X11Workspace(Options options) : options_(std::move(options)) {}
X11Workspace::~X11Workspace() = default;

X11Workspace& X11Workspace::shared() {
    static X11Workspace workspace = [] {
        Options o;
        o.windows = &WindowList::shared();
        // The window list pointer is copied into the callback because o is moved from on the next
        // line and is gone once the initializer returns.
        o.activateWindow = [list = o.windows](std::uint64_t id) { return list->activate(id); };
        return X11Workspace(std::move(o));
    }();
    return workspace;
}

void X11Workspace::loadDesktopEntries() {
    if (entriesLoaded_) return;
    // Set before scanning, so the folders are read once per object even when they hold nothing.
    // Applications installed afterwards are not seen by this object.
    entriesLoaded_ = true;
    std::vector<fs::path> dirs = options_.dataDirs;
    if (dirs.empty()) {
        dirs.push_back(Paths::applicationSupport());
        const char* env = std::getenv("XDG_DATA_DIRS");
        std::string list = env && *env ? env : "/usr/local/share:/usr/share";
        for (const auto& d : Text::split(list, ":")) dirs.emplace_back(d);
        // Flatpak's and snap's exported entries, which a session started without their profile scripts misses.
        for (const fs::path& d : {Paths::applicationSupport() / "flatpak/exports/share",
                                  fs::path("/var/lib/flatpak/exports/share"), fs::path("/var/lib/snapd/desktop")})
            if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
    }
    for (const auto& dir : dirs) {
        fs::path apps = dir / "applications";
        std::error_code ec;
        // A missing or unreadable applications folder sets ec, which ends the loop for that folder
        // without throwing; the next folder is still scanned.
        for (fs::recursive_directory_iterator it(apps, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".desktop") continue;
            // The id is the path below applications with slashes as hyphens and the 8 characters
            // of ".desktop" cut off: kde/konsole.desktop becomes "kde-konsole".
            std::string id = fs::relative(it->path(), apps, ec).string();
            std::replace(id.begin(), id.end(), '/', '-');
            id.resize(id.size() - 8);
            std::ifstream in(it->path());
            std::string line, name, wmClass;
            bool inEntry = false;
            while (std::getline(in, line)) {
                if (!line.empty() && line.front() == '[') {
                    inEntry = line.rfind("[Desktop Entry]", 0) == 0;
                    continue;
                }
                if (!inEntry) continue;
                // With "=" directly after the key, translated lines such as "Name[de]=" do not
                // match.
                if (line.rfind("Name=", 0) == 0) name = Text::trimmed(line.substr(5));
                if (line.rfind("StartupWMClass=", 0) == 0) wmClass = Text::trimmed(line.substr(15));
            }
            if (name.empty()) continue;
            // The entry keeps the id in its own case; only the table keys are lowered, so lookups
            // must pass lower-case keys.
            DesktopEntry entry{id, name, it->path()};
            // Earlier folders take precedence, as the desktop's own lookup does.
            auto known = [&](const auto& table, const std::string& key) {
                return std::any_of(table.begin(), table.end(), [&](const auto& row) { return row.first == key; });
            };
            if (!known(byFileId_, lower(id))) byFileId_.emplace_back(lower(id), entry);
            if (!wmClass.empty() && !known(byWmClass_, lower(wmClass))) byWmClass_.emplace_back(lower(wmClass), entry);
        }
    }
}

std::optional<X11Workspace::DesktopEntry> X11Workspace::desktopEntryFor(const WindowInfo& window) {
    loadDesktopEntries();
    auto find = [](const auto& table, const std::string& key) -> std::optional<DesktopEntry> {
        if (key.empty()) return std::nullopt;
        for (const auto& [k, entry] : table)
            if (k == key) return entry;
        return std::nullopt;
    };
    // StartupWMClass is the entry's own statement about its windows, so it is tried before file
    // names. The class goes first here and the instance first in the file name search below. An
    // empty key is skipped, so a window without WM_CLASS matches nothing.
    for (const auto& key : {lower(window.wmClass), lower(window.wmInstance)})
        if (auto e = find(byWmClass_, key)) return e;
    for (const auto& key : {lower(window.wmInstance), lower(window.wmClass)})
        if (auto e = find(byFileId_, key)) return e;
    return std::nullopt;
}

RunningApplication X11Workspace::applicationOf(const WindowInfo& window) {
    RunningApplication app;
    app.processIdentifier = window.pid;
    app.localizedName = window.wmClass.empty() ? window.wmInstance : window.wmClass;
    // For instance "Navigator", class "Firefox" and entry id "firefox" the candidates are firefox,
    // Navigator, firefox.
    std::vector<std::string> ids;  // the best Linux id first
    if (auto entry = desktopEntryFor(window)) {
        ids.push_back(entry->id);
        app.localizedName = entry->name;
    }
    if (!window.wmInstance.empty()) ids.push_back(window.wmInstance);
    if (!window.wmClass.empty()) ids.push_back(lower(window.wmClass));
    // The assignment is also the test: the loop stops at the first candidate the table knows. If
    // none is known the identifier is left empty, and the next step takes the first candidate as
    // it stands.
    for (const auto& id : ids)
        if ((app.bundleIdentifier = appIdForLinuxId(id))) break;
    if (!app.bundleIdentifier && !ids.empty()) app.bundleIdentifier = ids.front();
    return app;
}

std::vector<RunningApplication> X11Workspace::runningApplications() {
    std::vector<RunningApplication> apps;
    if (!options_.windows) return apps;
    for (const auto& w : options_.windows->windows()) {
        if (w.pid > 0) {
            // The first window listed for a process describes it; its later windows are skipped
            // before the costly lookup.
            if (std::none_of(apps.begin(), apps.end(),
                             [&](const RunningApplication& a) { return a.processIdentifier == w.pid; }))
                apps.push_back(applicationOf(w));
            continue;
        }
        // No process to tell windows apart: one entry per application named by WM_CLASS, activated through its
        // front-most window.
        RunningApplication app = applicationOf(w);
        // Without an identifier there would be nothing to tell this application from others or to
        // find its window by, so it is left out.
        if (!app.bundleIdentifier) continue;
        if (std::any_of(apps.begin(), apps.end(), [&](const RunningApplication& a) {
                return a.processIdentifier <= 0 && a.bundleIdentifier == app.bundleIdentifier;
            }))
            continue;
        // Reached only for the first window of each such application, since the check above skips
        // the rest. activate() reads this entry to find the window to raise.
        pidlessWindows_[*app.bundleIdentifier] = w.id;
        apps.push_back(std::move(app));
    }
    return apps;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    if (!options_.windows) return std::nullopt;
    const auto id = options_.windows->activeWindowId();
    if (!id) return std::nullopt;
    // Only the window id has been asked for so far. An empty answer is kept as well, so a front
    // window that names neither process nor class is not described again on each call.
    if (front_ && front_->window == *id) return front_->app;
    auto active = options_.windows->activeWindow();
    if (!active) return std::nullopt;
    // Takes the id from the full description, not the one read earlier: the front window may have
    // changed between the two requests, and the cache must pair an application with its own
    // window.
    Front front{active->id, std::nullopt};
    // A window without _NET_WM_PID is still named by its WM_CLASS.
    if (active->pid > 0 || !active->wmClass.empty() || !active->wmInstance.empty()) front.app = applicationOf(*active);
    if (front.app && active->pid <= 0 && front.app->bundleIdentifier)
        pidlessWindows_[*front.app->bundleIdentifier] = active->id;
    front_ = front;
    return front.app;
}

std::optional<RunningApplication> X11Workspace::application(pid_t pid) {
    if (pid <= 0) return std::nullopt;  // the applications without a process are told apart by name only
    for (auto& app : runningApplications())
        if (app.processIdentifier == pid) return app;
    return std::nullopt;
}

bool X11Workspace::activate(std::uint64_t windowId) {
    return options_.activateWindow && options_.activateWindow(windowId);
}

bool X11Workspace::activateApplication(pid_t pid) {
    if (!options_.windows) return false;
    // Relies on the list being front-most first. Only the first match is tried, and its result is
    // the answer.
    for (const auto& w : options_.windows->windows())
        if (w.pid == pid) return activate(w.id);
    return false;
}

bool X11Workspace::activate(const RunningApplication& app, bool) {
    if (app.processIdentifier <= 0) {
        if (!app.bundleIdentifier) return false;
        // Filled by runningApplications() and frontmostApplication(); an application that neither
        // has reported yet cannot be activated this way.
        auto window = pidlessWindows_.find(*app.bundleIdentifier);
        return window != pidlessWindows_.end() && activate(window->second);
    }
    return activateApplication(app.processIdentifier);
}

std::optional<fs::path> X11Workspace::urlForApplication(const std::string& bundleId) {
    loadDesktopEntries();
    std::vector<std::string> ids;
    // The table's Linux ids are compared with lower-case keys as they stand, so they have to be
    // lower-case to match. Their order decides which program is chosen when several are installed.
    for (const LinuxApp& known : linuxApps())
        if (bundleId == known.id) ids.insert(ids.end(), known.linuxIds.begin(), known.linuxIds.end());
    bool mapped = !ids.empty();
    ids.push_back(lower(bundleId));  // a Linux application id stands for itself
    for (const auto& id : ids)
        for (const auto& [key, entry] : byFileId_)
            if (key == id) return entry.file;
    // Logged once per identifier, however often it is asked for. An identifier the table knows but
    // whose programs are not installed is not logged.
    if (!mapped &&
        std::find(reportedUnknownIds_.begin(), reportedUnknownIds_.end(), bundleId) == reportedUnknownIds_.end()) {
        reportedUnknownIds_.push_back(bundleId);
        appendAppLog("[Workspace] no Linux application is known for " + bundleId);
    }
    return std::nullopt;
}

void X11Workspace::openApplication(const fs::path& url) {
    launchDesktopFile(url, std::nullopt);
}

bool X11Workspace::open(const fs::path& file, const fs::path& application) {
    std::error_code ec;
    // An absolute path does not depend on the started program's working directory, and it begins
    // with "/", so a file called "-notes.txt" is not refused as an option.
    fs::path absolute = fs::absolute(file, ec);
    if (ec) return false;
    return launchDesktopFile(application, absolute.string());
}

std::vector<std::string> X11Workspace::execArguments(const std::string& exec, const std::optional<std::string>& file,
                                                     const std::string& name, const std::string& desktopFile) {
    // Split into words: double quotes group, and inside them a backslash escapes the next character.
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                word += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '"') {
            // inWord is set apart from the text so that a pair of quotes with nothing between them
            // still gives an empty argument.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // A quote that is never closed makes the whole line malformed; no partial command is returned.
    if (quoted) return {};
    if (inWord) words.push_back(word);

    std::vector<std::string> argv;
    bool fileUsed = false;
    for (const auto& w : words) {
        // A code standing alone disappears when there is no file, instead of leaving an empty
        // argument. Codes are filled in after splitting, so a path with spaces stays one argument.
        if (w == "%f" || w == "%F" || w == "%u" || w == "%U") {
            if (file) argv.push_back(*file);
            fileUsed = true;
            continue;
        }
        if (w == "%i" || w == "%d" || w == "%D" || w == "%n" || w == "%N" || w == "%v" || w == "%m") continue;
        std::string out;
        for (size_t i = 0; i < w.size(); ++i) {
            if (w[i] != '%' || i + 1 >= w.size()) {
                out += w[i];
                continue;
            }
            // Codes inside a word: "--open=%f" with /tmp/a gives "--open=/tmp/a", and without a
            // file "--open=". "100%%" gives "100%". An unknown code is dropped with its percent
            // sign; a single "%" at the end of a word was already copied above.
            char code = w[++i];
            if (code == '%')
                out += '%';
            else if (code == 'c')
                out += name;
            else if (code == 'k')
                out += desktopFile;
            else if ((code == 'f' || code == 'F' || code == 'u' || code == 'U') && file) {
                out += *file;
                fileUsed = true;
            }
        }
        argv.push_back(out);
    }
    // Checked before the file is appended, so that an empty line, or one holding only dropped
    // codes, does not turn the file into the program to run.
    if (argv.empty()) return {};
    if (file && !fileUsed) argv.push_back(*file);
    return argv;
}

bool X11Workspace::launchDesktopFile(const fs::path& desktopFile, const std::optional<std::string>& file) {
    auto keys = desktopEntryKeys(desktopFile);
    auto exec = keys.find("Exec");
    if (exec == keys.end()) {
        appendAppLog("[Workspace] no program to start in " + desktopFile.filename().string());
        return false;
    }
    if (file && !safeArgument(*file)) return false;
    // keys["Name"] may insert an empty name; inserting into a std::map leaves the exec iterator
    // valid.
    auto argv = execArguments(exec->second, file, keys["Name"], desktopFile.string());
    if (argv.empty()) {
        appendAppLog("[Workspace] cannot read the program line of " + desktopFile.filename().string());
        return false;
    }
    return spawn(std::move(argv));
}

// Expects at least the program name in argv: launchDesktopFile() turns away an empty vector, and
// launchOpener() passes two elements.
bool X11Workspace::spawn(std::vector<std::string> argv) {
    auto program = findInPath(argv.front());
    if (!program) {
        appendAppLog("[Workspace] program not found: " + argv.front());
        return false;
    }
    // Process objects are held while their programs run. Finished ones are dropped here, at the
    // next start, so the list does not grow with every launch.
    std::erase_if(openers_, [](const std::unique_ptr<Process>& p) { return !p->isRunning(); });
    ProcessSpec spec;
    spec.executable = program->string();
    // The program itself goes in spec.executable, so the arguments begin at the second element.
    spec.arguments.assign(argv.begin() + 1, argv.end());
    spec.standardOutput = ProcessOutput::discard();
    spec.standardError = ProcessOutput::discard();
    spec.endsWithApp = false;  // what the user opens stays open after we quit
    auto process = std::make_unique<Process>(std::move(spec), options_.loop);
    if (auto error = process->start()) {
        appendAppLog("[Workspace] could not start " + program->filename().string() + ": " + error->message);
        return false;
    }
    openers_.push_back(std::move(process));
    return true;
}

bool X11Workspace::openURL(const std::string& url) {
    return launchOpener(url);
}

bool X11Workspace::openFile(const fs::path& path) {
    std::error_code ec;
    // Makes the path independent of the working directory and keeps a leading "-" in a file name
    // from being refused; it does not check that the file exists.
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return false;
    return launchOpener(absolute.string());
}

bool X11Workspace::launchOpener(const std::string& argument) {
    if (!safeArgument(argument)) {
        appendAppLog(
            "[Workspace] refused to open an argument that is empty, starts with \"-\" or holds control "
            "characters");
        return false;
    }
    // The default opener contains a slash, so $PATH is not searched for it; an opener set in the
    // options as a bare name would be.
    return spawn({options_.opener.string(), argument});
}

}  // namespace lf::host
