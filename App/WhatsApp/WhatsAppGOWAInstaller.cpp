/*
 * Installs the gateway program from its latest published release and points the stored settings at
 * it. install() starts one task; run() turns whatever runSteps() throws into the shown step and a
 * log line, and runSteps() goes through the stages in order: release data, choice of zip, expected
 * SHA-256, download, hash check, unpacking, settings. Nothing is downloaded without an expected
 * hash and nothing is unpacked before the hash matches. Requests follow redirects by hand, so that
 * nextHop can check the host of each one. Hashing and unpacking run on a worker, while progress
 * reaches observers through the published step.
 */
#include "App/WhatsApp/WhatsAppGOWAInstaller.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "App/State/KeychainStore.h"
#include "App/WhatsApp/WAReaders.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Foundation/Url.h"

namespace lf {

namespace {

// An expected failure of a run, with its localized message.
struct Failure {
    std::string message;
};

// Folds ASCII letters only, whatever the locale, which is enough for the host names and hex
// digests compared here.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// substr cuts the length at the end of s, so a text shorter than the prefix gives false and does
// not throw.
bool startsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// The size test must come first: the subtraction is unsigned, and a text shorter than t would wrap
// round and make substr throw.
bool endsWith(std::string_view s, std::string_view t) {
    return s.size() >= t.size() && s.substr(s.size() - t.size()) == t;
}

// Handles only the current user's home: "~/bin/gowa" becomes home plus "bin/gowa", while
// "~other/gowa" stays as it is. Both leading characters are dropped, because joining a path that
// begins with a slash would discard the home part.
std::string expandTilde(const std::string& path) {
    if (path == "~") return Paths::home().string();
    if (path.rfind("~/", 0) == 0) return (Paths::home() / path.substr(2)).string();
    return path;
}

std::string sha256OfFile(const std::filesystem::path& path) {
    auto bytes = readFile(path);
    if (!bytes) throw std::runtime_error("cannot read the downloaded file");
    return Crypto::hexEncode(Crypto::sha256(*bytes));
}

// Unpacks the archive into a scratch folder, finds the program and puts it in place: written beside the installed
// one under another name, then renamed over it, so the working program stays until its replacement is complete.
void unpack(const std::filesystem::path& zip, const std::string& binaryName, const std::filesystem::path& folder,
            const std::filesystem::path& target) {
    const std::filesystem::path scratch = Paths::temporaryDir() / ("vimbel-gowa-" + UUID().uuidString());
    // The destructor runs on every way out, exceptions included, and takes the zip along with the
    // scratch folder. The error_code overloads keep it from throwing while another exception is
    // unwinding.
    struct Cleanup {
        std::filesystem::path scratch, zip;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(scratch, ec);
            std::filesystem::remove(zip, ec);
        }
    } cleanup{scratch, zip};
    std::filesystem::create_directories(scratch);
    ProcessSpec spec;
    spec.executable = "/usr/bin/unzip";
    // -o overwrites without asking; a prompt would leave unzip waiting for an answer that nobody
    // gives.
    spec.arguments = {"-q", "-o", zip.string(), "-d", scratch.string()};
    ProcessResult result = Process::run(std::move(spec), 300);
    // A process that yielded no exit status ends in the general download message with the detail
    // in the log; a non-zero status or a signal gets its own message below.
    if (!result.exit) throw std::runtime_error(result.error ? result.error->message : "unzip could not start");
    if (result.exit->exitCode != 0 || result.exit->signal != 0) throw Failure{L("whatsapp.install.unzip-failed")};
    // The archive may hold the program at any depth, so the whole tree is searched by file name
    // and the first match wins.
    std::optional<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch))
        if (entry.path().filename() == binaryName) {
            found = entry.path();
            break;
        }
    if (!found) throw Failure{L("whatsapp.install.no-build")};
    std::filesystem::create_directories(folder);
    // Staging in the target's own folder keeps both names on one file system, where rename
    // replaces in a single step. A rename straight from the scratch folder could fail across file
    // systems.
    const std::filesystem::path staged = target.string() + ".new";
    std::filesystem::copy_file(*found, staged, std::filesystem::copy_options::overwrite_existing);
    // The mode is set before the rename, so the program is already executable when it appears
    // under its final name.
    std::filesystem::permissions(staged, std::filesystem::perms(0755));
    std::filesystem::rename(staged, target);
}

}  // namespace

