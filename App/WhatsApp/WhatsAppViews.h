#pragma once
// The WhatsApp views: the island card with its conversation list, the conversation view with its bubbles and reply
// field, the avatar, and the settings section.
#include <functional>
#include <optional>
#include <string>

#include "App/WhatsApp/WAModels.h"
#include "App/WhatsApp/WhatsAppController.h"
#include "Platform/UI/View.h"

namespace lf {

class AppState;
class Defaults;
class KeychainStore;
class NotificationCenter;
class WhatsAppGOWAInstaller;

namespace WhatsAppStatus {
std::string label(const WhatsAppController::Link& link);
ui::Color dot(const WhatsAppController::Link& link);
}  // namespace WhatsAppStatus

// "now", "5m", "3h", "2d".
std::string waTimeAgo(Date date, Date now);
std::string waPreview(const WAMessage& message, bool isGroup);

struct WhatsAppAvatar {
    std::string name;
    bool isGroup = false;
    double size = 16;
    ui::View body(ui::Context&) const;
};

struct WhatsAppBubble {
    WAMessage message;
    bool isGroup = false;
    ui::View body(ui::Context&) const;
};

struct WhatsAppRow {
    WAConversation conversation;
    std::function<void()> onOpen;
    std::function<void()> onIgnore;
    Date now;
    ui::View body(ui::Context&) const;
};

struct WhatsAppConversationView {
    WAConversation conversation;
    std::function<void()> onClose;
    WhatsAppController* wa = nullptr;
    ui::View body(ui::Context&) const;
};

struct WhatsAppCardView {
    WhatsAppController* wa = nullptr;
    NotificationCenter* notifications = nullptr;
    ui::View body(ui::Context&) const;
};

struct WhatsAppSettingsSection {
    WhatsAppController* wa = nullptr;
    WhatsAppGOWAInstaller* installer = nullptr;
    AppState* appState = nullptr;
    Defaults* defaults = nullptr;
    KeychainStore* keychain = nullptr;
    ui::View body(ui::Context&) const;
};

}  // namespace lf
