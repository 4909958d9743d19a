/*
 * Mirrors the inboxes of the Mail app into published values and carries the user's actions back to
 * it, both by AppleScript. updatePolling starts or stops a 60-second timer from two conditions:
 * the mail pill is on and Mail runs. A refresh takes its text from inboxScript, runs it through
 * runAppleScript and submit on the serial queue, and puts the answer through parseList into
 * messages and unreadCount. Message actions take the same road with text from messageScript. Task
 * bodies hold a plain pointer to the controller, so the destructor cancels them; observers and the
 * timer hold a weak one.
 */
#include "App/Mail/MailController.h"

#include <algorithm>
#include <charconv>

#include "App/State/AppState.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Host/ApplicationPresence.h"
#include "Platform/Services/ScriptRunner.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

const char* const kPill = PillId::mail;
// parseList relies on these two being the characters that inboxScript sets as RS and US: 30 starts
// a message, 31 parts its fields. They have to change together.
constexpr char kRS = char(30);
constexpr char kUS = char(31);

// Empty pieces are kept, so that fields hold their positions: "a,,b" split at the comma gives "a",
// "" and "b". Empty text gives one empty piece.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(sep, start);
        if (at == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Text made up of the listed characters alone gives "", decided before substr, which would throw
// on npos.
std::string trimChars(const std::string& s, const std::string& chars) {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// Takes a whole decimal number or nothing: "12" and "+12" give 12, while "12a", a lone "+" and a
// value beyond 64 bits give nullopt. The plus is skipped by hand because std::from_chars accepts a
// minus sign but no plus.
std::optional<int64_t> parseInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* b = text.data();
    const char* e = b + text.size();
    if (*b == '+') ++b;
    int64_t value = 0;
    auto [p, ec] = std::from_chars(b, e, value);
    if (ec != std::errc() || p != e || b == e) return std::nullopt;
    return value;
}

// The first non-empty piece of the text split at "@", or the text itself.
std::string beforeAt(const std::string& text) {
    for (const auto& part : split(text, '@'))
        if (!part.empty()) return part;
    return text;
}

}  // namespace

// ---- Messages

std::string MailMessage::id() const {
    // Account and mailbox are part of the key, so equal numbers in two mailboxes stay two
    // messages. parseList drops repeats by it, and previews are stored under it.
    return account + "/" + mailbox + "/" + std::to_string(messageId);
}

// Tries the display name before the bracket, then the part of the address before "@". "Desk"
// followed by info@host in angle brackets gives Desk; the bracketed address alone, or a bare
// info@host, gives info.
std::string MailMessage::senderName() const {
    const std::string s = trimChars(sender, " \t");
    size_t lt = s.find('<');
    if (lt == std::string::npos) return beforeAt(s);
    std::string name = trimChars(s.substr(0, lt), " \"");
    if (!name.empty()) return name;
    return beforeAt(trimChars(s.substr(lt + 1), "> "));
}

// Without a "<", or without a ">" after it, the whole trimmed sender stands as the address.
std::string MailMessage::senderAddress() const {
    const std::string s = trimChars(sender, " \t");
    size_t lt = s.find('<');
    if (lt == std::string::npos) return s;
    size_t gt = s.rfind('>');
    if (gt == std::string::npos || gt < lt) return s;
    return s.substr(lt + 1, gt - lt - 1);
}

// Units are cut, not rounded: 3599 seconds give 59m, 7200 give 2h and 90000 give 1d. A date ahead
// of now has a negative age and falls under the first case.
std::string MailMessage::timeAgo(double now) const {
    const double age = now - date;
    if (age < 60) return L("mail.now");
    if (age < 3600) return std::to_string(int64_t(age / 60)) + "m";
    if (age < 86400) return std::to_string(int64_t(age / 3600)) + "h";
    return std::to_string(int64_t(age / 86400)) + "d";
}

// ---- Controller

MailController::MailController(Services services)
    : s_(services), alive_(std::make_shared<MailController*>(this)), timer_(*services.loop) {
    // Asks for the present state, so that a Mail launched before this controller counts as
    // running.
    isMailRunning.setSilently(mailRunning());
    std::weak_ptr<MailController*> weak = alive_;
    MainLoop* loop = s_.loop;
    // The callback holds the loop and a weak pointer, and changes the published state only in the
    // posted call. The pointer is locked there, since the controller can be gone by the time the
    // call runs.
    observers_.push_back(s_.apps->observeLaunches([weak, loop](const std::string& id, bool launched) {
        if (id != bundleId) return;
        loop->post([weak, launched] {
            auto a = weak.lock();
            if (!a) return;
            (*a)->isMailRunning = launched;
            (*a)->updatePolling();
        });
    }));
    // The set covers other pills too, so last remembers whether mail was in it and lets through
    // real changes only. It starts empty, which equals neither true nor false, so the first set is
    // let through. updatePolling reads the set again through active() when the posted call runs.
    observers_.push_back(s_.state->activeIntegrations.sink(
        [weak, loop, last = std::make_shared<std::optional<bool>>()](const std::set<std::string>& set) {
            const bool on = set.count(kPill) > 0;
            if (*last == on) return;
            *last = on;
            loop->post([weak] {
                if (auto a = weak.lock()) (*a)->updatePolling();
            });
        }));
}

