/*
 * Resolves names from a spoken command into concrete things: a contact's mail address, a file to
 * attach or an installed application. Contacts come from vCard files, which are located, read and
 * parsed again for each query. Files are searched in the user's standard folders, and applications
 * in the desktop entries found along the XDG data folders. Spoken and stored names go through the
 * same normalisation before they are compared. File system errors don't throw where an error code
 * is passed; they shorten the list or give no result.
 */
#include "App/Voice/VoiceLookups.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "App/Voice/IntentParser.h"
#include "App/Voice/VoiceQuery.h"
#include "App/Voice/VoiceText.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Files.h"

namespace fs = std::filesystem;

namespace lf {

// Logs once per run, however often it is asked. The constant denial makes the address lookup give
// up on names, though a dictated address still works because it is handled before access is
// checked.
ContactsSource::Access UnavailableContacts::access() {
    static bool logged = false;
    if (!logged) {
        logged = true;
        appendAppLog("[Voice] contacts unavailable on this platform");
    }
    return Access::denied;
}

namespace {
// Declared early because the vCard parser uses it; the definition is in the later unnamed
// namespace block, which is the same namespace.
std::vector<std::string> splitLinesOf(const std::string& text);
}  // namespace

// The location is asked for on each call, so a changed setting takes effect at once. Authorized
// means only that the path exists, not that it holds readable cards. The undetermined state is not
// returned, so no access request follows.
ContactsSource::Access VCardContacts::access() {
    auto where = location_ ? location_() : std::nullopt;
    std::error_code ec;
    if (!where || where->empty() || !std::filesystem::exists(*where, ec)) return Access::denied;
    return Access::authorized;
}

// Works in two stages: folded lines are joined first, then each property is applied to the card
// currently open. Properties outside a card are ignored, and a card without an END line is
// dropped.
std::vector<VoiceContact> VCardContacts::parse(const std::string& text) {
    // Unfold: a line that begins with a space or a tab continues the one before it.
    std::vector<std::string> lines;
    for (std::string line : splitLinesOf(text)) {
        // The carriage return must go before joining, or it would end up in the middle of a folded
        // value. "FN:Anna Ma" followed by " rtin" becomes "FN:Anna Martin".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    // An escaped n becomes a space, since names are kept on one line; any other escaped character
    // stands for itself, so "\," gives ",". A lone backslash at the very end is kept.
    auto unescape = [](const std::string& v) {
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) {
                const char n = v[++i];
                out += n == 'n' || n == 'N' ? ' ' : n;
            } else {
                out += v[i];
            }
        }
        return out;
    };
    std::vector<VoiceContact> out;
    std::optional<VoiceContact> card;
    std::string fullName;
    for (const std::string& line : lines) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string property = voicetext::lowercased(line.substr(0, colon));
        const std::string value = line.substr(colon + 1);
        // Drop a group prefix ("item1.email") and the parameters (";type=work").
        if (auto semi = property.find(';'); semi != std::string::npos) property.resize(semi);
        // The parameters have to be cut off first, because a dot inside one would be taken for the
        // group separator. "item1.EMAIL;TYPE=work" shrinks to "item1.email" and then to "email".
        if (auto dot = property.rfind('.'); dot != std::string::npos) property = property.substr(dot + 1);
        if (property == "begin" && voicetext::lowercased(value) == "vcard") {
            // A new BEGIN discards a card that was never closed, together with its full name.
            card = VoiceContact{};
            fullName.clear();
        } else if (!card) {
            continue;
        } else if (property == "end") {
            // The full name is only a fallback for cards whose N property gave nothing. It is
            // decided at the end of the card because N and FN may come in either order.
            if (card->givenName.empty() && card->familyName.empty()) card->givenName = fullName;
            out.push_back(std::move(*card));
            card.reset();
        } else if (property == "n") {
            // family;given;additional;prefix;suffix
            const auto first = value.find(';');
            // For "Martin;Anna;;;" the separators are at 6 and 11, so the family name is the first
            // 6 characters and the given name the 4 from position 7. Without a separator the whole
            // value is the family name.
            card->familyName = unescape(value.substr(0, first));
            if (first != std::string::npos) {
                const auto second = value.find(';', first + 1);
                card->givenName = unescape(value.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                                : second - first - 1));
            }
        } else if (property == "fn") {
            fullName = unescape(value);
        } else if (property == "nickname") {
            // Only the first nickname of a comma-separated list is kept.
            card->nickname = unescape(value.substr(0, value.find(',')));
        } else if (property == "email") {
            const std::string address = voicetext::trimWhite(unescape(value));
            // Blank addresses are left out, so a non-empty list means there is an address to use.
            // File order is kept, and the lookup takes the first one.
            if (!address.empty()) card->emails.push_back(address);
        }
    }
    return out;
}

