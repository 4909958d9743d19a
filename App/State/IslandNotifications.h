#pragma once
#include <string>

#include "YarvoKit/BotEngine.h"

namespace lf {

// The island's in-process notification names, each "ledgeFinch." followed by the constant's name. Posted and
// observed on NotificationCenter::shared(), on the main thread.
namespace IslandNotification {
inline const std::string triggerEmote = "ledgeFinch.triggerEmote";  // a BotEmote
inline const std::string triggerSlap = "ledgeFinch.triggerSlap";
inline const std::string botDizzy = kBotDizzyNotification;  // posted by the bot engine
inline const std::string botGreet = "ledgeFinch.botGreet";
inline const std::string botBlink = "ledgeFinch.botBlink";
inline const std::string botSetTgEs = "ledgeFinch.botSetTgEs";  // a double
inline const std::string botGulp = "ledgeFinch.botGulp";
inline const std::string botMorphTo = "ledgeFinch.botMorphTo";  // a double
inline const std::string islandCollapse = "ledgeFinch.islandCollapse";
inline const std::string voiceShowMailCard = "ledgeFinch.voiceShowMailCard";
inline const std::string islandSendMessage = "ledgeFinch.islandSendMessage";
inline const std::string islandNewConversation = "ledgeFinch.islandNewConversation";
inline const std::string islandToggleDiff = "ledgeFinch.islandToggleDiff";
inline const std::string islandActivateCardSelection = "ledgeFinch.islandActivateCardSelection";
inline const std::string openFullSettings = "ledgeFinch.openFullSettings";  // a section name, or nothing
inline const std::string hookReveal = "ledgeFinch.hookReveal";
inline const std::string musicReveal = "ledgeFinch.musicReveal";
inline const std::string greetComplete = "ledgeFinch.greetComplete";
inline const std::string checkMondayRecap = "ledgeFinch.checkMondayRecap";
inline const std::string greetingHover = "ledgeFinch.greetingHover";
inline const std::string greetingInterrupt = "ledgeFinch.greetingInterrupt";
inline const std::string openWardrobeFromDesktop = "ledgeFinch.openWardrobeFromDesktop";
inline const std::string islandScreenChanged = "ledgeFinch.islandScreenChanged";

// Posted by the hook session model and the voice engine; the island observes them.
inline const std::string hookExpand = "ledgeFinch.hookExpand";        // an IslandView
inline const std::string voiceWoke = "ledgeFinch.voiceWoke";          // "direct" or nothing
inline const std::string voiceFinished = "ledgeFinch.voiceFinished";  // the transcript, or nothing
}  // namespace IslandNotification

}  // namespace lf