MailController::~MailController() {
    // Observers and timer go first so that they start nothing new, then the tasks, whose bodies
    // use this. Dropping alive_ makes calls already posted to the loop find an expired pointer and
    // do nothing.
    observers_.clear();
    timer_.stop();
    for (auto& h : tasks_) h.cancel();
    alive_.reset();
}

Installed<MailController>& MailController::installed() {
    static Installed<MailController> slot("MailController");
    return slot;
}

MailController& MailController::shared() {
    return installed().get();
}

template <class F>
void MailController::startTask(F fn) {
    // Finished handles are dropped at each start, so the list does not grow with every poll; the
    // rest stay for the destructor to cancel.
    std::erase_if(tasks_, [](const TaskHandle& h) { return h.isDone(); });
    tasks_.push_back(start(std::move(fn), *s_.loop));
}

bool MailController::mailRunning() const {
    return s_.apps->isRunning(bundleId);
}

bool MailController::active() const {
    return s_.state->activeIntegrations.get().count(kPill) > 0;
}

// Can be called at any change: a running timer is left as it is, and the list is refreshed at once
// instead of at the next tick.
void MailController::updatePolling() {
    if (active() && isMailRunning.get()) {
        if (!timer_.isRunning()) {
            std::weak_ptr<MailController*> weak = alive_;
            timer_.start(60, [weak] {
                if (auto a = weak.lock()) (*a)->refresh();
            });
        }
        refresh();
        return;
    }
    timer_.stop();
    // When Mail quits with the pill still on, the last list stays. Turning the pill off clears it,
    // and loaded goes back to false so that the card shows its loading text next time.
    if (!active()) {
        messages = std::vector<MailMessage>{};
        unreadCount = std::nullopt;
        previews = std::map<std::string, std::string>{};
        loaded = false;
    }
}

void MailController::refresh() {
    // Mail is asked for directly here, because a script that addresses an application which is not
    // running would launch it.
    if (!active() || !mailRunning()) return;
    if (fetching_) return;
    isMailRunning = true;
    // Set before the task starts, so that a timer tick or a card appearing during a slow script
    // does not queue a second fetch.
    fetching_ = true;
    lastFetch_ = s_.loop->clock().now();
    startTask([this]() -> Task<void> {
        std::string text = inboxScript(12);
        ScriptResult r = co_await runAppleScript(std::move(text));
        // Cleared before the result is looked at; otherwise one failed script would block every
        // later refresh. A failure leaves the previous list and count in place.
        fetching_ = false;
        if (r.kind != ScriptResult::Kind::success) co_return;
        auto [count, parsed] = parseList(r.text);
        unreadCount = count;
        // Messages come grouped by account, so they are sorted newest first across accounts. Those
        // without a readable date carry distantPast and go last.
        std::stable_sort(parsed.begin(), parsed.end(),
                         [](const MailMessage& a, const MailMessage& b) { return a.date > b.date; });
        // The script gives up to 12 per inbox: three full inboxes make 36 messages, of which the
        // newest 12 stay.
        if (parsed.size() > 12) parsed.resize(12);
        if (parsed != messages.get()) messages = std::move(parsed);
        loaded = true;
    });
}

void MailController::refreshIfStale() {
    // lastFetch_ is the time a fetch started, whether or not it succeeded. It begins at
    // distantPast, so the first call counts as stale.
    if (s_.loop->clock().now() - lastFetch_ > 15) refresh();
}

void MailController::runDropped(std::string source) {
    startTask([this, source]() -> Task<void> {
        std::string text = source;
        co_await runAppleScript(std::move(text));
    });
}