namespace WAGOWARelease {

// Gives nothing when the tag or the asset list is missing or of the wrong type. A malformed asset
// costs only itself: it is skipped and the rest are kept. A tag such as "v1.2.3" yields the
// version "1.2.3".
std::optional<Release> parse(std::string_view data) {
    nlohmann::json body = waParse(data);
    if (!body.is_object() || !body.contains("tag_name") || !body["tag_name"].is_string() || !body.contains("assets") ||
        !body["assets"].is_array())
        return std::nullopt;
    Release r;
    r.version = body["tag_name"].get<std::string>();
    if (startsWith(r.version, "v")) r.version.erase(0, 1);
    for (const auto& a : body["assets"]) {
        if (!a.is_object() || !a.contains("name") || !a["name"].is_string() || !a.contains("browser_download_url") ||
            !a["browser_download_url"].is_string())
            continue;
        Asset asset;
        asset.name = a["name"].get<std::string>();
        asset.url = a["browser_download_url"].get<std::string>();
        if (!Url::parse(asset.url)) continue;
        if (a.contains("size") && a["size"].is_number_integer()) asset.size = a["size"].get<long long>();
        if (a.contains("digest") && a["digest"].is_string()) asset.digest = a["digest"].get<std::string>();
        r.assets.push_back(std::move(asset));
    }
    return r;
}

// Takes the first zip whose name fits both ends. With platform "linux" and arch "amd64",
// "whatsapp_1.2.3_linux_amd64.zip" would fit. A missing checksum list does not fail the pick,
// since the asset's own digest can still supply the hash.
std::optional<Pick> pick(const std::vector<Asset>& assets, std::string_view arch) {
    const std::string suffix = std::string("_") + platform + "_" + std::string(arch) + ".zip";
    std::optional<Pick> out;
    for (const auto& a : assets)
        if (startsWith(a.name, "whatsapp_") && endsWith(a.name, suffix)) {
            out = Pick{a, std::nullopt};
            break;
        }
    if (!out) return std::nullopt;
    // The order is the preference: the platform's own list is used only when the general one is
    // absent.
    for (const char* name : {checksumsName, platformChecksumsName}) {
        auto sums = std::find_if(assets.begin(), assets.end(), [name](const Asset& a) { return a.name == name; });
        if (sums == assets.end()) continue;
        out->checksums = *sums;
        break;
    }
    return out;
}

// The checksum list comes first; the asset's digest is used only when no line of the list fits. An
// empty result makes runSteps stop before the download.
std::optional<std::string> expectedSHA256(const Asset& asset, const std::optional<std::string>& checksums) {
    if (checksums) {
        std::string line;
        // A line counts when it splits into exactly two fields, a 64-character hash and the exact
        // asset name. Runs of spaces count as one separator, so the usual two spaces between hash
        // and name do no harm.
        auto consider = [&](const std::string& l) -> std::optional<std::string> {
            std::vector<std::string> fields;
            std::string f;
            for (char c : l) {
                if (c == ' ') {
                    if (!f.empty()) fields.push_back(std::move(f));
                    // A moved-from string has no specified content, so it is cleared before the
                    // next field is gathered.
                    f.clear();
                } else {
                    f.push_back(c);
                }
            }
            if (!f.empty()) fields.push_back(std::move(f));
            if (fields.size() == 2 && fields[1] == asset.name && fields[0].size() == 64) return lower(fields[0]);
            return std::nullopt;
        };
        // Lines end at LF, CR, CR LF, U+2028 or U+2029.
        const std::string& t = *checksums;
        // Runs one position past the last byte so that a final line without a terminator is
        // considered too. The test for i == t.size() stands first and keeps the later reads inside
        // the text. CR LF ends two lines, the second empty and ignored.
        for (std::size_t i = 0; i <= t.size(); ++i) {
            bool end = i == t.size() || t[i] == '\n' || t[i] == '\r';
            std::size_t skip = 1;
            if (!end && t.compare(i, 3, "\xE2\x80\xA8") == 0) end = true, skip = 3;
            if (!end && t.compare(i, 3, "\xE2\x80\xA9") == 0) end = true, skip = 3;
            if (!end) {
                line.push_back(t[i]);
                continue;
            }
            if (!line.empty())
                if (auto hash = consider(line)) return hash;
            line.clear();
            // The loop adds one itself, so only the rest of a separator is skipped here: a
            // three-byte U+2028 at 10 moves i to 12, and the loop goes on at 13.
            i += skip - 1;
        }
    }
    // 71 is the 7 characters of "sha256:" plus 64 hex digits; a digest of another kind or length
    // is ignored.
    if (asset.digest && startsWith(*asset.digest, "sha256:") && asset.digest->size() == 71)
        return lower(asset.digest->substr(7));
    return std::nullopt;
}

// The dot in front of the content domain limits the match to real subdomains: were the domain
// "example.com", "cdn.example.com" would pass, but "myexample.com" and the bare "example.com"
// would not.
bool allowedHost(const std::optional<std::string>& host) {
    if (!host) return false;
    const std::string h = lower(*host);
    return h == webHost || h == apiHost || endsWith(h, std::string(".") + contentDomain);
}

// The program's name inside the archive joins platform and arch with a hyphen, unlike the zip's
// own name, which uses underscores.
std::string binaryName(std::string_view arch) {
    return std::string(platform) + "-" + std::string(arch);
}

}  // namespace WAGOWARelease

