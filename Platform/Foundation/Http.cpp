/*
 * Carries HTTP requests from any caller to libcurl on one worker thread and hands the results back
 * through a main loop. A request is checked and its address resolved on the caller's thread, then
 * queued under the client's mutex; the worker takes the queue, gives each transfer an easy handle
 * and drives them together. libcurl's callbacks collect status, headers and body in the transfer,
 * and finish() posts the outcome and gives up the caller's closures, so it must come last and
 * once. The host overrides are shared by the whole process behind a lock of their own and are read
 * when a request is made, so a later change leaves queued requests alone.
 */
#include "Platform/Foundation/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace lf {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the worker looks at cancel flags and idle deadlines while transfers run.
constexpr int kActivePollMs = 20;
// A chain longer than this makes libcurl end the transfer with an error, which errorFor() reports
// as connectionFailed.
constexpr long kMaxRedirects = 20;

// Works on ASCII alone, whatever the locale; bytes outside A to Z pass unchanged.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string lowered(std::string s) {
    for (char& c : s) c = asciiLower(c);
    return s;
}

// RFC 9110 token characters: what a method and a header name may consist of.
bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 0x61. Bytes from 0x80
    // up stay above 'z' and fail.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // strchr also finds the string's own terminator, so a zero byte has to be ruled out first.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool isSafeHeaderValue(std::string_view s) {
    // The length is given because the literal holds a NUL, which would otherwise end the view
    // after two characters. A CR or LF would start another header line, and a NUL would cut the
    // value short once it is passed on as a C string.
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The result points into the caller's characters, so they must outlive it. Line ends are stripped
// from the back only.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Owns a libcurl URL handle.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    // With no flags libcurl does not guess a scheme, so "example.com/x" is refused. The test of h
    // covers a handle that could not be allocated.
    bool parse(const std::string& url) { return h && curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK; }
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        // A part the address lacks is reported as an error code, so "absent" and "failed" both
        // come back as nullopt.
        if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    }
    // An absent value clears the part instead of leaving the old one in place; resolveUrl() relies
    // on this for the port.
    bool set(CURLUPart part, const std::optional<std::string>& value) {
        return curl_url_set(h, part, value ? value->c_str() : nullptr, 0) == CURLUE_OK;
    }
};

// "scheme://host:port" with the default port filled in, lower-cased; nothing for a non-HTTP address.
std::optional<std::string> originKey(const UrlHandle& url) {
    auto scheme = url.get(CURLUPART_SCHEME);
    auto host = url.get(CURLUPART_HOST);
    auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    std::string s = lowered(*scheme);
    if (s != "http" && s != "https") return std::nullopt;
    return s + "://" + lowered(*host) + ":" + *port;
}

// The mutex guards bases. Keys come from originKey(), so each lookup has to build its key the same
// way.
struct OverrideTable {
    std::mutex mutex;
    std::map<std::string, std::string> bases;  // origin key -> base address
};

OverrideTable& overrides() {
    // Allocated once and never freed, so it remains usable while other static objects are being
    // destroyed at exit.
    static OverrideTable* table = new OverrideTable;
    return *table;
}

// The address to fetch for `in` after host overrides, or an error text.
bool resolveUrl(const std::string& in, std::string& out, std::string& error) {
    UrlHandle url;
    if (!url.parse(in)) {
        error = "The address is not a valid URL";
        return false;
    }
    auto key = originKey(url);
    if (!key) {
        error = "Only http and https addresses are supported";
        return false;
    }
    std::optional<std::string> base;
    {
        auto& table = overrides();
        std::lock_guard lock(table.mutex);
        // The base is copied out so that the lock covers the lookup alone and not the URL work
        // below.
        if (auto it = table.bases.find(*key); it != table.bases.end()) base = it->second;
    }
    if (base) {
        UrlHandle target;
        if (!target.parse(*base)) {
            error = "The host override is not a valid URL";
            return false;
        }
        // Trailing slashes go because the request's path brings its own: base path "/mock/" and
        // path "/v1/x" give "/mock/v1/x", and a bare "/" becomes an empty prefix.
        std::string prefix = target.get(CURLUPART_PATH).value_or("/");
        while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        const std::string path = url.get(CURLUPART_PATH).value_or("/");
        // The port is read without the default-port flag: a base that names none clears the
        // request's port, and the new scheme's default applies. The query is not touched and so
        // survives. The result is not looked up again, so overrides do not chain.
        if (!url.set(CURLUPART_SCHEME, target.get(CURLUPART_SCHEME)) ||
            !url.set(CURLUPART_HOST, target.get(CURLUPART_HOST)) ||
            !url.set(CURLUPART_PORT, target.get(CURLUPART_PORT)) || !url.set(CURLUPART_PATH, prefix + path)) {
            error = "The host override could not be applied";
            return false;
        }
    }
    auto full = url.get(CURLUPART_URL);
    if (!full) {
        error = "The address is not a valid URL";
        return false;
    }
    out = std::move(*full);
    return true;
}

