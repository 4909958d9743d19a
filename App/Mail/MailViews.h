#pragma once
// The mail card of the island's overview: a list of the newest inbox messages that opens into one message's detail
// with its preview and actions.
#include <functional>
#include <string>

#include "App/Mail/MailController.h"
#include "Platform/UI/View.h"

namespace lf {

struct MailDetailView {
    MailMessage message;
    std::function<void()> onClose;
    MailController* mail = nullptr;

    ui::View body(ui::Context&) const;
};

struct MailCardView {
    MailController* mail = nullptr;

    ui::View body(ui::Context&) const;
};

}  // namespace lf