Installed<WhatsAppGOWAInstaller>& WhatsAppGOWAInstaller::installed() {
    static Installed<WhatsAppGOWAInstaller> slot("WhatsAppGOWAInstaller");
    return slot;
}

WhatsAppGOWAInstaller& WhatsAppGOWAInstaller::shared() {
    return installed().get();
}

WhatsAppGOWAInstaller::WhatsAppGOWAInstaller(WhatsAppGOWAInstallerEnvironment env) : env_(std::move(env)) {}

// The task's coroutine works on this object's members, so it is cancelled when the object goes.
WhatsAppGOWAInstaller::~WhatsAppGOWAInstaller() {
    task_.cancel();
}

// An empty folder in the environment means the default place under application support. The parent
// of this path is also where unpack stages the new file.
std::filesystem::path WhatsAppGOWAInstaller::binaryPath() const {
    const auto folder = env_.folder.empty() ? Paths::applicationSupport() / "Vimbel" / "GOWA" : env_.folder;
    return folder / "gowa";
}

// Looks at the path in the settings, not at binaryPath(), so a program kept elsewhere counts too.
// The regular-file test is needed because access() with X_OK also succeeds on folders that can be
// entered.
bool WhatsAppGOWAInstaller::isInstalled(const Defaults& defaults) {
    const std::string path = expandTilde(defaults.stringValue("whatsappGOWAPath"));
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

void WhatsAppGOWAInstaller::install() {
    // The step doubles as the lock: it is set to checking before the task starts, so a second call
    // during a run does nothing.
    if (step.get().running()) return;
    step.set({Step::Kind::checking, 0, {}});
    task_ = start([this]() -> Task<void> { co_await run(); }, *env_.loop);
}

namespace {

// Where a redirect answer sends the request next: its Location, resolved against the host that answered, when the
// code host's own hosts serve it; nothing for any other answer, or a redirect elsewhere (which becomes the answer).
std::optional<std::string> nextHop(const std::string& url, int status, const std::optional<std::string>& location) {
    if (status < 300 || status > 399 || !location) return std::nullopt;
    auto next = Url::parse(*location);
    if (!next || !next->host()) {
        // A relative target stays on the host that answered.
        auto here = Url::parse(url);
        if (!here || !here->scheme() || !here->host()) return std::nullopt;
        std::string origin = *here->scheme() + "://" + *here->host();
        if (here->port()) origin += ":" + std::to_string(*here->port());
        next = Url::parse(origin + (startsWith(*location, "/") ? "" : "/") + *location);
        if (!next) return std::nullopt;
    }
    // Checked after resolving, so relative targets pass the same test. A refused hop leaves the
    // 3xx status as the final answer, which download's caller treats as a failure.
    if (!WAGOWARelease::allowedHost(next->host())) return std::nullopt;
    return next->toString();
}

// What a streamed download came to.
struct Streamed {
    int status = 0;
    std::optional<std::string> location;
    std::optional<HttpError> error;
    // Kept apart from error because the transfer itself can end well while the disk refuses the
    // bytes.
    bool writeFailed = false;
};

}  // namespace

// Returns the status of the last answer; transport and write errors are thrown. Ten requests are
// allowed in all, so a redirect in the tenth answer ends in the final throw. The arguments are
// taken by value because the coroutine outlives the call that started it.
Task<int> WhatsAppGOWAInstaller::download(std::string url, std::filesystem::path file) {
    for (int hop = 0; hop < 10; ++hop) {
        // Opened anew for each hop, with truncation, so the file holds the bytes of the last
        // request only; the Closer below ends the descriptor with the hop, also on a throw.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot write the download");
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        HttpRequest request;
        request.url = url;
        request.timeoutSeconds = 30;
        request.followRedirects = false;
        request.maxBodyBytes = env_.maxArchiveBytes;
        Http* http = env_.http;
        // A local, not a temporary of the co_await (see Task.h).
        auto begin = [http, request, fd](std::function<void(Streamed)> done) {
            // Shared by the three callbacks, which still need it after this lambda has returned.
            auto state = std::make_shared<Streamed>();
            return http->stream(
                request,
                [state](int status, const HttpHeaders& headers) {
                    state->status = status;
                    state->location = headers.value("Location");
                },
                [state, fd](std::string_view bytes) {
                    // Only the archive itself goes to the file, never a redirect's or an error's page.
                    if (state->status != 200 || state->writeFailed) return;
                    // write() may take only part of the bytes, so the loop goes on with the
                    // remainder; an interrupted call is simply repeated.
                    while (!bytes.empty()) {
                        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0) {
                            state->writeFailed = true;
                            return;
                        }
                        bytes.remove_prefix(static_cast<std::size_t>(n));
                    }
                },
                [state, done](std::optional<HttpError> error) {
                    state->error = std::move(error);
                    done(*state);
                });
        };
        Streamed got = co_await awaitCallback<Streamed>(begin);
        if (got.error) throw std::runtime_error(got.error->message);
        if (got.writeFailed) throw std::runtime_error("cannot write the download");
        auto next = nextHop(url, got.status, got.location);
        if (!next) co_return got.status;
        url = *next;
    }
    throw std::runtime_error("too many redirects");
}