// Returns the error, or nullopt with url filled in. It runs before the transfer is queued, so the
// worker sees only requests that passed.
std::optional<HttpError> validate(const HttpRequest& request, std::string& url) {
    using K = HttpError::Kind;
    if (!isToken(request.method)) return HttpError{K::invalidRequest, "Invalid HTTP method"};
    for (const auto& [name, value] : request.headers.entries) {
        // The name is not secret; the value may be, so it never appears in the message.
        if (!isToken(name)) return HttpError{K::invalidRequest, "Invalid header name"};
        if (!isSafeHeaderValue(value)) return HttpError{K::invalidRequest, "Invalid value for header " + name};
    }
    std::string error;
    if (!resolveUrl(request.url, url, error)) return HttpError{K::invalidRequest, error};
    return std::nullopt;
}

void ensureCurlInitialised() {
    // Several clients may be built, on different threads; libcurl's global set-up still runs once,
    // and later callers wait for it to finish.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The hosts no proxy may carry: the environment's own exceptions (which an explicit list would otherwise replace)
// and every loopback name and address.
const std::string& proxyExceptions() {
    static const std::string list = [] {
        std::string out;
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            const char* value = std::getenv(name);
            if (value && *value) {
                out = value;
                break;
            }
        }
        // libcurl takes "*" as "no proxy for any host" only when it is the whole list, so nothing
        // may be appended to it.
        if (out == "*") return out;
        if (!out.empty()) out += ",";
        return out + "localhost,127.0.0.0/8,::1,[::1]";
    }();
    return list;
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    for (const auto& [n, v] : entries)
        if (equalsIgnoringCase(n, name)) return v;
    return std::nullopt;
}

// Keeps the received order and does not join repeated fields, which matters for Set-Cookie; an
// unknown name gives an empty list.
std::vector<std::string> HttpHeaders::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : entries)
        if (equalsIgnoringCase(n, name)) out.push_back(v);
    return out;
}

// Everything one request needs from queue to final callback. libcurl keeps raw pointers to this
// object and into its strings, so it is neither copied nor moved and travels by unique_ptr. Once
// queued it is touched by the worker alone; closures posted to the loop carry copies or moved-out
// values, never a pointer to it.
struct Http::Transfer {
    struct StreamHandlers {
        ResponseHandler onResponse;
        ChunkHandler onChunk;
        CompletionHandler onComplete;
    };