std::vector<std::filesystem::path> VCardContacts::files(const std::filesystem::path& where) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (!std::filesystem::is_directory(where, ec)) {
        if (std::filesystem::is_regular_file(where, ec)) out.push_back(where);
        return out;
    }
    // The cards directly in the folder and in its folders (an address book per folder, as several books keep).
    for (std::filesystem::recursive_directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
        // Entries directly in the folder have depth 0. Stopping at depth 1 reads the files of its
        // subfolders but goes no deeper.
        if (it.depth() >= 1) it.disable_recursion_pending();
        const std::string ext = voicetext::lowercased(it->path().extension().string());
        if ((ext == ".vcf" || ext == ".vcard") && it->is_regular_file(ec)) out.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes it repeatable which of several matching
    // contacts comes first.
    std::sort(out.begin(), out.end());
    return out;
}

// A folder counts only if it holds at least one card file, so an empty first folder does not hide
// the second. The two are never merged.
std::optional<std::filesystem::path> VCardContacts::desktopAddressBook(const std::filesystem::path& home) {
    // vCards the desktop's contacts programs keep or export without a service to ask: Evolution's address book
    // folders, then the vCard folder KDE's contacts keep.
    for (const auto& folder : {home / ".local/share/evolution/addressbook", home / ".local/share/contacts"})
        if (!files(folder).empty()) return folder;
    return std::nullopt;
}

// An empty choice means automatic discovery, and "~/cards" becomes the cards entry under home. Any
// other path is passed on unchecked; access() reports whether it exists.
std::optional<std::filesystem::path> VCardContacts::location(const std::string& chosen,
                                                             const std::filesystem::path& home) {
    if (chosen.empty()) return desktopAddressBook(home);
    if (chosen.rfind("~/", 0) == 0) return home / chosen.substr(2);
    return std::filesystem::path(chosen);
}

// Nothing is cached, so edits to the cards show up in the next query. Files that can't be read are
// skipped.
std::vector<VoiceContact> VCardContacts::load() {
    auto where = location_ ? location_() : std::nullopt;
    if (!where) return {};
    std::vector<VoiceContact> all;
    for (const auto& file : files(*where))
        if (auto text = readFile(file))
            for (auto& c : parse(*text)) all.push_back(std::move(c));
    return all;
}

// Every spoken word must begin some word of the given name, family name or nickname, in any order:
// "mart anna" finds Anna Martin, but "nna" alone does not.
std::vector<VoiceContact> VCardContacts::matching(const std::string& name) {
    const voicetext::Words spoken = voicetext::splitSpaces(IntentParser::normalise(name));
    // Needed because all_of is true for an empty range: without it, a blank name would match every
    // contact.
    if (spoken.empty()) return {};
    std::vector<VoiceContact> out;
    for (VoiceContact& c : load()) {
        voicetext::Words words;
        for (const std::string* part : {&c.givenName, &c.familyName, &c.nickname})
            for (auto& w : voicetext::splitSpaces(IntentParser::normalise(*part))) words.push_back(w);
        const bool all = std::all_of(spoken.begin(), spoken.end(), [&](const std::string& s) {
            return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w.rfind(s, 0) == 0; });
        });
        if (all) out.push_back(std::move(c));
    }
    return out;
}