void MailController::loadPreview(const MailMessage& message) {
    // An empty entry counts as loaded too, so a message is not asked for again while its entry
    // stands.
    if (previews.get().count(message.id())) return;
    if (!mailRunning()) return;
    startTask([this, message]() -> Task<void> {
        std::string text = messageScript(message, Action::preview);
        ScriptResult r = co_await runAppleScript(std::move(text));
        // A failed script stores an empty text, which lets the detail view replace its loading
        // text with a blank.
        const std::string stored = r.kind == ScriptResult::Kind::success ? cleanPreview(r.text) : "";
        previews.mutate([&](std::map<std::string, std::string>& m) { m[message.id()] = stored; });
    });
}

std::string MailController::cleanPreview(std::string text) {
    // Carriage returns become newlines first, so that the folding below sees one kind of line
    // break.
    std::replace(text.begin(), text.end(), '\r', '\n');
    const std::string replacement = "\xEF\xBF\xBC";  // U+FFFC
    // The object replacement character marks the place of an embedded object and has no text to
    // show.
    for (size_t at; (at = text.find(replacement)) != std::string::npos;) text.erase(at, replacement.size());
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // Three newlines become two, in one pass that does not look at its own output: six become
        // four.
        if (text.compare(i, 3, "\n\n\n") == 0) {
            out += "\n\n";
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return trimChars(out, " \t\n\r\v\f");
}

void MailController::markAsRead(const MailMessage& message) {
    if (!mailRunning()) return;
    const std::string id = message.id();
    // The list is changed before the script runs, so the card shows the mark at once. A message no
    // longer in the list still gets its script.
    const auto& list = messages.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const MailMessage& m) { return m.id() == id; });
    if (it != list.end()) {
        const size_t index = size_t(it - list.begin());
        // Lowers the count only for a message that was unread, so marking twice takes off one, and
        // stops at zero.
        if (!it->isRead && unreadCount.get()) unreadCount = std::max<int64_t>(*unreadCount.get() - 1, 0);
        messages.mutate([&](std::vector<MailMessage>& m) { m[index].isRead = true; });
    }
    runDropped(messageScript(message, Action::markRead));
}

void MailController::reply(const MailMessage& message) {
    if (!mailRunning()) return;
    runDropped(messageScript(message, Action::reply));
}

void MailController::openInMail(const MailMessage& message) {
    // Without a running Mail there is no message to address, so the default mail client is opened
    // instead.
    if (!mailRunning()) {
        openMail();
        return;
    }
    runDropped(messageScript(message, Action::open));
}

void MailController::openMail() {
    // The desktop's default mail client is whatever opens mailto: links.
    s_.apps->openURL("mailto:");
}

// ---- Scripts

CallbackAwait<MailController::ScriptResult> MailController::submit(std::string source) {
    // Copied to locals so that the closures capture these pointers and not this. The script runs
    // on the queue and done carries its answer back to the waiting task.
    ScriptRunner* runner = s_.scripts;
    SerialQueue* queue = &queue_;
    return awaitCallback<ScriptResult>([=](std::function<void(ScriptResult)> done) {
        queue->async([=] {
            ScriptOutcome outcome = runner->run(source);
            ScriptResult r;
            // r starts as an error, so returning it untouched reports the failure.
            if (outcome.error || !outcome.result) {
                done(r);
                return;
            }
            r.kind = ScriptResult::Kind::success;
            r.text = outcome.result->stringValue.value_or("");
            done(r);
        });
        return CancelHandle{};
    });
}

// The source is taken by value, so it lives in the coroutine while the script waits its turn.
Task<MailController::ScriptResult> MailController::runAppleScript(std::string source) {
    ScriptResult r = co_await submit(std::move(source));
    co_return r;
}

