/*
 * Turns timed words and speaker turns into a note's lines and speakers, and handles the text
 * exchanged with a language model to correct and summarise them. For a call, build labels the far
 * words with assign, groups words with lines, drops microphone echo, merges both sides by time and
 * gives the speakers ids. For a correction, a range of lines becomes a numbered prompt,
 * parseCorrection reads the reply and applying writes back the plausible changes; the numbers are
 * indexes into the note's lines, so the lines must not be added, removed or reordered in between.
 * The functions keep no state besides constant tables and texts.
 */
#include "App/Notes/NoteBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Text.h"

namespace lf::NoteBuilder {

namespace {

using json = nlohmann::json;

double midpoint(const TimedWord& w) { return (w.start + w.end) * 0.5; }

// Zero inside the turn, both ends included. For a turn from 10 to 12, 9.5 gives 0.5 and 13 gives
// 1.
double distanceTo(double m, const SpeakerTurn& t) {
    if (m >= t.start && m <= t.end) return 0;
    return m < t.start ? t.start - m : m - t.end;
}

// Index of the first turn with the smallest distance to m; turns must not be empty.
size_t nearestTurn(double m, const std::vector<SpeakerTurn>& turns) {
    size_t best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < turns.size(); ++i) {
        const double d = distanceTo(m, turns[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

std::vector<float> normalized(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    // A zero vector has no direction and would divide by zero; it is returned as it is, and its
    // dot product with a vector of the same size is 0.
    if (sum == 0) return v;
    const double len = std::sqrt(sum);
    std::vector<float> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i] / len);
    return out;
}

// For two unit vectors this is their cosine similarity. Different sizes cannot be compared and
// give -1, the lowest cosine.
double dot(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return -1;
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += double(a[i]) * b[i];
    return s;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string speakerLabel(const Note& note, const std::string& id) {
    const auto* s = note.speaker(id);
    return s ? s->name : id;
}

// Words split at the single space character, empty parts dropped.
std::vector<std::string> spaceWords(std::string_view text) { return Text::split(text, " ", true); }

// The text from the first "{" to the last "}" parsed as a JSON object.
std::optional<json> jsonObjectIn(std::string_view reply) {
    // Prose or a code fence around the object is ignored: only the text from the first to the last
    // brace is parsed, without exceptions. A list at the top level is refused even if the text cut
    // from it parses.
    const auto open = reply.find('{');
    const auto close = reply.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return std::nullopt;
    json j = json::parse(reply.substr(open, close - open + 1), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// A key: lower-cased, letters and numbers only, joined.
std::string wordKey(std::string_view text) { return joined(tokens(text), ""); }

std::string trimmedText(std::string_view s) { return Text::trimmed(s); }

}  // namespace

std::string markdown(const Note& note, const MarkdownLabels& labels, Date now,
                     const std::function<std::string(Date)>& dateText) {
    std::string out = "# " + note.title + "\n\n";
    std::string date;
    if (dateText) {
        date = dateText(note.start);
    } else {
        DateFormatter f;
        f.setDateStyle(DateFormatter::Style::full);
        f.setTimeStyle(DateFormatter::Style::short_);
        date = f.string(note.start);
    }
    const double seconds = note.end.value_or(now).timeIntervalSince(note.start);
    // A note still open is measured up to now. 90 seconds round to 2 minutes, and 20 seconds are
    // shown as 1.
    const long long minutes = std::max(1LL, static_cast<long long>(std::round(seconds / 60)));
    out += "_" + date + " · " + std::to_string(minutes) + " min_";
    if (!note.speakers.empty()) {
        std::vector<std::string> names;
        for (const auto& s : note.speakers) names.push_back(s.name);
        // The two spaces before the line break are Markdown's hard break; without them the names
        // would run on in the date's paragraph.
        out += "  \n_" + joined(names, ", ") + "_";
    }
    out += "\n\n";
    if (note.summary && !note.summary->empty()) out += "## " + labels.summary + "\n\n" + *note.summary + "\n\n";
    if (!note.keyPoints.empty()) {
        std::vector<std::string> points;
        for (const auto& p : note.keyPoints) points.push_back("- " + p);
        out += "## " + labels.keyPoints + "\n\n" + joined(points, "\n") + "\n\n";
    }
    if (!note.todos.empty()) {
        std::vector<std::string> items;
        for (const auto& t : note.todos) {
            std::string item = std::string("- [") + (t.done ? "x" : " ") + "] " + t.text;
            std::vector<std::string> extra;
            // Owner and due date share one pair of brackets, as in "(Ana, Friday)", and the
            // brackets go when both are missing or empty.
            if (t.owner && !t.owner->empty()) extra.push_back(*t.owner);
            if (t.due && !t.due->empty()) extra.push_back(*t.due);
            if (!extra.empty()) item += " (" + joined(extra, ", ") + ")";
            items.push_back(std::move(item));
        }
        out += "## " + labels.todos + "\n\n" + joined(items, "\n") + "\n\n";
    }
    if (!note.lines.empty()) {
        std::vector<std::string> rows;
        for (const auto& l : note.lines)
            rows.push_back("**" + speakerLabel(note, l.speaker) + "** (" + clock(l.start) + ") : " + l.text);
        out += "## " + labels.transcript + "\n\n" + joined(rows, "\n\n") + "\n";
    }
    return out;
}

std::string plainTranscript(const Note& note) {
    std::vector<std::string> rows;
    for (const auto& l : note.lines) rows.push_back(speakerLabel(note, l.speaker) + ": " + l.text);
    return joined(rows, "\n");
}

std::string exportFileName(const Note& note) {
    std::string name = note.title;
    // A slash in the title would otherwise be read as a folder separator: "Q1/Q2" becomes
    // "Q1-Q2.md".
    std::replace(name.begin(), name.end(), '/', '-');
    return name + ".md";
}

// Any character that is neither a letter nor a number ends a token, so "EV-charging, 2x" gives
// "ev", "charging" and "2x". The echo, correction and term functions compare text in this form,
// which makes case and punctuation irrelevant there.
std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (const auto& c : Text::characters(Text::lowercased(text))) {
        if (Text::isLetter(c) || Text::isNumber(c)) {
            current += c;
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// Relabels the turns of speakers who hardly spoke with the label of a real speaker, by voice where
// embeddings allow it and otherwise by time. Only labels change: the number, order and times of
// the turns stay, and neighbours with the same label are not joined.
std::vector<SpeakerTurn> mergingFragments(const std::vector<SpeakerTurn>& turns) {
    std::map<std::string, double> talk, longest;
    std::vector<std::string> order;
    for (const auto& t : turns) {
        if (!talk.count(t.speaker)) order.push_back(t.speaker);
        talk[t.speaker] += t.end - t.start;
        longest[t.speaker] = std::max(longest[t.speaker], t.end - t.start);
    }
    if (talk.size() < 2) return turns;
    double total = 0;
    for (const auto& [_, v] : talk) total += v;
    // A label is real with one turn of 3 seconds or with enough talk in total. In 600 seconds of
    // talk the bar is 60, so five turns of 1 second do not qualify; below 200 seconds of talk the
    // bar stays at 20.
    const double bar = std::max(20.0, 0.1 * total);
    std::set<std::string> real;
    for (const auto& label : order)
        if (longest[label] >= 3.0 || talk[label] >= bar) real.insert(label);
    // With no real speaker there is no one to merge into, and with all real there is nothing to
    // merge. Past this line realTurns is not empty, which nearestTurn needs.
    if (real.empty() || real.size() == talk.size()) return turns;

    // Voice profiles of the real speakers.
    std::map<std::string, std::vector<float>> profiles;
    bool everyProfile = true;
    for (const auto& label : order) {
        if (!real.count(label)) continue;
        std::vector<double> sum;
        for (const auto& t : turns) {
            if (t.speaker != label || t.embedding.empty()) continue;
            if (sum.empty()) sum.assign(t.embedding.size(), 0);
            // The first embedding found sets the size for this speaker, and those of another size
            // are left out of the sum.
            if (t.embedding.size() != sum.size()) continue;
            const auto unit = normalized(t.embedding);
            // Each unit vector is weighted by its turn's length, so a long turn shapes the profile
            // more than a short one.
            for (size_t i = 0; i < unit.size(); ++i) sum[i] += unit[i] * (t.end - t.start);
        }
        if (sum.empty()) {
            // One real speaker without a profile switches voice matching off for all fragments;
            // otherwise that speaker could not be chosen and their fragments would go to someone
            // else.
            everyProfile = false;
            continue;
        }
        profiles[label] = normalized(std::vector<float>(sum.begin(), sum.end()));
    }
    std::vector<SpeakerTurn> realTurns;
    for (const auto& t : turns)
        if (real.count(t.speaker)) realTurns.push_back(t);

    std::vector<SpeakerTurn> out = turns;
    for (auto& t : out) {
        if (real.count(t.speaker)) continue;
        if (!t.embedding.empty() && everyProfile) {
            const auto unit = normalized(t.embedding);
            double best = -std::numeric_limits<double>::infinity();
            std::string label;
            for (const auto& [name, profile] : profiles) {
                const double sim = dot(unit, profile);
                if (sim > best) {
                    best = sim;
                    label = name;
                }
            }
            t.speaker = label;
        } else {
            // Without a usable voice match the fragment goes to the real turn nearest to its
            // middle in time.
            t.speaker = realTurns[nearestTurn((t.start + t.end) * 0.5, realTurns)].speaker;
        }
    }
    return out;
}

// Labels each word by its midpoint, with the first turn in the list that contains it, so where
// turns overlap the earlier entry wins. Outside all turns, the nearest one within 2 seconds is
// used: a midpoint of 10.2 joins a turn that ended at 9.0 but gets the fallback when the turn
// ended at 8.0.
std::vector<LabelledWord> assign(const std::vector<TimedWord>& words, const std::vector<SpeakerTurn>& turns,
                                 const std::string& fallback) {
    std::vector<LabelledWord> out;
    out.reserve(words.size());
    for (const auto& w : words) {
        const double m = midpoint(w);
        if (turns.empty()) {
            out.emplace_back(fallback, w);
            continue;
        }
        const auto inside = std::find_if(turns.begin(), turns.end(),
                                         [&](const SpeakerTurn& t) { return t.start <= m && m <= t.end; });
        if (inside != turns.end()) {
            out.emplace_back(inside->speaker, w);
            continue;
        }
        const auto& nearest = turns[nearestTurn(m, turns)];
        out.emplace_back(distanceTo(m, nearest) < 2.0 ? nearest.speaker : fallback, w);
    }
    return out;
}

std::vector<NoteLine> lines(const std::vector<LabelledWord>& words) {
    std::vector<NoteLine> out;
    for (const auto& [label, w] : words) {
        if (!out.empty()) {
            auto& last = out.back();
            // A word joins the line when the speaker is the same, the pause is under 1.4 seconds
            // and the line stays under 40 seconds. After a line ending at 5.0, a word starting at
            // 6.2 joins and one at 6.5 opens a new line. Only the last line is looked at, so the
            // words must come in time order.
            if (last.speaker == label && w.start - last.end < 1.4 && w.end - last.start < 40) {
                last.text += " " + w.text;
                last.end = w.end;
                continue;
            }
        }
        NoteLine line;
        line.speaker = label;
        line.start = w.start;
        line.end = w.end;
        line.text = w.text;
        out.push_back(std::move(line));
    }
    return out;
}

std::pair<std::vector<NoteSpeaker>, std::vector<NoteLine>> build(const std::vector<TimedWord>& mine,
                                                                 const std::vector<TimedWord>& others,
                                                                 const std::vector<SpeakerTurn>& turns,
                                                                 const std::string& meName,
                                                                 const PersonName& personName) {
    std::vector<LabelledWord> myWords;
    for (const auto& w : mine) myWords.emplace_back("me", w);
    const auto myLines = lines(myWords);
    const auto farLines = lines(assign(others, turns, "others"));
    // Only my side is filtered: the far side's words can leak into the microphone, and their own
    // lines are the copy that is kept.
    auto all = removingEcho(myLines, farLines);
    all.insert(all.end(), farLines.begin(), farLines.end());
    // My lines stand first in the list, and the stable sort leaves them first when two lines start
    // at the same time.
    std::stable_sort(all.begin(), all.end(), [](const NoteLine& a, const NoteLine& b) { return a.start < b.start; });

    std::vector<NoteSpeaker> speakers;
    if (!(myLines.empty() && !others.empty())) speakers.push_back({"me", meName, 0, true});
    std::map<std::string, std::string> ids;
    for (auto& line : all) {
        if (line.speaker == "me") continue;
        auto it = ids.find(line.speaker);
        if (it == ids.end()) {
            // Far speakers are numbered from 2 in the order of their first line, whether or not
            // "me" is listed: the first is "p2", the next "p3". applying reads the number back
            // from the id, so the id and personName must use the same one.
            long long n = 2;
            for (const auto& s : speakers) n += s.isMe ? 0 : 1;
            const std::string id = "p" + std::to_string(n);
            speakers.push_back({id, personName(n), n - 1, false});
            it = ids.emplace(line.speaker, id).first;
        }
        line.speaker = it->second;
    }
    return {std::move(speakers), std::move(all)};
}

// A single recording of a room has no "me": the speakers are numbered from "p1" in the order they
// first speak, and no echo is removed.
std::pair<std::vector<NoteSpeaker>, std::vector<NoteLine>> buildRoom(const std::vector<TimedWord>& words,
                                                                     const std::vector<SpeakerTurn>& turns,
                                                                     const PersonName& personName) {
    auto all = lines(assign(words, turns, "others"));
    std::vector<NoteSpeaker> speakers;
    std::map<std::string, std::string> ids;
    for (auto& line : all) {
        auto it = ids.find(line.speaker);
        if (it == ids.end()) {
            const long long n = static_cast<long long>(speakers.size()) + 1;
            const std::string id = "p" + std::to_string(n);
            speakers.push_back({id, personName(n), n, false});
            it = ids.emplace(line.speaker, id).first;
        }
        line.speaker = it->second;
    }
    return {std::move(speakers), std::move(all)};
}

// Drops the stretches of my words that repeat the far side's at about the same time. With minRun
// 3, "so we ship friday" against "we ship on friday" matches "we", "ship" and, past the extra
// "on", "friday": the run counts 3 and only "so" is kept.
std::vector<TimedWord> removingEchoWords(const std::vector<TimedWord>& words, const std::vector<TimedWord>& others,
                                         double window, int minRun) {
    const size_t n = words.size(), m = others.size();
    std::vector<std::string> a(n), b(m);
    for (size_t i = 0; i < n; ++i) a[i] = wordKey(words[i].text);
    for (size_t j = 0; j < m; ++j) b[j] = wordKey(others[j].text);
    std::vector<bool> drop(n, false);
    size_t i = 0;
    while (i < n) {
        // A word without letters or numbers has an empty key and would match any other such word,
        // so no run starts at it.
        if (m == 0 || a[i].empty()) {
            ++i;
            continue;
        }
        size_t best = 0;
        for (size_t j = 0; j < m; ++j) {
            // A run may start at any far word with the same key whose start is within the window.
            // All are tried and the longest stretch wins.
            if (b[j] != a[i] || std::abs(others[j].start - words[i].start) > window) continue;
            int count = 1;
            size_t p = i + 1, q = j + 1;
            while (p < n && q < m) {
                // Walks both lists and tolerates single slips of recognition: an extra far word,
                // an extra word of mine, or one word heard differently on both sides. Skipped
                // words do not count towards minRun, but mine lie inside the stretch and are
                // dropped with it.
                if (a[p] == b[q]) {
                    ++count, ++p, ++q;
                } else if (q + 1 < m && a[p] == b[q + 1]) {
                    ++q;
                } else if (p + 1 >= n) {
                    break;
                } else if (a[p + 1] == b[q]) {
                    ++p;
                } else if (q + 1 < m && a[p + 1] == b[q + 1]) {
                    ++p, ++q;
                } else {
                    break;
                }
            }
            if (count < minRun) continue;
            // Starts at the last far word used and moves on through those that follow without a
            // pause of 0.6 seconds, which gives the end of the far side's utterance and not just
            // of the matched part.
            size_t k = std::max(j, q - 1);
            while (k + 1 < m && others[k + 1].start - others[k].end < 0.6) ++k;
            // My words that go on without a pause up to 0.3 seconds past that end are taken as a
            // garbled rest of the echo. With an end of 12.0, a word starting at 12.2 is dropped
            // and one at 12.4 is kept.
            const double runEnd = others[std::min(k, m - 1)].end;
            while (p < n && words[p].start <= runEnd + 0.3 && words[p].start - words[p - 1].end < 0.6) ++p;
            best = std::max(best, p - i);
        }
        if (best >= 1) {
            for (size_t k = i; k < i + best && k < n; ++k) drop[k] = true;
            // The search goes on behind the dropped stretch, so its words do not start runs of
            // their own.
            i += best;
        } else {
            ++i;
        }
    }
    std::vector<TimedWord> kept;
    for (size_t k = 0; k < n; ++k)
        if (!drop[k]) kept.push_back(words[k]);
    return kept;
}

std::vector<NoteLine> removingEcho(const std::vector<NoteLine>& mine, const std::vector<NoteLine>& others) {
    std::vector<NoteLine> kept;
    for (const auto& line : mine) {
        const auto own = tokens(line.text);
        bool keep = true;
        // A share of matching words says little about a single word, so such a line is dropped
        // only if a far line within 0.8 seconds contains the same word. A line without any token
        // is kept.
        if (own.size() < 2) {
            if (!own.empty()) {
                for (const auto& o : others) {
                    if (!(o.start < line.end + 0.8 && line.start < o.end + 0.8)) continue;
                    const auto theirs = tokens(o.text);
                    if (std::find(theirs.begin(), theirs.end(), own.front()) != theirs.end()) {
                        keep = false;
                        break;
                    }
                }
            }
        } else {
            // The far words are pooled over all lines within 1.5 seconds, because one line of mine
            // can echo several of theirs.
            std::set<std::string> gathered;
            for (const auto& o : others) {
                if (!(o.start < line.end + 1.5 && line.start < o.end + 1.5)) continue;
                for (auto& t : tokens(o.text)) gathered.insert(std::move(t));
            }
            if (!gathered.empty()) {
                size_t found = 0;
                for (const auto& t : own) found += gathered.count(t);
                keep = double(found) / double(own.size()) < 0.6;
            }
        }
        if (keep) kept.push_back(line);
    }
    return kept;
}

// The entries are lower-case because they are compared with the output of tokens and wordKey; an
// entry with a capital would not match.
const std::set<std::string>& fillers() {
    static const std::set<std::string> words{"uh", "um", "umm", "uhm", "er", "erm", "ah",
                                             "eh", "hmm", "mmm", "mm", "euh", "bah", "hum"};
    return words;
}

// Splits the lines into consecutive half-open ranges that cover all of them. A line is not split,
// so a batch can pass the limit: with a limit of 100, lines of 60, 60 and 30 words give (0, 2) and
// (2, 3).
std::vector<std::pair<size_t, size_t>> batches(const std::vector<NoteLine>& lines, size_t limit) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t total = 0, start = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        total += spaceWords(lines[i].text).size();
        if (total >= limit) {
            out.emplace_back(start, i + 1);
            start = i + 1;
            total = 0;
        }
    }
    if (start < lines.size()) out.emplace_back(start, lines.size());
    return out;
}

std::string numberedTranscript(const Note& note, std::pair<size_t, size_t> range) {
    std::vector<std::string> rows;
    // The number is the line's index in the whole note and not in the range, so replies to
    // different batches can be applied alike.
    for (size_t i = range.first; i < range.second && i < note.lines.size(); ++i) {
        const auto& l = note.lines[i];
        rows.push_back("[" + std::to_string(i) + "] " + speakerLabel(note, l.speaker) + ": " + l.text);
    }
    return joined(rows, "\n");
}

// Reads the reply leniently: an entry of the wrong type or with empty text is skipped and the rest
// is used. An object without "lines" or "speakers" gives an empty correction; nothing is returned
// only when no object can be read.
std::optional<Correction> parseCorrection(std::string_view reply) {
    auto j = jsonObjectIn(reply);
    if (!j) return std::nullopt;
    Correction c;
    if (auto it = j->find("lines"); it != j->end() && it->is_object()) {
        for (const auto& [key, value] : it->items()) {
            std::string digits;
            for (const auto& ch : Text::characters(key))
                if (Text::isNumber(ch) && ch.size() == 1) digits += ch;
            // A key such as "[12]" is accepted, because only its one-byte digits are collected. At
            // most 17 of them are allowed, which always fits a long long and keeps std::stoll from
            // throwing.
            if (digits.empty() || digits.size() > 17 || !value.is_string()) continue;
            auto fix = trimmedText(value.get<std::string>());
            if (fix.empty()) continue;
            c.lines[std::stoll(digits)] = std::move(fix);
        }
    }
    if (auto it = j->find("speakers"); it != j->end() && it->is_object()) {
        for (const auto& [key, value] : it->items()) {
            if (!value.is_string()) continue;
            auto name = trimmedText(value.get<std::string>());
            if (!name.empty()) c.speakers[key] = std::move(name);
        }
    }
    return c;
}

// Works on its own copy of the note and returns it with the number of lines changed; renamed
// speakers are not counted. The lines come first because a name may be confirmed by their
// corrected text.
std::pair<Note, int> applying(const Correction& correction, Note note, const PersonName& personName) {
    int fixed = 0;
    for (const auto& [n, text] : correction.lines) {
        if (n < 0 || n >= static_cast<long long>(note.lines.size())) continue;
        auto& line = note.lines[static_cast<size_t>(n)];
        if (text == line.text || !plausibleFix(line.text, text)) continue;
        // Set only once, so after several corrections raw still holds the text as first heard.
        if (!line.raw) line.raw = line.text;
        line.text = text;
        ++fixed;
    }
    std::vector<std::string> before, after;
    for (const auto& l : note.lines) {
        before.push_back(l.raw.value_or(l.text));
        after.push_back(l.text);
    }
    // A proposed name must occur in the transcript, either as heard or as corrected. The
    // comparison is by substring, without case.
    const std::string heard = Text::lowercased(joined(before, " ")) + " " + Text::lowercased(joined(after, " "));
    for (const auto& speaker : correction.speakers) {
        const std::string& label = speaker.first;  // lambdas below cannot capture structured bindings (clang)
        const std::string& name = speaker.second;
        if (Text::characterCount(name) > 40) continue;
        if (spaceWords(name).size() > 3) continue;
        if (heard.find(Text::lowercased(name)) == std::string::npos) continue;
        // A name another speaker already bears is refused, so two speakers do not end up looking
        // like one.
        const bool taken =
            std::any_of(note.speakers.begin(), note.speakers.end(), [&name = name](const NoteSpeaker& s) {
                return Text::equals(s.name, name, Text::caseInsensitive);
            });
        if (taken) continue;
        // The reply names speakers as the prompt showed them, so the search is by current name and
        // not by id. My own entry is not renamed.
        auto target = std::find_if(note.speakers.begin(), note.speakers.end(),
                                   [&label = label](const NoteSpeaker& s) { return s.name == label && !s.isMe; });
        if (target == note.speakers.end() || target->id.size() < 2) continue;
        // For "p3" this gives 3, and the rename goes ahead only if the speaker still has the
        // default name for 3. Any other name was given earlier and is kept.
        const std::string digits = target->id.substr(1);
        if (!std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) ||
            digits.size() > 17)
            continue;
        if (target->name != personName(std::stoll(digits))) continue;
        target->name = name;
    }
    return {std::move(note), fixed};
}

// Levenshtein distance with two rows: inserting, deleting or replacing an element costs 1.
// plausibleFix passes single characters as the elements.
size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // The row just filled becomes the previous one, which is why the result is read from
        // previous after the loop.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// Decides whether a proposed line is a correction and not a rewrite. Fillers are taken out of the
// old text first, so removing hesitations costs nothing, and a proposal without letters or numbers
// is refused.
bool plausibleFix(std::string_view current, std::string_view proposed) {
    std::vector<std::string> oldTokens;
    for (auto& t : tokens(current))
        if (!fillers().count(t)) oldTokens.push_back(std::move(t));
    const std::string oldForm = joined(oldTokens, " ");
    const std::string newForm = joined(tokens(proposed), " ");
    if (newForm.empty()) return false;
    const auto newChars = Text::characters(newForm);
    // A line of nothing but fillers has no text to compare with, so only a short replacement of up
    // to 12 characters is accepted.
    if (oldForm.empty()) return newChars.size() < 13;
    const auto oldChars = Text::characters(oldForm);
    const double longer = static_cast<double>(std::max(oldChars.size(), newChars.size()));
    // "ug charging" to "ev charging" takes 2 edits, within the minimum allowance of 6. For 40
    // characters the allowance is 0.45 * 40 = 18.
    return static_cast<double>(editDistance(oldChars, newChars)) <= std::max(0.45 * longer, 6.0);
}

// Finds the words in the new text that look like names or technical terms and were not in the old
// one, each once, in order and in their new spelling.
std::vector<std::string> newTerms(std::string_view oldText, std::string_view newText) {
    const auto oldList = tokens(oldText);
    const std::set<std::string> oldTokens(oldList.begin(), oldList.end());
    std::set<std::string> produced;
    std::vector<std::string> out;
    std::vector<std::string> parts;
    std::string part;
    for (const auto& c : Text::characters(newText)) {
        char32_t first = 0;
        if (!c.empty()) first = static_cast<unsigned char>(c[0]);
        // A character of one byte is its own code point and can be tested directly; a longer one
        // counts as space when trimming leaves nothing of it.
        const bool space = c.size() == 1 ? Text::isWhitespaceOrNewline(first)
                                         : Text::trimmed(c).empty();
        if (space) {
            if (!part.empty()) parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    // "+" and "#" stay because they can belong to a term: "(C#)," is stripped to "C#".
    auto trimmable = [](const std::string& ch) { return Text::isPunctuation(ch) && ch != "+" && ch != "#"; };
    for (const auto& p : parts) {
        auto chars = Text::characters(p);
        size_t lo = 0, hi = chars.size();
        while (lo < hi && trimmable(chars[lo])) ++lo;
        while (hi > lo && trimmable(chars[hi - 1])) --hi;
        std::string candidate;
        for (size_t k = lo; k < hi; ++k) candidate += chars[k];
        const std::string key = wordKey(candidate);
        // The key joins the tokens of a term, so "Wi-Fi" becomes "wifi" and counts as new even if
        // the old text had "wi" and "fi" as separate words.
        if (key.empty() || oldTokens.count(key) || fillers().count(key) || produced.count(key)) continue;
        produced.insert(key);
        const auto candChars = Text::characters(candidate);
        // A term needs a capital, a number, a dot or at least 7 characters: "Elementor" and
        // "shortcodes" pass, "table" does not. Single characters are left out whatever they are.
        const bool marked = std::any_of(candChars.begin(), candChars.end(), [](const std::string& ch) {
            return Text::isUppercase(ch) || Text::isNumber(ch);
        }) || candidate.find('.') != std::string::npos || candChars.size() >= 7;
        if (marked && candChars.size() >= 2) out.push_back(candidate);
    }
    return out;
}

// Duplicates are found without case and the first spelling wins, so the vocabulary's form beats
// the dictionary's. The order matters because correctionUserText uses only the first 400 terms.
std::vector<std::string> termList(const std::vector<std::string>& vocabulary,
                                  const std::vector<std::string>& dictionary) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto* list : {&vocabulary, &dictionary})
        for (const auto& term : *list)
            if (seen.insert(Text::lowercased(term)).second) out.push_back(term);
    return out;
}

// The reply shape asked for here is what parseCorrection reads, so the keys "lines" and "speakers"
// must change in both places. The string is static because the returned view points into it.
std::string_view correctionSystemText() {
    static const std::string text =
        "You fix the speech-recognition errors in the transcript of a call. The recognizer often mishears names, "
        "brands, technical terms, numbers, and accented or non-native speech: \"UG charging\" for \"EV charging\", "
        "\"elemental codes\" for \"Elementor shortcodes\".\n"
        "Each line is \"[n] Speaker: words\". For each line that needs it, write it as the person actually said "
        "it:\n"
        "- fix the misheard words, using the whole conversation, its topic and the vocabulary given;\n"
        "- remove hesitations (uh, um, euh) and words repeated by accident (the the);\n"
        "- keep the speaker's own words, grammar and language, even when imperfect or mixed: never rephrase, "
        "translate, shorten, complete or tidy up a sentence;\n"
        "- never invent a name, number, address or link: when one is unclear, keep what was heard;\n"
        "- when a passage stays impossible to understand, keep it and add [?] after it.\n"
        "Also give the real name of a speaker when the call makes it certain (they say their own name, or are "
        "called by it); otherwise leave them out.\n"
        "Reply ONLY with JSON, no code block, in this shape: {\"lines\": {\"n\": \"the corrected words, without "
        "the speaker\"}, \"speakers\": {\"Speaker as written\": \"Name\"}}\n"
        "Put only the lines you changed.";
    return text;
}

std::string correctionUserText(const std::vector<std::string>& terms, const Note& note,
                               std::pair<size_t, size_t> range) {
    std::string out;
    if (!terms.empty()) {
        // A longer list is cut from its end, which drops the dictionary's terms before the
        // vocabulary's.
        std::vector<std::string> first(terms.begin(), terms.begin() + std::min<size_t>(terms.size(), 400));
        out += "<vocabulary>\n" + joined(first, ", ") + "\n</vocabulary>\n";
    }
    out += "<transcript>\n" + numberedTranscript(note, range) + "\n</transcript>";
    return out;
}

// Accepts a partial reply: a missing or wrongly typed part stays empty, and to-dos may be plain
// strings or objects with a text.
std::optional<Summary> parseSummary(std::string_view reply) {
    auto j = jsonObjectIn(reply);
    if (!j) return std::nullopt;
    Summary s;
    if (auto it = j->find("summary"); it != j->end() && it->is_string()) s.summary = trimmedText(it->get<std::string>());
    if (auto it = j->find("key_points"); it != j->end() && it->is_array())
        for (const auto& p : *it)
            if (p.is_string() && !p.get<std::string>().empty()) s.keyPoints.push_back(p.get<std::string>());
    auto field = [](const json& object, const char* key) -> std::optional<std::string> {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        const auto& v = it->get_ref<const std::string&>();
        // The prompt allows null for an unknown owner or date, and a reply may give it as a
        // string; "null" in any case then counts as missing.
        if (v.empty() || Text::lowercased(v) == "null") return std::nullopt;
        return v;
    };
    if (auto it = j->find("todos"); it != j->end() && it->is_array()) {
        for (const auto& t : *it) {
            NoteTodo todo;
            if (t.is_string() && !t.get<std::string>().empty()) {
                todo.text = t.get<std::string>();
            } else if (t.is_object() && t.contains("text") && t["text"].is_string() &&
                       !t["text"].get<std::string>().empty()) {
                todo.text = t["text"].get<std::string>();
                todo.owner = field(t, "owner");
                todo.due = field(t, "due");
            } else {
                continue;
            }
            s.todos.push_back(std::move(todo));
        }
    }
    // A title alone is not a summary. Returning nothing here makes applyingSummary keep the whole
    // answer as text instead.
    if (s.summary.empty() && s.keyPoints.empty() && s.todos.empty()) return std::nullopt;
    if (auto it = j->find("title"); it != j->end() && it->is_string()) {
        auto title = trimmedText(it->get<std::string>());
        if (!title.empty()) s.title = std::move(title);
    }
    return s;
}

// parseSummary reads the keys named in this shape, so the two must be changed together.
std::string_view summaryInstructions() {
    static const std::string text =
        "You write the notes of a meeting from its transcript. Each line is \"Name: words\".\n"
        "Write in the language of the transcript. Invent nothing that was not said.\n"
        "The transcript comes from speech recognition: a word that makes no sense was probably misheard, "
        "understand it from the context.\n"
        "Reply ONLY with JSON, no code block, in this exact shape:\n"
        "{\"title\": \"a short title, 6 words at most\", \"summary\": \"2 to 4 sentences: what was decided and "
        "why\", \"key_points\": [\"up to 6 short points\"], \"todos\": [{\"text\": \"the task\", \"owner\": \"the "
        "person's name as written in the transcript, or null\", \"due\": \"the deadline as said, or null\"}]}";
    return text;
}

// Asks for plain notes and not for JSON, so a reply to it is not meant for parseSummary.
std::string_view partInstructions() {
    static const std::string text =
        "Write short notes of this part of a meeting transcript: who said what, decisions, tasks. Keep the "
        "transcript's language and the people's names. Invent nothing.";
    return text;
}

std::string summaryUserText(std::string_view transcript) {
    // The limit applies to the transcript alone, so a long one loses its end but the closing tag
    // still follows.
    return "<transcript>\n" + Text::prefix(transcript, 400'000) + "\n</transcript>";
}

// A reply that parses replaces the summary, key points and to-dos together, with empty lists where
// it had none, and sets the title unless it was edited. Otherwise the trimmed answer becomes the
// summary, and the title, key points and to-dos stay as they were.
Note applyingSummary(Note note, std::string_view answer) {
    if (auto parsed = parseSummary(answer)) {
        if (parsed->title && !note.titleEdited.value_or(false)) note.title = *parsed->title;
        note.summary = parsed->summary;
        note.keyPoints = parsed->keyPoints;
        note.todos = parsed->todos;
    } else {
        note.summary = trimmedText(answer);
    }
    return note;
}

}  // namespace lf::NoteBuilder