// The name is taken by value so that the coroutine keeps its own copy while suspended. The
// contacts source is only referenced and must outlive the task.
Task<std::optional<std::string>> ContactLookup::email(std::string name, ContactsSource& contacts) {
    const std::string trimmed = voicetext::trimChars(name, U" ");
    // An @ marks a dictated address. Spaces are removed from it and it is returned without
    // touching the contacts.
    if (trimmed.find('@') != std::string::npos) {
        std::string address;
        for (char c : trimmed)
            if (c != ' ') address += c;
        co_return address;
    }
    if (contacts.access() == ContactsSource::Access::notDetermined) co_await contacts.requestAccess();
    // Access is read again here because the request above may have changed it.
    if (contacts.access() != ContactsSource::Access::authorized) co_return std::nullopt;
    // Candidates are tried in the order given, and the first matching contact with an address
    // wins. Matches without an address are passed over rather than ending the search.
    for (const std::string& candidate : VoiceQuery::contactCandidates(trimmed))
        for (const VoiceContact& contact : contacts.matching(candidate))
            if (!contact.emails.empty()) co_return contact.emails.front();
    co_return std::nullopt;
}

namespace {

// A final line break adds no empty line, while blank lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b". Carriage returns stay on the lines for the caller to remove.
std::vector<std::string> splitLinesOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The folder an XDG user-dirs key names ("$HOME/Téléchargements"), or none.
std::optional<fs::path> userDir(const fs::path& home, const std::string& key) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset.
    const fs::path file = (config && *config ? fs::path(config) : home / ".config") / "user-dirs.dirs";
    auto text = readFile(file);
    if (!text) return std::nullopt;
    for (const std::string& raw : splitLinesOf(*text)) {
        const std::string line = voicetext::trimWhite(raw);
        // Including the equals sign keeps a longer key with the same beginning from matching. The
        // first line with the key decides.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Skips the 6 characters of "$HOME/", slash included, because joining a path that starts
        // with a slash would discard home. A bare "$HOME" has only 5, so the limit keeps substr in
        // range and the result is home itself.
        if (value.rfind("$HOME", 0) == 0) return home / fs::path(value.substr(std::min<std::size_t>(value.size(), 6)));
        if (!value.empty() && value.front() == '/') return fs::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

// Drops the dot so that "report.PDF" gives "pdf", which can be compared directly with a spoken
// word.
std::string lowerExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return voicetext::lowercased(ext);
}

}  // namespace

// Without a requested folder, all four are returned in table order. A folder the user's
// configuration doesn't name falls back to the English name under home; whether it exists is not
// checked here.
std::vector<fs::path> FileLookup::folders(std::optional<MailRequest::Folder> folder, const fs::path& home) {
    struct Choice {
        MailRequest::Folder folder;
        const char* key;
        const char* fallback;
    };
    const Choice all[] = {{MailRequest::Folder::downloads, "XDG_DOWNLOAD_DIR", "Downloads"},
                          {MailRequest::Folder::desktop, "XDG_DESKTOP_DIR", "Desktop"},
                          {MailRequest::Folder::documents, "XDG_DOCUMENTS_DIR", "Documents"},
                          {MailRequest::Folder::pictures, "XDG_PICTURES_DIR", "Pictures"}};
    std::vector<fs::path> out;
    for (const Choice& c : all)
        if (!folder || *folder == c.folder) out.push_back(userDir(home, c.key).value_or(home / c.fallback));
    return out;
}

// Returns the most recently modified file that matches all the words, across all the folders. With
// no words left after normalising there is no result, since otherwise every file would match.
std::optional<fs::path> FileLookup::find(const std::string& name, const std::vector<fs::path>& folders) {
    const voicetext::Words words = voicetext::splitSpaces(IntentParser::normalise(name));
    if (words.empty()) return std::nullopt;
    std::optional<fs::path> best;
    fs::file_time_type bestTime = fs::file_time_type::min();
    for (const fs::path& root : folders) {
        std::error_code ec;
        // A folder that can't be opened sets ec, which skips the loop and moves on to the next
        // folder.
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            const std::string leaf = entry.path().filename().string();
            const bool hidden = !leaf.empty() && leaf.front() == '.';
            std::error_code sec;
            const bool directory = entry.is_directory(sec);
            // Only the folder itself and one level of subfolders; no hidden files and no application bundles.
            if (directory) {
                // Hidden folders and bundles are not entered, nor is anything below the first
                // level of subfolders. Directories themselves are never results.
                if (hidden || it.depth() >= 1 || leaf.ends_with(".app")) it.disable_recursion_pending();
                continue;
            }
            if (hidden || it.depth() >= 2 || !entry.is_regular_file(sec) || sec) continue;
            const std::string normalised = IntentParser::normalise(leaf);
            const std::string ext = lowerExtension(entry.path());
            // Each word must occur somewhere in the normalised file name or equal the extension,
            // so "pdf" finds "report.PDF" whatever normalising does to the suffix.
            const bool matches = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
                return normalised.find(w) != std::string::npos || w == ext;
            });
            if (!matches) continue;
            std::error_code tec;
            fs::file_time_type time = entry.last_write_time(tec);
            // A file whose time can't be read ranks oldest: it can still be the first match, but
            // any later match with a newer time replaces it.
            if (tec) time = fs::file_time_type::min();
            // The strict comparison keeps the earlier find when two times are equal.
            if (!best || time > bestTime) {
                best = entry.path();
                bestTime = time;
            }
        }
    }
    return best;
}

