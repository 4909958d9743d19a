/*
 * Holds one mail's text and sends it by one of two routes. sendMail() checks the form, then either
 * starts a task that posts to the Resend API or hands a draft to the desktop's mail client; both
 * report through isSending and statusMsg and end in onSuccess() when they work. The app state
 * supplies the dropped file and voice draft, and receives the confirmation and the next island
 * page.
 */
#include "App/Mail/MailCompose.h"

#include "Platform/Foundation/Json.h"

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Services/EmailClient.h"

namespace lf {

// One instance for the process, made at the first call. It is returned by reference, so services
// set here are seen by later callers.
MailComposeServices& MailComposeServices::shared() {
    static MailComposeServices services;
    return services;
}

// alive_ wraps a pointer to this form; late callbacks hold it weakly and find it empty once the
// form is gone.
MailCompose::MailCompose(MailComposeServices services)
    : s_(std::move(services)), alive_(std::make_shared<MailCompose*>(this)) {}

MailCompose::~MailCompose() {
    // The card's shared form lives as long as the process, past the app's main loop: with that loop gone its tasks
    // went with it, and there is nothing left to cancel them on.
    if (s_.loop && MainLoop::current() == s_.loop)
        for (auto& h : tasks_) h.cancel();
    handover_.cancel();
    alive_.reset();
}

// Accepts a file: URL or a plain path: "/tmp/a.pdf" comes back as it is. An empty string or a URL
// that does not parse gives no path.
std::optional<std::filesystem::path> MailCompose::droppedPath(const std::string& url) {
    if (url.rfind("file:", 0) == 0) {
        auto parsed = Url::parse(url);
        if (!parsed) return std::nullopt;
        return parsed->filePath();
    }
    if (url.empty()) return std::nullopt;
    return std::filesystem::path(url);
}

// A voice draft replaces all the text, with the file's name standing in for a missing subject.
// Without one, only an empty subject is filled, so that typed text survives the card appearing
// again.
void MailCompose::fillFromVoiceDraft() {
    const auto& dropped = s_.state->droppedFile.get();
    if (const auto& draft = s_.state->voiceMailDraft.get()) {
        to = draft->to;
        subject = !draft->subject.empty() ? draft->subject : dropped ? dropped->name : "";
        bodyText = draft->body;
        statusMsg = "";
        return;
    }
    if (subject.get().empty()) subject = dropped ? dropped->name : "";
}

void MailCompose::sendMail() {
    // isSending is the guard against a second send; both routes set it before they start and clear
    // it when they finish.
    if (isSending.get()) return;
    if (to.get().empty()) {
        statusMsg = L("Missing recipient.");
        return;
    }
    const auto& dropped = s_.state->droppedFile.get();
    const std::string subj = !subject.get().empty() ? subject.get() : dropped ? dropped->name : "File";
    auto key = s_.keychain ? s_.keychain("resend-api-key") : std::nullopt;
    auto from = s_.keychain ? s_.keychain("resend-from") : std::nullopt;
    // Resend is used only for mail without a voice draft and with a stored key. A voice draft goes
    // to the mail client even if a key exists. A key without a sender stops with a message instead
    // of switching routes.
    if (!s_.state->voiceMailDraft.get() && key) {
        if (!from) {
            statusMsg = "Set sender address in Settings.";
            return;
        }
        isSending = true;
        statusMsg = "";
        std::optional<std::filesystem::path> file = dropped ? droppedPath(dropped->url) : std::nullopt;
        // Finished handles are dropped before a new one is added, so the list does not grow with
        // every mail.
        std::erase_if(tasks_, [](const TaskHandle& h) { return h.isDone(); });
        // The task gets copies of the text, key and path, so edits made during the send do not
        // reach it. It also holds a bare this, which is why the destructor cancels the tasks.
        tasks_.push_back(start(
            [this, k = *key, f = *from, recipient = to.get(), subj, body = bodyText.get(), file]() -> Task<void> {
                bool sent = co_await sendViaResend(k, f, recipient, subj, body, file);
                isSending = false;
                if (sent)
                    onSuccess("Email sent to " + recipient + ".");
                else
                    statusMsg = "Resend error \u2014 check API key & sender.";
            },
            *s_.loop));
        return;
    }
    sendViaMailClient(to.get(), subj);
}

// Builds the JSON for one recipient. An empty text becomes a single space, and a file that cannot
// be read leaves out the attachments entry.
std::string MailCompose::resendBody(const std::string& from, const std::string& to, const std::string& subject,
                                    const std::string& body, const std::optional<std::filesystem::path>& file) {
    nlohmann::json j = {
        {"from", from},
        {"to", nlohmann::json::array({to})},
        {"subject", subject},
        {"text", body.empty() ? " " : body},
    };
    if (file) {
        if (auto bytes = readFile(*file)) {
            nlohmann::json item = nlohmann::json::object();
            item["filename"] = file->filename().string();
            // JSON cannot carry raw bytes, so the content goes in as base64, which grows it by a
            // third: 300 bytes become 400 characters.
            item["content"] = Crypto::base64Encode(Crypto::ByteView(*bytes));
            j["attachments"] = nlohmann::json::array();
            j["attachments"].push_back(item);
        }
    }
    // Bytes that are not valid UTF-8, possible in a file name, are replaced; the default handler
    // would throw here.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The arguments are taken by value because the coroutine can outlast the caller's strings while it
// waits.
Task<bool> MailCompose::sendViaResend(std::string apiKey, std::string from, std::string to, std::string subject,
                                      std::string body, std::optional<std::filesystem::path> file) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::string(kResendAPIBase) + "/emails";
    request.timeoutSeconds = 60;
    request.headers.add("Authorization", "Bearer " + apiKey);
    request.headers.add("Content-Type", "application/json");
    request.body = resendBody(from, to, subject, body, file);
    HttpResponse response = co_await s_.http->fetch(std::move(request));
    // An error with status 0 means no HTTP answer came, so there is no status to print.
    if (response.error && response.status == 0) co_return false;
    if (response.status == 200 || response.status == 201) co_return true;
    if (s_.print) s_.print("[Resend] HTTP " + std::to_string(response.status));
    co_return false;
}

void MailCompose::sendViaMailClient(const std::string& recipient, const std::string& subj) {
    EmailDraft draft{recipient, subj, bodyText.get(), std::nullopt};
    if (const auto& dropped = s_.state->droppedFile.get()) {
        auto path = droppedPath(dropped->url);
        std::error_code ec;
        // The error_code overload reports a missing file as false instead of throwing. Folders and
        // missing files are left out and the draft opens without them.
        if (path && std::filesystem::is_regular_file(*path, ec)) draft.attachment = path;
    }
    if (!s_.mailClient) {
        statusMsg = "No mail client found on this desktop.";
        return;
    }
    isSending = true;
    statusMsg = "";
    std::weak_ptr<MailCompose*> weak = alive_;
    // A handover still pending is cancelled first, so its late result cannot overwrite the state
    // of the new one.
    handover_.cancel();
    handover_ = s_.mailClient->compose(std::move(draft), [weak, recipient](EmailHandover handover) {
        auto self = weak.lock();
        if (!self) return;
        MailCompose& form = **self;
        form.isSending = false;
        if (handover.error)
            form.statusMsg = *handover.error;
        else
            form.onSuccess("Email to " + recipient + " is open in your mail client.");
    });
}

// Shared end of both routes. The message is set before the view switches, so the note page opens
// with the new text.
void MailCompose::onSuccess(const std::string& confirmation) {
    s_.state->voiceMailDraft = std::nullopt;
    if (s_.playSound) s_.playSound("send");
    s_.center->post(IslandNotification::triggerEmote, BotEmote::wink);
    s_.state->noteMessage = confirmation;
    s_.state->view = IslandView::note;
    NotificationCenter* center = s_.center;
    // Captures the center and not this, so the island still collapses after two seconds if the
    // form has gone by then.
    s_.loop->postAfter(2, [center] { center->post(IslandNotification::islandCollapse); });
}

// A typed mail returns to the choice page with its file still dropped; a dictated one has no such
// page to return to, so draft and file are cleared and the island collapses.
void MailCompose::cancel() {
    if (!s_.state->voiceMailDraft.get()) {
        s_.state->view = IslandView::choose;
        return;
    }
    s_.state->voiceMailDraft = std::nullopt;
    s_.state->droppedFile = std::nullopt;
    s_.center->post(IslandNotification::islandCollapse);
}

}  // namespace lf
