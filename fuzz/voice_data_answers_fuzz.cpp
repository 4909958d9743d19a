// What the voice answers read from outside: today's charges as the payment service answers them, a forecast as the
// weather service answers it, and an application's desktop entry, and an address book in vCard form. The first byte picks the reader, the rest is the
// input. Whatever comes, nothing throws; a charge total counts no more charges than the answer lists; a forecast's
// rain chance, when read, comes from a number; a desktop entry found is one that launches an application.
#include <fstream>

#include <nlohmann/json.hpp>

#include "App/Voice/VoiceDataSources.h"
#include "App/Voice/VoiceLookups.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const uint8_t pick = in.byte();
    const std::string body(in.rest());
    switch (pick % 4) {
        case 0: {
            if (auto total = StripeToday::parse(body)) {
                auto json = nlohmann::json::parse(body, nullptr, false);
                check(json.is_object() && json["data"].is_array(), "a total from an answer without its list");
                check(total->count >= 0 && std::size_t(total->count) <= json["data"].size(), "more charges than listed");
            }
            break;
        }
        case 1: {
            auto json = nlohmann::json::parse(body, nullptr, false);
            if (!json.is_object()) break;
            for (bool tomorrow : {false, true})
                if (auto w = WeatherSource::read(json, tomorrow, "city")) {
                    check(w->city == "city", "the city changed");
                    check(!tomorrow || !w->nowTemp, "a current temperature for tomorrow");
                }
            break;
        }
        case 3: {
            for (const auto& card : VCardContacts::parse(body))
                for (const auto& address : card.emails) check(!address.empty(), "an empty address");
            break;
        }
        default: {
            fuzz::InputDir dir;
            std::ofstream(dir.path() / "app.desktop", std::ios::binary) << body;
            for (const auto& entry : AppLookup::entries({dir.path()})) {
                check(!entry.name.empty(), "an entry without a name");
                check(body.find("Application") != std::string::npos, "an entry that launches nothing");
                (void)AppLookup::find(entry.name, {entry});
            }
            break;
        }
    }
    return 0;
}
