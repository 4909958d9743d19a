#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Defaults.h"
#include "YarvoKit/RawEnum.h"

namespace lf {

// What the mascot wears; auto follows the seasons and is replaced before a mascot is dressed.
enum class Outfit {
    automatic,
    none,
    partyHat,
    beanie,
    crown,
    sunglasses,
    roundGlasses,
    bow,
    scarf,
    witchHat,
    pumpkin,
    santaHat,
    bunnyEars
};

template <>
struct RawCases<Outfit> {
    static constexpr std::array<std::pair<Outfit, std::string_view>, 13> table{{
        {Outfit::automatic, "auto"},
        {Outfit::none, "none"},
        {Outfit::partyHat, "partyHat"},
        {Outfit::beanie, "beanie"},
        {Outfit::crown, "crown"},
        {Outfit::sunglasses, "sunglasses"},
        {Outfit::roundGlasses, "roundGlasses"},
        {Outfit::bow, "bow"},
        {Outfit::scarf, "scarf"},
        {Outfit::witchHat, "witchHat"},
        {Outfit::pumpkin, "pumpkin"},
        {Outfit::santaHat, "santaHat"},
        {Outfit::bunnyEars, "bunnyEars"},
    }};
};

// The label of the outfit; the English text is also its localization key.
std::string displayName(Outfit outfit);

inline constexpr const char* kOutfitStoreKey = "dudadOutfit";

// The saved choice: auto when the key is missing, not a text or not a raw value.
Outfit storedOutfit(const Defaults& defaults);

// The calendar questions the seasonal rules ask, in one calendar and time zone.
class OutfitCalendar {
  public:
    struct Day {
        int64_t year = 0;
        int month = 0;  // 1...12
        int day = 0;    // 1...31
        bool operator==(const Day&) const = default;
    };

    virtual ~OutfitCalendar() = default;
    // The day an instant (seconds since 1970) falls on; nothing when the calendar cannot say.
    virtual std::optional<Day> dayOf(double instant) const = 0;
    // 00:00 of the given day; nothing when the calendar cannot form it.
    virtual std::optional<double> startOfDay(const Day& day) const = 0;
    // Whole calendar days from one instant to another, truncated toward zero (negative when to is earlier).
    virtual std::optional<int64_t> wholeDays(double from, double to) const = 0;
    // The start of the day after the instant's day.
    virtual std::optional<double> startOfNextDay(double instant) const = 0;
};

// The Gregorian calendar in the process's local time zone (TZ).
class LocalOutfitCalendar final : public OutfitCalendar {
  public:
    std::optional<Day> dayOf(double instant) const override;
    std::optional<double> startOfDay(const Day& day) const override;
    std::optional<int64_t> wholeDays(double from, double to) const override;
    std::optional<double> startOfNextDay(double instant) const override;
};

// Easter Sunday of a Gregorian year as (month, day), by the anonymous Gregorian algorithm.
std::pair<int64_t, int64_t> easterDate(int64_t year);

// The outfit of the instant's season: partyHat, santaHat, witchHat, bunnyEars, sunglasses or none.
Outfit seasonalOutfit(double instant, const OutfitCalendar& calendar);

// Today's seasonal outfit, computed at most once per calendar day.
class SeasonalOutfitCache {
  public:
    struct Entry {
        double validUntil = 0;
        Outfit outfit = Outfit::none;
    };

    SeasonalOutfitCache(const Clock& clock, const OutfitCalendar& calendar) : clock_(clock), calendar_(calendar) {}

    // The cached outfit until the next local midnight (an hour when the calendar cannot form it).
    Outfit outfit();
    const std::optional<Entry>& entry() const { return entry_; }

  private:
    const Clock& clock_;
    const OutfitCalendar& calendar_;
    std::optional<Entry> entry_;
};

// The outfit the island mascot wears: the wardrobe preview, else a choice other than auto, else the season's.
Outfit resolveOutfit(std::optional<Outfit> preview, Outfit selection, SeasonalOutfitCache& seasonal);

}  // namespace lf