// Builds a script that returns the unread count, then for each message RS and seven fields parted
// by US: id, account, mailbox, sender, subject, date, read status. parseList reads them by
// position.
std::string MailController::inboxScript(int perMailbox) {
    const std::string k = std::to_string(perMailbox);
    // Separate try blocks let one failing account or message be skipped without losing the rest.
    // The dates of the first and last message tell which end of the mailbox is newest: with 50
    // messages, k 12 and the oldest first, a is 39 and b is 50; otherwise 1 and 12 are used.
    return "tell application id \"com.apple.mail\"\n"
           "    set RS to character id 30\n"
           "    set US to character id 31\n"
           "    set out to \"0\"\n"
           "    try\n"
           "        set out to (unread count of inbox) as string\n"
           "    end try\n"
           "    set accts to {}\n"
           "    try\n"
           "        set accts to every account whose enabled is true\n"
           "    on error\n"
           "        try\n"
           "            set accts to every account\n"
           "        end try\n"
           "    end try\n"
           "    repeat with acct in accts\n"
           "        set mb to missing value\n"
           "        try\n"
           "            set mb to mailbox \"INBOX\" of acct\n"
           "        on error\n"
           "            try\n"
           "                set mb to mailbox \"Inbox\" of acct\n"
           "            end try\n"
           "        end try\n"
           "        if mb is not missing value then\n"
           "            set n to 0\n"
           "            try\n"
           "                set n to count of messages of mb\n"
           "            end try\n"
           "            if n > 0 then\n"
           "                set k to " + k + "\n"
           "                if n < k then set k to n\n"
           "                set a to 1\n"
           "                set b to k\n"
           "                try\n"
           "                    if (date received of message 1 of mb) < (date received of message n of mb) then\n"
           "                        set a to n - k + 1\n"
           "                        set b to n\n"
           "                    end if\n"
           "                end try\n"
           "                try\n"
           "                    set ids to id of messages a thru b of mb\n"
           "                    set subs to subject of messages a thru b of mb\n"
           "                    set froms to sender of messages a thru b of mb\n"
           "                    set dates to date received of messages a thru b of mb\n"
           "                    set reads to read status of messages a thru b of mb\n"
           "                    set acctName to name of acct\n"
           "                    set mbName to name of mb\n"
           "                    repeat with i from 1 to count of ids\n"
           "                        try\n"
           "                            set s to item i of subs\n"
           "                            if s is missing value then set s to \"\"\n"
           "                            set f to item i of froms\n"
           "                            if f is missing value then set f to \"\"\n"
           "                            set d to \"\"\n"
           "                            try\n"
           "                                set d to (item i of dates) as «class isot» as string\n"
           "                            end try\n"
           "                            set out to out & RS & ((item i of ids) as string) & US & acctName & US & "
           "mbName & US & f & US & s & US & d & US & ((item i of reads) as string)\n"
           "                        end try\n"
           "                    end repeat\n"
           "                end try\n"
           "            end if\n"
           "        end if\n"
           "    end repeat\n"
           "    return out\n"
           "end tell";
}

// The action's lines work on m, so they are placed after the shared line that finds the message by
// its id. If it is not found, the script fails before the action.
std::string MailController::messageScript(const MailMessage& m, Action action) {
    std::string body;
    switch (action) {
        case Action::preview:
            body =
                "    set c to \"\"\n"
                "    try\n"
                "        set c to content of m\n"
                "    end try\n"
                "    if (length of c) > 1200 then set c to text 1 thru 1200 of c\n"
                "    return c\n";
            break;
        case Action::markRead:
            body = "    set read status of m to true\n";
            break;
        case Action::reply:
            body = "    reply m with opening window\n    activate\n";
            break;
        case Action::open:
            body = "    open m\n    activate\n";
            break;
    }
    return "tell application id \"com.apple.mail\"\n"
           "    set mb to mailbox " + appleScriptString(m.mailbox) + " of account " + appleScriptString(m.account) +
           "\n"
           "    set m to first message of mb whose id is " + std::to_string(m.messageId) + "\n" + body + "end tell";
}

// Reads what inboxScript returns. A reply of 3, then one message with number 41 in INBOX of Work,
// gives the count 3 and a message whose id is Work/INBOX/41. An unreadable count gives nullopt
// without losing the messages.
std::pair<std::optional<int64_t>, std::vector<MailMessage>> MailController::parseList(const std::string& raw) {
    std::vector<std::string> segments = split(raw, kRS);
    std::pair<std::optional<int64_t>, std::vector<MailMessage>> out;
    if (segments.empty()) return out;
    out.first = parseInteger(trimChars(segments[0], " \t"));
    DateFormatter dates("yyyy-MM-dd'T'HH:mm:ss");
    // The fixed locale keeps the user's regional settings out of the parsing. The text names no
    // time zone, so it is read as local time.
    dates.setLocale(Locale::posix());
    dates.setTimeZone(TimeZone::current());
    std::set<std::string> seen;
    for (size_t i = 1; i < segments.size(); ++i) {
        std::vector<std::string> f = split(segments[i], kUS);
        if (f.size() < 7) continue;
        auto id = parseInteger(f[0]);
        if (!id) continue;
        MailMessage m;
        m.messageId = *id;
        m.account = f[1];
        m.mailbox = f[2];
        m.sender = f[3];
        m.subject = f[4];
        // An empty or unreadable date leaves distantPast in place.
        if (auto d = dates.date(f[5])) m.date = d->secondsSince1970;
        m.isRead = f[6] == "true";
        // The first message with a given id is kept and later repeats are dropped, so ids are
        // unique in the list.
        if (!seen.insert(m.id()).second) continue;
        out.second.push_back(std::move(m));
    }
    return out;
}

}  // namespace lf
