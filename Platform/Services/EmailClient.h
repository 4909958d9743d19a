#pragma once
// The user's mail client, reached through the desktop: a draft (recipient, subject, body, one attachment) goes to
// the desktop portal's Email interface (org.freedesktop.portal.Email on the session bus) where a portal runs, else
// to xdg-email, which opens the default mailto: handler. The user reviews and sends the mail there. Main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/MainLoop.h"

namespace lf {

struct EmailDraft {
    std::string to;
    std::string subject;
    std::string body;
    std::optional<std::filesystem::path> attachment;
};

enum class EmailRoute { none, portal, xdgEmail };

// How a handover ended: the route taken, and an error text for the user when the client was not opened.
struct EmailHandover {
    EmailRoute route = EmailRoute::none;
    std::optional<std::string> error;
};

class EmailClient {
  public:
    struct Options {
        // None: the process's session bus. An empty text: no bus (no portal is looked for).
        std::optional<std::string> sessionBusAddress;
        MainLoop* loop = nullptr;  // none: MainLoop::shared()
        // How long the portal's answer and xdg-email's exit are awaited before the handover counts as done (a mail
        // client started by xdg-email may keep it waiting as long as the client runs).
        double portalWait = 20;
        double programWait = 5;
    };
    explicit EmailClient(Options options);
    ~EmailClient();
    EmailClient(const EmailClient&) = delete;
    EmailClient& operator=(const EmailClient&) = delete;

    // Which way a draft goes now: the portal when the session bus has one with the Email interface, else xdg-email
    // when it is on PATH, else none. The portal's answer is kept; a missing one is asked again after 30 s.
    EmailRoute route();
    // Hands the draft over; done runs once on the main thread, unless the handle is cancelled first.
    CancelHandle compose(EmailDraft draft, std::function<void(EmailHandover)> done);

    // xdg-email's arguments for a draft: every text is one argument of its own (no shell reads them); the recipient
    // comes last, behind --to when it could be taken for an option or is no plain address.
    static std::vector<std::string> xdgEmailArguments(const EmailDraft& draft);
    // The text for the user of xdg-email's exit code and error output.
    static std::string xdgEmailError(int exitCode, const std::string& standardError);

    static EmailClient& shared();
    struct Impl;

  private:
    void composeWithPortal(EmailDraft draft, CancelHandle handle, std::function<void(EmailHandover)> done);
    void composeWithProgram(EmailDraft draft, CancelHandle handle, std::function<void(EmailHandover)> done);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf
