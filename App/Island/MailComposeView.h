#pragma once
// The island's compose card, its `mail` page: recipient, subject and body of one mail with the dropped file,
// sent through Resend or Mail (App/Mail/MailCompose.h does the sending).
#include <string>

#include "Platform/UI/View.h"

namespace lf {

class AppState;
struct MailComposeServices;

// One labelled single-line field of the compose card.
struct MailField {
    std::string label;  // verbatim
    std::string placeholder;
    ui::Binding<std::string> text;
    std::string tag;

    ui::View body(ui::Context&) const;
};

struct MailView {
    AppState* state = nullptr;
    const MailComposeServices* services = nullptr;  // none: the shared ones, the process's own where unset

    ui::View body(ui::Context&) const;
};

}  // namespace lf