// The user's own folder comes before the system ones, and that order matters: entries() lets the
// first file of a given name win. Empty variables count as unset.
std::vector<fs::path> AppLookup::folders() {
    std::vector<fs::path> out;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && *dataHome)
        out.push_back(fs::path(dataHome) / "applications");
    else if (home && *home)
        out.push_back(fs::path(home) / ".local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // The bound includes the end of the string so that a last part after a colon is still
    // examined. Empty parts are skipped: "/a::/b" adds only the folders under /a and /b.
    while (start <= dirs.size()) {
        const std::size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty()) out.push_back(fs::path(dir) / "applications");
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

std::vector<AppLookup::Entry> AppLookup::entries(const std::vector<fs::path>& folders) {
    std::vector<Entry> out;
    std::set<std::string> seen;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".desktop") files.push_back(it->path());
        // Sorted so that the order of entries, and with it the choice among equally good matches,
        // is repeatable.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string id = file.filename().string();
            // The file name is recorded before the file is read or judged. A user's entry marked
            // hidden therefore also suppresses the system entry of the same name.
            if (!seen.insert(id).second) continue;
            auto text = readFile(file);
            if (!text) continue;
            std::string name, type;
            bool hidden = false, inEntry = false;
            for (const std::string& raw : splitLinesOf(*text)) {
                const std::string line = voicetext::trimWhite(raw);
                if (line.empty() || line.front() == '#') continue;
                if (line.front() == '[') {
                    // Other sections, such as those for extra actions, can have a Name of their
                    // own, which must not replace the application's.
                    inEntry = line == "[Desktop Entry]";
                    continue;
                }
                if (!inEntry) continue;
                const auto eq = line.find('=');
                if (eq == std::string::npos) continue;
                const std::string key = voicetext::trimWhite(line.substr(0, eq));
                const std::string value = voicetext::trimWhite(line.substr(eq + 1));
                // Only the plain key counts; translated ones such as "Name[fr]" are different keys
                // and are ignored. The first non-empty name is kept.
                if (key == "Name" && name.empty()) name = value;
                if (key == "Type") type = value;
                if ((key == "NoDisplay" || key == "Hidden") && value == "true") hidden = true;
            }
            if (type != "Application" || hidden || name.empty()) continue;
            out.push_back({name, file});
        }
    }
    return out;
}

// Returns a copy of the best match or none. Empty speech is refused first because an empty string
// is a prefix of every name.
std::optional<AppLookup::Entry> AppLookup::find(const std::string& name, const std::vector<Entry>& entries) {
    const std::string spoken = IntentParser::normalise(name);
    if (spoken.empty()) return std::nullopt;
    std::vector<std::string> keys;
    for (const Entry& e : entries) keys.push_back(IntentParser::normalise(e.name));
    // Goes through the whole list for an exact match, then for a prefix, then for a match
    // anywhere. With "My Files" listed before "Files", the word "files" still picks "Files",
    // because the exact pass finishes first. Within a pass, list order decides.
    for (int pass = 0; pass < 3; ++pass)
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string& key = keys[i];
            const bool hit = pass == 0 ? key == spoken : pass == 1 ? key.rfind(spoken, 0) == 0 : key.find(spoken) != std::string::npos;
            if (hit) return entries[i];
        }
    return std::nullopt;
}

}  // namespace lf
