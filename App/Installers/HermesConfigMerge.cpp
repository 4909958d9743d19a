// A line merge into Hermes' config.yaml: enables the plug-in and selects or drops the approval transport, leaving
// every other line as it was. Structures a line merge cannot edit safely are refused.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "App/Installers/HookInstallers.h"

namespace lf {

namespace {

using Lines = std::vector<std::string>;

std::string trimmed(const std::string& line) {
    size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    size_t end = line.find_last_not_of(" \t");
    return line.substr(begin, end - begin + 1);
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isIndented(const std::string& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The line's own leading blanks and tabs: a line edited in place keeps them, so it stays where the file put it
// (a tab counts for nothing in leadingBlanks, and rewriting it as spaces would move the line to another level).
std::string indentOf(const std::string& line) {
    return line.substr(0, std::min(line.find_first_not_of(" \t"), line.size()));
}

size_t leadingBlanks(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

std::string blanks(size_t n) {
    return std::string(n, ' ');
}

class Merge {
  public:
    Merge(Lines lines, size_t unit) : lines_(std::move(lines)), u_(unit) {
        transport_ = blanks(2 * u_) + "transport: vimbel";
        fallback_ = blanks(2 * u_) + "transport_fallback: builtin";
    }

    void ensurePlugin() {
        auto p = topLevelIndex("plugins");
        if (!p) {
            appendBlock({"plugins:", blanks(u_) + "enabled:", blanks(2 * u_) + "- vimbel"});
            return;
        }
        const size_t end = sectionEnd(*p);
        std::optional<size_t> e;
        for (size_t i = *p + 1; i < end; ++i) {
            if (startsWith(trimmed(lines_[i]), "enabled:")) {
                e = i;
                break;
            }
        }
        if (!e) {
            const size_t k = childIndent(*p, end).value_or(u_);
            insert(*p + 1, blanks(k) + "enabled:");
            insert(*p + 2, blanks(k + u_) + "- vimbel");
            return;
        }
        const std::string lead = indentOf(lines_[*e]);
        const std::string t = trimmed(lines_[*e]);
        if (t.find('[') != std::string::npos && t.find(']') != std::string::npos) {
            if (t.find("vimbel") != std::string::npos) return;
            if (t != "enabled: []" && t != "enabled:[]") {
                std::string replaced;
                for (char c : lines_[*e]) {
                    if (c == ']')
                        replaced += ", vimbel]";
                    else
                        replaced.push_back(c);
                }
                lines_[*e] = replaced;
            } else {
                lines_[*e] = lead + "enabled:";
                insert(*e + 1, lead + blanks(u_) + "- vimbel");
            }
            return;
        }
        const size_t listEnd = blockEnd(*e, /*itemsAtSameIndent=*/true);
        for (size_t i = *e + 1; i < listEnd; ++i)
            if (trimmed(lines_[i]) == "- vimbel") return;
        insert(*e + 1, lead + blanks(u_) + "- vimbel");
    }

    void ensureTransport() {
        auto s = topLevelIndex("security");
        if (!s) {
            appendBlock({"security:", blanks(u_) + "approval:", transport_, fallback_});
            return;
        }
        const size_t end = sectionEnd(*s);
        std::optional<size_t> a;
        for (size_t i = *s + 1; i < end; ++i) {
            if (startsWith(trimmed(lines_[i]), "approval:")) {
                a = i;
                break;
            }
        }
        if (!a) {
            const size_t k = childIndent(*s, end).value_or(u_);
            insert(*s + 1, blanks(k) + "approval:");
            insert(*s + 2, blanks(k + u_) + "transport: vimbel");
            insert(*s + 3, blanks(k + u_) + "transport_fallback: builtin");
            return;
        }
        bool sawTransport = false, sawFallback = false;
        const size_t approvalEnd = blockEnd(*a, /*itemsAtSameIndent=*/false);
        for (size_t i = *a + 1; i < approvalEnd; ++i) {
            const std::string t = trimmed(lines_[i]);
            if (startsWith(t, "transport:")) {
                lines_[i] = indentOf(lines_[i]) + "transport: vimbel";
                sawTransport = true;
            } else if (startsWith(t, "transport_fallback:")) {
                lines_[i] = indentOf(lines_[i]) + "transport_fallback: builtin";
                sawFallback = true;
            }
        }
        const std::string lead = blanks(childIndent(*a, approvalEnd).value_or(leadingBlanks(lines_[*a]) + u_));
        if (!sawFallback) insert(*a + 1, lead + "transport_fallback: builtin");
        if (!sawTransport) insert(*a + 1, lead + "transport: vimbel");
    }

    void removeTransport() {
        Lines kept;
        for (auto& line : lines_) {
            const std::string t = trimmed(line);
            if (t == "transport: vimbel" || t == "transport_fallback: builtin") continue;
            kept.push_back(std::move(line));
        }
        lines_ = std::move(kept);
    }

    std::string text() const {
        std::string out;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (i) out.push_back('\n');
            out += lines_[i];
        }
        return out;
    }

  private:
    std::optional<size_t> topLevelIndex(std::string_view key) const {
        const std::string prefix = std::string(key) + ":";
        for (size_t i = 0; i < lines_.size(); ++i)
            if (!isIndented(lines_[i]) && startsWith(trimmed(lines_[i]), prefix)) return i;
        return std::nullopt;
    }

    // From `start` up to the next line that is not empty and begins with none of "#", a blank or a tab.
    size_t sectionEnd(size_t start) const {
        for (size_t i = start + 1; i < lines_.size(); ++i) {
            const std::string& line = lines_[i];
            if (!line.empty() && line[0] != '#' && line[0] != ' ' && line[0] != '\t') return i;
        }
        return lines_.size();
    }

    // The indentation of the first line under the key at `start`, before `end`: new lines under a key take the
    // indentation its lines already have, since the file's unit (told from its first indented line) need not be
    // the one every block uses.
    std::optional<size_t> childIndent(size_t start, size_t end) const {
        const size_t keyIndent = leadingBlanks(lines_[start]);
        for (size_t i = start + 1; i < end; ++i) {
            const std::string t = trimmed(lines_[i]);
            if (t.empty() || t[0] == '#') continue;
            const size_t n = leadingBlanks(lines_[i]);
            return n > keyIndent ? std::optional<size_t>(n) : std::nullopt;  // not deeper (a tab): no guide
        }
        return std::nullopt;
    }

    // The lines under the key at `start`: up to the next line, not empty and not a comment, indented no deeper
    // than the key, so a sibling's lines are never taken for the key's. A list may put its items at the key's
    // own indentation.
    size_t blockEnd(size_t start, bool itemsAtSameIndent) const {
        const size_t indent = leadingBlanks(lines_[start]);
        for (size_t i = start + 1; i < lines_.size(); ++i) {
            const std::string t = trimmed(lines_[i]);
            if (t.empty() || t[0] == '#') continue;
            const size_t n = leadingBlanks(lines_[i]);
            if (n < indent || (n == indent && !(itemsAtSameIndent && startsWith(t, "- ")))) return i;
        }
        return lines_.size();
    }

    void appendBlock(const Lines& block) {
        if (!lines_.empty() && !lines_.back().empty()) lines_.push_back("");
        lines_.insert(lines_.end(), block.begin(), block.end());
    }

    void insert(size_t at, std::string line) { lines_.insert(lines_.begin() + static_cast<long>(at), std::move(line)); }

    Lines lines_;
    size_t u_;
    std::string transport_, fallback_;
};

}  // namespace

std::optional<std::string> HookInstallers::mergedHermesConfig(const std::string& text, bool enableApprovals) {
    if (text.find('{') != std::string::npos || text.find(" &") != std::string::npos ||
        text.find("\n---") != std::string::npos)
        return std::nullopt;

    Lines lines;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }

    size_t unit = 2;
    for (const auto& line : lines) {
        size_t n = leadingBlanks(line);
        if (n >= 1 && n <= 8) {
            unit = n;
            break;
        }
    }

    Merge merge(std::move(lines), unit);
    merge.ensurePlugin();
    if (enableApprovals)
        merge.ensureTransport();
    else
        merge.removeTransport();
    return merge.text();
}

}  // namespace lf
