/*
 * Turns a drop into a timed sequence while a worker copies the file. The state first names the
 * dropped file itself, so the sequence does not wait for the copy; a finished copy is posted back
 * to the main loop and takes its place, and a failed one changes nothing. Timers and posted blocks
 * hold only a weak reference to the handler and do nothing once it is gone.
 */
#include "App/Capture/FileDropHandler.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <system_error>

#include "App/Mascot/UploadSequenceEngine.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Url.h"

namespace lf {

namespace fs = std::filesystem;

namespace {

constexpr double kUploadDuration = 2.4;
// Ticks count from 1.3 s after the drop, one for each tenth of 2.4 s, so the ninth is due at 1.3 +
// 0.9 * 2.4 = 3.46 s, before the second cheer.
constexpr double kTickDelay = 1.3;
constexpr double kTickEvery = 0.08;
constexpr double kSecondCheer = 3.7;
constexpr double kChoose = 4.7;

// The last segment of the URL's path, decoded; a folder's trailing "/" does not count.
std::string droppedName(std::string_view url) {
    std::string encoded;
    if (auto parsed = Url::parse(url))
        encoded = parsed->percentEncodedPath();
    else
        encoded = std::string(url);
    while (encoded.size() > 1 && encoded.back() == '/') encoded.pop_back();
    // Split first, decode afterwards: "My%20Docs/" gives "My Docs", while an encoded "%2F" stays
    // inside the name, where acceptableName then refuses it.
    const size_t slash = encoded.rfind('/');
    const std::string last = slash == std::string::npos ? encoded : encoded.substr(slash + 1);
    return Url::percentDecode(last);
}

// The name is joined to the inbox path and what lies there may be removed, so it must be one plain
// component that cannot lead to another folder.
bool acceptableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Whether `inner` is `outer` or lies inside it, after resolving links.
bool within(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec) return false;
    auto ai = a.begin();
    // Compared component by component, not as text: "/a/bc" is not inside "/a/b", though the
    // string begins the same.
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue;  // a trailing separator
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

// The random number keeps two copies of the same name from writing to one partial; the generator
// is per thread because copies may run on any.
std::string partialName(const std::string& name) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return "." + name + ".part-" + std::to_string(random());
}

}  // namespace