    HttpRequest request;
    std::string url;
    CancelHandle handle;
    MainLoop* loop = nullptr;
    Callback onDone;                           // send()
    // Shared because each posted chunk holds a reference: the handlers live until the last queued
    // closure has gone, even after the transfer itself is destroyed.
    std::shared_ptr<StreamHandlers> handlers;  // stream()

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Zero means that no status line has been read.
    int status = 0;
    HttpHeaders headers;
    bool bodyStarted = false;
    bool headDelivered = false;
    std::string body;
    size_t received = 0;
    bool tooLarge = false;
    SteadyClock::time_point lastActivity = SteadyClock::now();
    // Starting at -1 makes the first progress report differ from the stored counts, so it counts
    // as activity even at zero bytes.
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        // The easy handle goes first, since it still refers to the header list. The worker must
        // have taken it out of the multi handle by now.
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }

    bool streaming() const { return handlers != nullptr; }
    void touch() { lastActivity = SteadyClock::now(); }

    // Runs fn on the main thread unless the request has been cancelled by then.
    void post(std::function<void()> fn) const {
        // The cancel handle is captured by value, not through this, because the transfer may be
        // gone when the loop runs the closure.
        loop->post([h = handle, fn = std::move(fn)] {
            if (!h.isCancelled()) fn();
        });
    }

    void deliverHead() {
        // Called at the end of the headers, before each chunk and on success; the flag lets the
        // first call through and makes the rest harmless.
        if (headDelivered || !streaming()) return;
        headDelivered = true;
        post([h = handlers, s = status, hd = headers] {
            if (h->onResponse) h->onResponse(s, hd);
        });
    }

    // The caller's closures are released on the main thread, where they were made.
    void releaseQuietly() {
        loop->post([d = std::move(onDone), h = std::move(handlers)] {});
    }

    void finish(std::optional<HttpError> error) {
        // A request cancelled by now gets no callback at all, not even an error.
        if (handle.isCancelled()) return releaseQuietly();
        if (streaming()) {
            // A failed stream gets no late head: if none was delivered before, only onComplete
            // runs.
            if (!error) deliverHead();
            post([h = std::move(handlers), error] {
                if (h->onComplete) h->onComplete(error);
            });
        } else {
            // On failure the status, headers and body gathered so far go along with the error.
            HttpResponse response{status, std::move(headers), std::move(body), std::move(error)};
            post([cb = std::move(onDone), r = std::move(response)]() mutable {
                if (cb) cb(std::move(r));
            });
        }
    }

    // libcurl calls this once for each complete header line. Returning anything but the line's
    // length aborts the transfer, which is how a cancelled request is stopped here.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t length = size * count;
        if (t->handle.isCancelled()) return 0;
        t->touch();
        if (t->bodyStarted) return length;  // trailers are not part of the answer's head
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            // A new answer begins (after an interim 1xx or a followed redirect).
            t->headers.entries.clear();
            auto space = line.find(' ');
            // "HTTP/1.1 204 No Content" and "HTTP/2 204" both have their code in the three
            // characters after the first space. A line without a space gives 0.
            t->status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        } else if (line.empty()) {
            // The empty line closes a block of headers, but not necessarily the final one. A 100,
            // or a 302 with Location while redirects are followed, is held back because another
            // status line comes; the same 302 is delivered when redirects are not followed.
            const bool interim = t->status < 200;
            const bool followed =
                t->request.followRedirects && isRedirectStatus(t->status) && t->headers.contains("Location");
            if (!interim && !followed) t->deliverHead();
        } else if ((line.front() == ' ' || line.front() == '\t') && !t->headers.entries.empty()) {
            // A line that starts with a blank continues the previous field, and is joined to it by
            // one space.
            auto& last = t->headers.entries.back().second;
            last += ' ';
            last += trimmed(line);
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            t->headers.add(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
        }
        return length;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t length = size * count;
        if (t->handle.isCancelled()) return 0;
        t->touch();
        t->bodyStarted = true;
        // Checked before the chunk is kept or posted, so the caller never gets more than the
        // limit. With a limit of 10 and 6 received, 4 more bytes pass and 5 fail, the whole chunk
        // being dropped.
        if (t->request.maxBodyBytes && t->received + length > *t->request.maxBodyBytes) {
            t->tooLarge = true;
            return 0;
        }
        t->received += length;
        if (t->streaming()) {
            // The head must be posted before the first chunk; the loop then runs them in that
            // order.
            t->deliverHead();
            t->post([h = t->handlers, chunk = std::string(data, length)] {
                if (h->onChunk) h->onChunk(chunk);
            });
        } else {
            t->body.append(data, length);
        }
        return length;
    }

    static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto* t = static_cast<Transfer*>(self);
        // libcurl also calls this when nothing has moved, so only a changed count resets the idle
        // clock. Otherwise a stalled transfer would never time out.
        if (downloaded != t->lastDown || uploaded != t->lastUp) {
            t->lastDown = downloaded;
            t->lastUp = uploaded;
            t->touch();
        }
        return t->handle.isCancelled() ? 1 : 0;
    }

    // Measures silence, not total duration: with 60 seconds allowed, a stream that sends something
    // every 10 can go on for hours.
    bool idleTooLong(SteadyClock::time_point now) const {
        return request.timeoutSeconds > 0 && now - lastActivity > std::chrono::duration<double>(request.timeoutSeconds);
    }

    HttpError errorFor(CURLcode code) const {
        using K = HttpError::Kind;
        // Comes first because libcurl sees only a write callback that refused data, and its code
        // for that would end up as connectionFailed below.
        if (tooLarge)
            return {K::responseTooLarge,
                    "The response is larger than " + std::to_string(*request.maxBodyBytes) + " bytes"};
        std::string text = curl_easy_strerror(code);
        if (errorBuffer[0]) text += std::string(": ") + errorBuffer;
        switch (code) {
            case CURLE_OPERATION_TIMEDOUT:
                return {K::timeout, text};
            case CURLE_URL_MALFORMAT:
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_BAD_FUNCTION_ARGUMENT:
                return {K::invalidRequest, text};
            case CURLE_ABORTED_BY_CALLBACK:
                return {K::cancelled, text};
            default:
                return {K::connectionFailed, text};
        }
    }

    // Builds the easy handle; false when libcurl refuses an option.
    bool configure() {
        easy = curl_easy_init();
        if (!easy) return false;
        bool ok = true;
        // After the first refusal the remaining options are skipped and ok stays false. The value
        // goes to a variadic function, so callers must pass the exact type libcurl reads: 1L, not
        // 1.
        auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_PRIVATE, static_cast<void*>(this));
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
        set(CURLOPT_MAXREDIRS, kMaxRedirects);
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // A proxy from the environment must never see what is meant for this machine (local servers' keys and
        // messages), nor any request of a caller that asked for a direct line.
        if (request.direct)
            set(CURLOPT_PROXY, "");
        else
            set(CURLOPT_NOPROXY, proxyExceptions().c_str());
        set(CURLOPT_ERRORBUFFER, errorBuffer);
        set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        set(CURLOPT_HEADERDATA, static_cast<void*>(this));
        set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
        set(CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
        set(CURLOPT_NOPROGRESS, 0L);
        // Compressed answers are decoded (and count against maxBodyBytes decoded), unless the caller asked for
        // specific encodings itself.
        if (!request.headers.contains("Accept-Encoding")) set(CURLOPT_ACCEPT_ENCODING, "");

        const std::string& method = request.method;
        // A GET that carries a body falls through to the last branch, as plain HTTPGET would drop
        // it. The comparison is case-sensitive, so "get" is sent as a custom method.
        if (method == "GET" && request.body.empty()) {
            set(CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            set(CURLOPT_NOBODY, 1L);
        } else {
            // For other verbs the custom name replaces the one libcurl would send: a PUT with a
            // body is set up through the POST fields but goes out as PUT.
            if (method == "POST")
                set(CURLOPT_POST, 1L);
            else
                set(CURLOPT_CUSTOMREQUEST, method.c_str());
            // An empty POST still states its size of 0, so libcurl does not look for a body
            // elsewhere. The explicit size also lets the body contain zero bytes. POSTFIELDS is
            // not copied, so request.body must stay unchanged while the transfer runs.
            if (method == "POST" || !request.body.empty()) {
                set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
                set(CURLOPT_POSTFIELDS, request.body.data());
            }
        }

        auto append = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(headerList, line.c_str());
            // A failed append leaves the old list intact, so headerList keeps it for the
            // destructor to free.
            if (!next)
                ok = false;
            else
                headerList = next;
        };
        for (const auto& [name, value] : request.headers.entries)
            append(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
        // libcurl's own defaults that a plain HTTP client would not send.
        if (!request.headers.contains("Expect")) append("Expect:");
        // A name with nothing after the colon removes the header. Without this, libcurl would
        // label a body as form data when the caller gave no type.
        if (!request.headers.contains("Content-Type")) append("Content-Type:");
        set(CURLOPT_HTTPHEADER, headerList);
        return ok;
    }
};

