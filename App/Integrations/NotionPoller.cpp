/*
 * Asks Notion's search endpoint for recently edited items on a timer and publishes the outcome
 * into AppState. A tick passes the pause check and the key read before a request goes out; the
 * answer is then turned into records by parsePage and replaces the stored list, or becomes an
 * error text. The callback holds a weak reference to alive_, so an answer that arrives after the
 * poller is gone touches nothing.
 */
#include "App/Integrations/NotionPoller.h"

#include "App/State/AppState.h"

namespace lf {

namespace {

// The first element's non-empty "plain_text" of a title array.
std::optional<std::string> firstPlainText(const poller::Json& holder, const char* name) {
    const poller::Json* title = poller::objectArray(holder, name);
    if (!title || title->empty()) return std::nullopt;
    auto text = poller::string(title->front(), "plain_text");
    if (!text || text->empty()) return std::nullopt;
    return text;
}

}  // namespace

NotionPoller::NotionPoller(PollerEnvironment env)
    : env_(env), timer_(env.mainLoop()), alive_(std::make_shared<NotionPoller*>(this)) {}

void NotionPoller::start() {
    timer_.start(9, 300, [this] { poll(); });
}

std::optional<NotionPage> NotionPoller::parsePage(const poller::Json& json) {
    auto id = poller::string(json, "id");
    if (!id) return std::nullopt;
    NotionPage page;
    page.id = *id;
    // An element without "object" is read as a page, so its title is looked up among the
    // properties.
    const std::string kind = poller::string(json, "object").value_or("page");
    std::optional<std::string> title;
    if (kind == "database") {
        title = firstPlainText(json, "title");
    } else if (const poller::Json* props = poller::objectMember(json, "properties")) {
        // The answer's own member order decides which title property counts.
        for (const auto& [name, value] : props->items()) {
            (void)name;
            // Properties are keyed by the user's own column names, so the title is found by its
            // type. A missing "type" yields none, which also differs from "title" and is skipped.
            if (!value.is_object() || poller::string(value, "type") != std::optional<std::string>("title")) continue;
            // A title property with no text leaves title empty and the search goes on; if none has
            // text, the page ends up as "Untitled".
            if ((title = firstPlainText(value, "title"))) break;
        }
    }
    page.title = title.value_or("Untitled");
    if (const poller::Json* icon = poller::objectMember(json, "icon"))
        if (poller::string(*icon, "type") == std::optional<std::string>("emoji")) page.emoji = poller::string(*icon, "emoji");
    auto edited = poller::string(json, "last_edited_time");
    if (!edited) return std::nullopt;
    auto date = poller::internetDate(*edited);
    if (!date) return std::nullopt;
    page.lastEditedAt = *date;
    page.url = poller::string(json, "url").value_or(integration_api::notionWeb);
    return page;
}

void NotionPoller::poll() {
    if (isPollerPaused()) return;
    auto key = env_.key("notion-api-key");
    if (!key) return;
    HttpRequest request = poller::request("POST", std::string(integration_api::notion) + "/v1/search",
                                          {{"Authorization", "Bearer " + *key},
                                           {"Notion-Version", "2022-06-28"},
                                           {"Content-Type", "application/json"}});
    request.body = R"({"sort":{"direction":"descending","timestamp":"last_edited_time"},"page_size":3})";
    std::weak_ptr<NotionPoller*> weak = alive_;
    env_.client().send(std::move(request), [weak](HttpResponse r) {
        auto alive = weak.lock();
        if (!alive) return;
        AppState& state = (*alive)->env_.appState();
        if (answered(r) && r.status == 200) {
            auto body = poller::object(r.body);
            const poller::Json* results = body ? poller::objectArray(*body, "results") : nullptr;
            // A 200 whose body cannot be read leaves the pages, the error and the loaded flag as
            // they were. An empty array is different: it passes, clears the list and still counts
            // as loaded.
            if (!results) return;
            std::vector<NotionPage> pages;
            for (const auto& element : *results)
                if (auto p = parsePage(element)) pages.push_back(std::move(*p));
            if (state.notionError.get()) state.notionError = std::nullopt;
            state.notionPages = std::move(pages);
            if (!state.notionLoaded.get()) state.notionLoaded = true;
            return;
        }
        poller::setErrorIfChanged(state.notionError, poller::errorText(r));
    });
}

}  // namespace lf