// The in-memory counterpart of download, with the same redirect rules and the same limit of ten
// requests. It returns any final status, so judging that is left to the caller.
Task<HttpResponse> WhatsAppGOWAInstaller::fetch(std::string url, double timeout, bool json) {
    for (int hop = 0; hop < 10; ++hop) {
        HttpRequest request;
        request.url = url;
        request.timeoutSeconds = timeout;
        request.followRedirects = false;
        if (json) request.headers.add("Accept", "application/vnd.github+json");
        HttpResponse response = co_await env_.http->fetch(std::move(request));
        if (response.error) throw std::runtime_error(response.error->message);
        auto next = nextHop(url, response.status, response.headers.value("Location"));
        if (!next) co_return response;
        url = *next;
    }
    throw std::runtime_error("too many redirects");
}

Task<void> WhatsAppGOWAInstaller::run() {
    std::optional<std::string> failed;
    std::string logged;
    try {
        co_await runSteps();
        co_return;
    } catch (const Failure& f) {
        failed = f.message;
        logged = f.message;
    } catch (const TaskCancelled&) {
        // Cancellation is passed on and not shown as a failed install; its handler stands ahead of
        // the general one, which must not take it.
        throw;
    } catch (const std::exception& e) {
        // The user sees a general message, while the technical text goes only to the log.
        failed = L("whatsapp.install.download-failed");
        logged = e.what();
    }
    step.set({Step::Kind::failed, 0, *failed});
    appendAppLog("[WhatsApp] GOWA install failed: " + logged);
}