Http::Http(MainLoop* loop) : loop_(loop) {
    proxyExceptions();  // read once, before any worker thread could race the environment
    ensureCurlInitialised();
    multi_ = curl_multi_init();
    // Started last, because run() uses the multi handle at once.
    thread_ = std::thread([this] { run(); });
}

Http::~Http() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The worker may be asleep in its poll with no time limit, and join() would then wait for
    // ever. The multi handle is freed only after the join, since the worker uses it until it
    // returns.
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    thread_.join();
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

Http& Http::shared() {
    static Http* http = new Http();
    return *http;
}

CancelHandle Http::send(HttpRequest request, Callback callback) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->handle = CancelHandle::make();
    t->loop = loop_ ? loop_ : &MainLoop::shared();
    t->onDone = std::move(callback);
    // Copied before the transfer is moved away; afterwards t is empty. An invalid request returns
    // a handle too, and its error can still be cancelled before the loop delivers it.
    CancelHandle handle = t->handle;
    if (auto error = validate(t->request, t->url))
        deliverImmediately(std::move(t), std::move(*error));
    else
        start(std::move(t));
    return handle;
}

CancelHandle Http::stream(HttpRequest request, ResponseHandler onResponse, ChunkHandler onChunk,
                          CompletionHandler onComplete) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->handle = CancelHandle::make();
    t->loop = loop_ ? loop_ : &MainLoop::shared();
    // Created even when all three handlers are empty, because a non-null pointer is what marks the
    // transfer as a stream.
    t->handlers = std::make_shared<Transfer::StreamHandlers>(
        Transfer::StreamHandlers{std::move(onResponse), std::move(onChunk), std::move(onComplete)});
    CancelHandle handle = t->handle;
    if (auto error = validate(t->request, t->url))
        deliverImmediately(std::move(t), std::move(*error));
    else
        start(std::move(t));
    return handle;
}