std::optional<fs::path> filePathOfDroppedURL(std::string_view url) {
    // A plain path is taken literally, without percent decoding.
    if (!url.empty() && url.front() == '/') return fs::path(std::string(url));
    const std::optional<Url> parsed = Url::parse(url);
    if (!parsed || !parsed->isFileUrl()) return std::nullopt;
    const std::optional<std::string>& host = parsed->host();
    if (host && !host->empty() && *host != "localhost") return std::nullopt;
    fs::path path = parsed->filePath();
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

InboxCopy copyIntoInbox(const fs::path& source, const std::string& name, const fs::path& inbox) {
    if (!acceptableName(name)) return {std::nullopt, InboxRefusal::badName};
    (void)ensureDirectory(inbox, 0700);
    const fs::path destination = inbox / name;
    std::error_code ec;
    // The very file already in the inbox: removing the old copy first would remove the user's file.
    if (fs::exists(source, ec) && fs::exists(destination, ec) && fs::equivalent(source, destination, ec))
        return {destination, std::nullopt};
    // A folder holding the inbox would be copied into itself without end.
    if (fs::is_directory(source, ec) && within(inbox, source)) return {std::nullopt, InboxRefusal::containsInbox};

    // Copied beside the destination first, so a failed copy leaves the earlier copy of that name in place.
    const fs::path partial = inbox / partialName(name);
    // Links inside a folder are copied as links, so the copy does not pull in what they point to.
    fs::copy(source, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return {std::nullopt, InboxRefusal::copyFailed};
    }
    // destination is inbox/name with a checked name: nothing but a direct child of the inbox is ever removed.
    if (fs::exists(fs::symlink_status(destination, ec))) fs::remove_all(destination, ec);
    // The old entry had to go first, as a rename cannot replace a folder that has contents. Both
    // names lie in the inbox, so the finished copy only changes its name.
    fs::rename(partial, destination, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return {std::nullopt, InboxRefusal::copyFailed};
    }
    return {destination, std::nullopt};
}

FileDropHandler::FileDropHandler(Env env) : env_(std::move(env)), alive_(std::make_shared<Alive>(Alive{this})) {}

FileDropHandler::~FileDropHandler() = default;

void FileDropHandler::handle(const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    AppState& state = *env_.state;
    MainLoop& loop = *env_.loop;
    const std::string url = urls.front();
    const std::string name = droppedName(url);

    state.droppedFile = DroppedFile{url, name};
    state.uploadProgress = 0;
    state.fileDragOver = false;
    state.promptContext = PromptContext{prompt_context::File{name, url}};

    if (env_.scene) {
        env_.scene->uploadDuration = kUploadDuration;
        env_.scene->dropWallTime = env_.scene->now();
        env_.scene->sim.t = 1.95;
    }

    const std::uint64_t generation = ++generation_;
    std::weak_ptr<Alive> weak = alive_;
    if (const std::optional<fs::path> source = filePathOfDroppedURL(url); source && env_.runOffMain) {
        // The worker gets its own copies of path, name and inbox and touches neither the handler
        // nor the state; `loop` is held by reference and must outlive the work.
        env_.runOffMain([weak, &loop, generation, source = *source, name, inbox = env_.inbox] {
            const InboxCopy copy = copyIntoInbox(source, name, inbox);
            if (!copy.path) return;  // the context stays on the dropped file itself
            loop.post([weak, generation, name, copied = Url::fromFilePath(*copy.path).toString()] {
                auto alive = weak.lock();
                if (!alive || alive->handler->generation_ != generation) return;
                AppState& s = *alive->handler->env_.state;
                s.droppedFile = DroppedFile{copied, name};
                s.promptContext = PromptContext{prompt_context::File{name, copied}};
            });
        });
    }

    if (env_.center) {
        env_.center->post(IslandNotification::botGulp);
        if (env_.play) env_.play("approve");
        env_.center->post(IslandNotification::triggerEmote, BotEmote::happy);
        env_.center->post(IslandNotification::botMorphTo, 0.0);
    }
    state.uploadDuration = kUploadDuration;
    state.uploadStartTime = loop.clock().now();
    state.view = IslandView::uploading;

    // Measured on the monotonic clock, so setting the system time does not disturb the ticks.
    const double tickStart = loop.clock().monotonic() + kTickDelay;
    loop.postAfter(kTickEvery, [weak, tickStart] {
        if (auto alive = weak.lock()) alive->handler->tick(tickStart, 0);
    });
    loop.postAfter(kSecondCheer, [weak] {
        auto alive = weak.lock();
        if (!alive) return;
        const Env& env = alive->handler->env_;
        if (env.play) env.play("approve");
        if (env.center) env.center->post(IslandNotification::triggerEmote, BotEmote::happy);
    });
    // The choose page comes at its time whether or not the copy is finished; a later copy still
    // replaces the file in the state.
    loop.postAfter(kChoose, [weak] {
        auto alive = weak.lock();
        if (!alive) return;
        AppState& s = *alive->handler->env_.state;
        s.uploadProgress = 0;
        s.uploadStartTime.reset();
        s.view = IslandView::choose;
    });
}

void FileDropHandler::tick(double start, int step) {
    const double f = (env_.loop->clock().monotonic() - start) / kUploadDuration;
    // The tenths passed so far: 2.6 s after the drop f is 1.3 / 2.4 = 0.54 and n is 5. Before the
    // start f is negative and n stays 0. If a late call skips tenths, they share one tick.
    const int n = f >= 0 ? static_cast<int>(std::floor(std::min(f, 1.0) * 10)) : 0;
    if (step < n) {
        if (env_.play) env_.play("tick");
        step = n;
    }
    // `step` travels from call to call as the last tenth sounded; from 9 on no further call is
    // posted, which ends the chain.
    if (step >= 9) return;
    std::weak_ptr<Alive> weak = alive_;
    env_.loop->postAfter(kTickEvery, [weak, start, step] {
        if (auto alive = weak.lock()) alive->handler->tick(start, step);
    });
}

}  // namespace lf
