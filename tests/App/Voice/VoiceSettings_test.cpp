/*
 * Checks the voice preferences read from a Defaults store: what a getter gives when its key is
 * absent, out of range or spelled another way. The preference tests open a Defaults on a new
 * temporary home, one per case, so a key stored for one case cannot reach the next. The permission
 * test needs no store and uses two fakes that count how often they are asked.
 */
#include "App/Voice/VoiceSettings.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/Defaults.h"
#include "support/TempHome.h"
#include "tests/App/Voice/VoiceFakes.h"

using namespace lf;

TEST(VoiceSettings, DefaultsWhenNothingIsStored) {
    test::TempHome home;
    Defaults d(home.path() / "defaults.json");
    EXPECT_FALSE(d.boolValue("voiceEnabled", false));
    EXPECT_TRUE(VoiceSettings::speakEnabled(d));
    EXPECT_TRUE(VoiceSettings::captionEnabled(d));
    EXPECT_EQ(VoiceSettings::weatherCity(d), "");
    EXPECT_DOUBLE_EQ(VoiceSettings::pitch(d, "female"), 1.1);
    EXPECT_DOUBLE_EQ(VoiceSettings::pitch(d, "male"), 1.25);
    EXPECT_EQ(VoiceSettings::replyLocale(d), "en-US");
    d.setBool("voiceSpeakEnabled", false);
    d.setBool("voiceCaptionEnabled", false);
    EXPECT_FALSE(VoiceSettings::speakEnabled(d));
    EXPECT_FALSE(VoiceSettings::captionEnabled(d));
}

TEST(VoiceSettings, PitchIsClampedAndOnlyExactlyMaleReadsTheMaleKey) {
    struct Case {
        const char* key;
        double stored;
        const char* gender;
        double pitch;
    };
    // The stored 2.0 and 0.5 come back as the ends of the range, 1.6 and 0.8, while a stored 0
    // gives the male default 1.25 and not the lower end.
    const Case cases[] = {
        {"voicePitchMale", 2.0, "male", 1.6},   {"voicePitchMale", 0.5, "male", 0.8},
        {"voicePitchMale", 0, "male", 1.25},    {"voicePitchMale", 1.4, "Male", 1.1},  // the female key
        {"voicePitchFemale", 1.3, "Male", 1.3}, {"voicePitchFemale", 1.3, "female", 1.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.gender);
        test::TempHome home;
        Defaults d(home.path() / "defaults.json");
        d.setDouble(c.key, c.stored);
        EXPECT_DOUBLE_EQ(VoiceSettings::pitch(d, c.gender), c.pitch);
    }
}

TEST(VoiceSettings, OnlyExactlyFrRepliesInFrench) {
    // The match is whole and case-sensitive: even "fr-FR", the locale that "fr" leads to, gives
    // English.
    for (auto [stored, locale] : {std::pair{"fr", "fr-FR"}, std::pair{"FR", "en-US"}, std::pair{"fr-FR", "en-US"},
                                  std::pair{"en", "en-US"}}) {
        test::TempHome home;
        Defaults d(home.path() / "defaults.json");
        d.setString("voiceLanguage", stored);
        EXPECT_EQ(VoiceSettings::replyLocale(d), locale) << stored;
    }
}

namespace {
struct RefusingMic final : AudioIn {
    bool allowed = false;
    int asked = 0;
    std::unique_ptr<AudioInputEngine> makeEngine() override { return nullptr; }
    bool requestRecordPermission() override {
        ++asked;
        return allowed;
    }
};
struct CountingSpeech final : SpeechRecognition {
    // Mutable because authorized() is const and still has to count.
    mutable int asked = 0;
    std::vector<std::string> supportedLocales() const override { return {}; }
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string&) override { return nullptr; }
    std::unique_ptr<SpeechRecognizer> makeDefaultRecognizer() override { return nullptr; }
    bool authorized() const override {
        ++asked;
        return true;
    }
};
}  // namespace

TEST(VoiceSettings, ADeniedMicrophoneAsksNothingMore) {
    RefusingMic mic;
    CountingSpeech speech;
    // The refusal returns false before authorized() is reached, so the count stays 0 until the
    // microphone is allowed.
    EXPECT_FALSE(VoiceSettings::requestPermissions(mic, speech));
    EXPECT_EQ(speech.asked, 0);
    mic.allowed = true;
    EXPECT_TRUE(VoiceSettings::requestPermissions(mic, speech));
    EXPECT_EQ(speech.asked, 1);
}