void Http::deliverImmediately(std::unique_ptr<Transfer> transfer, HttpError error) {
    // Takes the same way as a worker's result: the error is posted to the loop, and a stream hears
    // of it through onComplete alone.
    transfer->finish(std::move(error));
}

void Http::start(std::unique_ptr<Transfer> transfer) {
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void Http::run() {
    auto* multi = static_cast<CURLM*>(multi_);
    // Owns the transfers in flight, keyed by the handle libcurl reports back. It is local to the
    // worker and needs no lock.
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    auto remove = [&](std::map<CURL*, std::unique_ptr<Transfer>>::iterator it) {
        // The handle has to leave the multi handle before the transfer's destructor cleans it up,
        // so each removal goes through here.
        curl_multi_remove_handle(multi, it->first);
        std::unique_ptr<Transfer> t = std::move(it->second);
        active.erase(it);
        return t;
    };

    for (;;) {
        std::vector<std::unique_ptr<Transfer>> fresh;
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            // Swapping empties the queue in one step, so callers of start() are not held up while
            // the transfers are prepared.
            fresh.swap(incoming_);
            stop = stopping_;
        }
        if (stop) {
            const HttpError shutdown{HttpError::Kind::cancelled, "The HTTP client was shut down"};
            while (!active.empty()) remove(active.begin())->finish(shutdown);
            // These were queued but never configured; they still owe their callers an answer.
            for (auto& t : fresh) t->finish(shutdown);
            return;
        }

        for (auto& t : fresh) {
            if (t->handle.isCancelled()) {
                t->releaseQuietly();
            } else if (!t->configure()) {
                t->finish(HttpError{HttpError::Kind::invalidRequest, "The request could not be prepared"});
            } else {
                // Time spent in the queue does not count towards the idle limit.
                t->touch();
                CURL* easy = t->easy;
                if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
                    t->finish(HttpError{HttpError::Kind::connectionFailed, "The request could not be started"});
                    continue;
                }
                active.emplace(easy, std::move(t));
            }
        }

        int running = 0;
        // The header, body and progress callbacks run inside this call, on this thread.
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active.find(msg->easy_handle);
            if (it == active.end()) continue;
            // Read before remove(), because taking the handle out of the multi handle invalidates
            // msg.
            const CURLcode code = msg->data.result;
            auto t = remove(it);
            if (code == CURLE_OK) {
                if (t->status == 0) {
                    long status = 0;
                    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
                    t->status = static_cast<int>(status);
                }
                t->finish(std::nullopt);
            } else {
                t->finish(t->errorFor(code));
            }
        }

        const auto now = SteadyClock::now();
        for (auto it = active.begin(); it != active.end();) {
            // Taken before remove() erases the current entry, which would leave the iterator
            // unusable.
            auto next = std::next(it);
            // Cancellation is tested before the time limit, so a cancelled request is released
            // without a time-out error.
            if (it->second->handle.isCancelled()) {
                remove(it)->releaseQuietly();
            } else if (it->second->idleTooLong(now)) {
                auto t = remove(it);
                t->finish(HttpError{HttpError::Kind::timeout, "The request timed out"});
            }
            it = next;
        }

        // With nothing in flight there is nothing to time out or cancel: the thread sleeps until a request or the
        // client's end wakes it (curl_multi_wakeup, which a poll begun after it still sees).
        curl_multi_poll(multi, nullptr, 0, active.empty() ? std::numeric_limits<int>::max() : kActivePollMs, nullptr);
        passes_.fetch_add(1, std::memory_order_relaxed);
    }
}

// Host overrides

bool Http::setHostOverride(const std::string& origin, const std::string& base) {
    UrlHandle from;
    UrlHandle to;
    if (!from.parse(origin) || !to.parse(base)) return false;
    // Only scheme, host and port of the origin matter; a path in it is ignored.
    auto key = originKey(from);
    if (!key || !originKey(to)) return false;
    auto& table = overrides();
    std::lock_guard lock(table.mutex);
    // Replaces an earlier base for the same origin. The text is kept as given and parsed again for
    // each matching request.
    table.bases[*key] = base;
    return true;
}

void Http::removeHostOverride(const std::string& origin) {
    UrlHandle from;
    if (!from.parse(origin)) return;
    auto key = originKey(from);
    if (!key) return;
    auto& table = overrides();
    std::lock_guard lock(table.mutex);
    table.bases.erase(*key);
}

void Http::clearHostOverrides() {
    auto& table = overrides();
    std::lock_guard lock(table.mutex);
    table.bases.clear();
}

}  // namespace lf