Task<void> WhatsAppGOWAInstaller::runSteps() {
    const std::string latestURL = WAGOWARelease::latestURL;
    HttpResponse latest = co_await fetch(latestURL, 60, true);
    std::optional<WAGOWARelease::Release> release;
    // Any other status leaves release empty, which ends in the same no-build message as a release
    // without a fitting zip.
    if (latest.status == 200) release = WAGOWARelease::parse(latest.body);
    std::optional<WAGOWARelease::Pick> picked;
    if (release) picked = WAGOWARelease::pick(release->assets, WAGOWARelease::arch);
    if (!picked) throw Failure{L("whatsapp.install.no-build")};

    std::optional<std::string> checksums;
    if (picked->checksums) {
        const std::string sumsURL = picked->checksums->url;
        HttpResponse sums = co_await fetch(sumsURL, 30, false);
        // A list that is not valid UTF-8 is dropped, and the asset's digest has to supply the
        // hash.
        if (Text::isValidUtf8(sums.body)) checksums = sums.body;
    }
    auto expected = WAGOWARelease::expectedSHA256(picked->zip, checksums);
    if (!expected) throw Failure{L("whatsapp.install.no-checksum")};

    const long long size = picked->zip.size;
    // Shown in whole megabytes, rounded down but at least 1: 18,400,000 bytes give 18, and 400,000
    // give 1.
    step.set({Step::Kind::downloading, size < 1'000'000 ? 1 : size / 1'000'000, {}});
    const std::string zipURL = picked->zip.url;
    const std::string file = (Paths::temporaryDir() / ("vimbel-gowa-" + UUID().uuidString() + ".zip")).string();
    // A partial, refused or oversized download leaves nothing behind.
    struct Scratch {
        std::string path;
        bool keep = false;
        ~Scratch() {
            std::error_code ec;
            if (!keep) std::filesystem::remove(path, ec);
        }
    } scratch{file};
    const int status = co_await download(zipURL, file);
    if (status != 200) throw Failure{L("whatsapp.install.download-failed")};

    step.set({Step::Kind::verifying, 0, {}});
    // Hashing reads the whole file, so it runs on a worker to keep the loop free; the path is
    // captured by value.
    auto hashJob = [file] { return sha256OfFile(file); };
    const std::string actual = co_await runOnWorker(hashJob);
    if (actual != *expected) throw Failure{L("whatsapp.install.bad-checksum")};

    step.set({Step::Kind::installing, 0, {}});
    const std::string target = binaryPath().string();
    auto unpackJob = [file, target] {
        const std::filesystem::path t(target);
        unpack(file, WAGOWARelease::binaryName(WAGOWARelease::arch), t.parent_path(), t);
    };
    co_await runOnWorker(unpackJob);

    const std::string version = release->version;
    // The settings change only once the new program is in place, so a failure in any earlier stage
    // leaves the previous setup untouched.
    env_.defaults->setString("whatsappGOWAVersion", version);
    env_.defaults->setString("whatsappGateway", "gowa");
    // The local gateway's address replaces the stored one; a keyring that refuses keeps the old one in use.
    const bool addressCleared = env_.keychain->remove("whatsapp-url");
    env_.defaults->setString("whatsappGOWAPath", target);
    env_.defaults->setBool("whatsappAutoStartGOWA", true);
    // A running gateway goes on executing the old file even after the rename, so it is stopped
    // before the changed settings are announced. Both callbacks are optional.
    if (env_.stopGateway) env_.stopGateway();
    if (env_.settingsChanged) env_.settingsChanged();
    // Thrown only now, so that a refused removal does not hold up the rest: the program is
    // installed and the other settings are written, yet the step ends as failed with the keyring's
    // message.
    if (!addressCleared) throw Failure{KeychainStore::failureText({"whatsapp-url"})};
    step.set({Step::Kind::done, 0, version});
    appendAppLog("[WhatsApp] GOWA " + version + " installed (" + WAGOWARelease::arch + ")");
}

}  // namespace lf
