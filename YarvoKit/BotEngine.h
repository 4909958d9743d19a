#pragma once
#include <array>
#include <bitset>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/MainLoop.h"
#include "Platform/UI/GraphicsContext.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/BotStates.h"
#include "YarvoKit/DudadMood.h"
#include "YarvoKit/EyeShape.h"
#include "YarvoKit/Outfit.h"
#include "YarvoKit/RandomSource.h"

namespace lf {

class NotificationCenter;
struct DudadH;

// BotVoiceSubState, the phase of a voice turn shown by the compact voice look, comes with AgentTask.h.

// Easing curves of the mascot's tweens, t in 0...1.
double easeLinear(double t);
double easeOutCubic(double t);
double easeInOutCubic(double t);
double easeOutBack(double t);  // overshoots past 1 before settling
// Moves `value` by `by` of the way to `target`, and onto it once within a millionth: eased alone, a value going to 0
// would change at every frame until it underflows (minutes), and with it the kept drawings of the pose keyed by it.
void easeToward(double& value, double target, double by);

// One segment of a tween: the value reached at its end, its length in milliseconds and its curve.
struct TweenKey {
    double target = 0;
    double duration = 0;
    double (*ease)(double) = easeLinear;
};

// A running animation of one tweenable property.
struct Tween {
    std::string property;
    std::vector<TweenKey> keys;
    size_t keyIndex = 0;
    double from = 0;
    double startTime = 0;  // start of the current segment, milliseconds of media time
    std::function<void()> onComplete;
};

// One decorative particle; positions in body units from the body centre, times in seconds of update time.
struct Particle {
    enum class ParticleType { heart, star, spark, sweat, z };
    ParticleType type = ParticleType::heart;
    double x = 0, y = 0;
    double vx = 0, vy = 0;
    double age = 0;  // negative while it waits to appear
    double life = 1;
    double rot = 0;
    double size = 0.15;
};

// What an engine uses from its surroundings.
struct BotEngineDeps {
    // Delayed steps run on it; its clock's monotonic time is the engine's media time. MainLoop::shared() when null.
    MainLoop* loop = nullptr;
    // Seeded from the system when null.
    std::shared_ptr<RandomSource> random;
    // Interface sounds by name ("slap", "annoyed", "greet", "question"); silent when empty.
    std::function<void(const std::string&)> playSound;
    // Where "ledgeFinch.botDizzy" is posted; NotificationCenter::shared() when null.
    NotificationCenter* notifications = nullptr;
};

inline constexpr const char* kBotDizzyNotification = "ledgeFinch.botDizzy";

// The mascot's fixed colours.
namespace DudadConst {
inline constexpr ui::Color baseTop{0.929, 0.929, 0.937, 1};     // light end of the default body colour
inline constexpr ui::Color baseBottom{0.769, 0.773, 0.792, 1};  // dark end
inline constexpr ui::Color ink{0.102, 0.082, 0.071, 1};         // eyes of the full-size mascot
inline constexpr ui::Color miniInk{0.063, 0.075, 0.102, 1};     // eyes of the mini mascot
}  // namespace DudadConst

// The mascot frame of a canvas: the size unit R, the resting half-sizes and the body centre.
struct BotFrame {
    double R = 0, rx = 0, ry = 0, cx = 0, cy = 0;
};

// One animated mascot. Hosts write their inputs into the public fields, call the commands when something happens,
// and on every frame call update(0.05) and then the five drawing passes, which only read the engine. Main thread
// only.
class BotEngine {
  public:
    static constexpr double kForever = std::numeric_limits<double>::max();

    explicit BotEngine(BotEngineDeps deps = {});
    ~BotEngine();
    BotEngine(const BotEngine&) = delete;
    BotEngine& operator=(const BotEngine&) = delete;

    // --- Stored fields ---
    bool isMini = false;
    std::optional<BotColor> bodyColor;
    bool updateHint = false;
    double yaw = 0, pitch = 0, roll = 0;
    double rollTurns = 1;
    double tilt = 0;
    double open = 1;
    double sx = 1, sy = 1;
    double oy = 0, ox = 0;
    double tint = 0;
    double morph = 0;
    double hands = 0;
    double blush = 0;
    Outfit outfit = Outfit::none;
    double es = 1;
    double badgeS = 0;
    double outfitPresence = 0;
    Outfit outfitTarget = Outfit::none;
    double physDx = 0, physDy = 0;
    double physVx = 0, physVy = 0;
    double prevYaw = 0, prevOy = 0, prevRoll = 0;
    double tgYaw = 0, tgPitch = 0, tgTilt = 0;
    double tgSy = 1, tgSx = 1;
    double tgEs = 1;
    double particleOverhang = 0;
    double slotH = 0, slotHTarget = 0, slotHVel = 0;
    bool isChewing = false;
    std::array<double, 3> col{0.902, 0.914, 0.933};
    std::array<double, 3> colT{0.902, 0.914, 0.933};
    // The steps the colour has eased since it last rested on its target (0 while it rests there).
    int colourSteps = 0;
    BotState state = BotState::idle;
    BotStateCfg cfg;
    std::optional<EyeShape> eyeOverride;
    double eyeOverrideUntil = 0;
    std::optional<EyeShape> permanentEye;
    std::optional<BotEmote> permanentEmote;
    double miniNextBehavior = 0;
    std::optional<BadgeType> badge;
    std::string badgeKey = "none";
    int badgeToken = 0;
    std::vector<Particle> particles;
    double lookX = 0, lookY = 0;
    double t0 = 0;
    double nextBlink = 0;
    double waveUntil = 0, waveStart = 0;
    int greetToken = 0;
    double lastAmbient = 0;
    std::vector<double> slapTimes;
    double listenHandRaise = 0;
    double listeningLevel = 0;
    bool isInListeningMode = false;
    bool listeningHasWords = false;
    std::optional<BotEmote> listeningPrevPermanentEmote;
    bool isDancing = false;
    double dancingLevel = 0;
    DudadMood moodTarget;
    double moodBusy = 0, moodHot = 0, moodFull = 0, moodTired = 0;
    double nextMoodDrop = 0;
    std::vector<MoodDrop> moodDrops;
    MoodHop hop;
    double moodShiftApplied = 0;
    ui::Point stressLook;
    double nextStressLook = 0;
    ui::Point stressTremble;
    double nextNervousBlink = 0;
    double moodLiftApplied = 0;
    double nextMoodYawn = 0;
    ui::Point miniLookTarget;
    double miniLookNextTime = 0;
    std::optional<BotEmote> voicePrevPermanentEmote;
    bool isInVoiceCompact = false;
    BotVoiceSubState voiceSubState = BotVoiceSubState::none;
    BotVoiceSubState prevVoiceSubState = BotVoiceSubState::none;
    // Set by a host that keeps a mini mascot where it stands from frame to frame (one at rest): its body, and its
    // eyes with it while they do not look around, are copied from pictures kept here at each level of its
    // breathing; eyes that look around, from pictures of each eye at its size and place. Null: drawn anew.
    std::shared_ptr<ui::KeptDrawingStore> stillPictures;
    // Whether such an eye within a point of the outline, whose picture inks only device pixels inside it, is kept
    // unclipped (the same pixels, without a layer and a mask of the outline for each new picture). Off, every eye
    // within a point of the outline is clipped to it: what the unclipped pictures are held against.
    bool clearOnDevice = true;

    // --- Tweens ---
    // The seventeen tweenable properties by name; any other name reads 0 and is not written.
    double getProperty(std::string_view name) const;
    void setProperty(std::string_view name, double value);
    // Starts a tween of a tweenable property from its current value, replacing a running one of the same property
    // (whose completion then never runs), and locks the property until it ends.
    void startTween(std::string_view name, std::vector<TweenKey> keys, std::function<void()> onComplete = {});
    // Removes a running tween and its lock without completing it.
    void removeTween(std::string_view name);
    bool isLocked(std::string_view name) const;
    // The tweenable properties in the order of their names, for the engine's own checks at every frame.
    enum class Property : uint8_t {
        yaw, pitch, roll, tilt, open, sx, sy, oy, ox, tint, morph, hands, blush, es, badgeS, outfitPresence,
        listenHandRaise
    };
    bool isLocked(Property p) const { return locks_.test(size_t(p)); }
    const Tween* tween(std::string_view name) const;

    // --- Frame step ---
    void update(double dt);

    // --- State and badge ---
    void setState(BotState newState, bool force = false);
    void setBadge(std::optional<BadgeType> newBadge);
    void setUpdateHint(bool on);

    // --- Emotes and reactions ---
    void triggerEmote(BotEmote emote, double duration = 1.8, bool silent = false);
    void setPermanentEmote(std::optional<BotEmote> emote);
    void emit(Particle::ParticleType type, int count);
    void squash();
    void slap();
    void gulp();
    void greet();
    void interruptGreet();
    void doRoll(double duration, double turns);

    // --- Longer behaviours ---
    void enterListening();
    void exitListening(bool hadCommand);
    void enterVoiceCompact();
    void exitVoiceCompact();
    void _applyVoiceSubStateTransition(BotVoiceSubState sub);
    void doMiniBehaviorLoop();
    void applyDance(ui::GraphicsContext& context, ui::Size size) const;
    void setOutfit(Outfit newOutfit, bool animated);

    // --- Drawing passes, in the order a host calls them ---
    void drawHandsBehind(ui::GraphicsContext context, ui::Size size) const;
    void drawOutfitBehind(ui::GraphicsContext context, ui::Size size) const;
    void draw(ui::GraphicsContext context, ui::Size size) const;
    void drawOutfitFront(ui::GraphicsContext context, ui::Size size) const;
    void drawHandsAndExtras(ui::GraphicsContext context, ui::Size size) const;

    // Whether the pose holds from frame to frame while nothing happens, so its drawings are worth keeping.
    bool keepsPose() const;
    // Whether the body's colour is on its way to a state's, past the step it set out with: each of those steps is
    // a pose of its own.
    bool colourPassing() const { return colourSteps > 1; }
    // The kept pictures of the bodies' shells (colour, tint, shade, light), which a kept pose is drawn over.
    static const ui::KeptDrawingStore& shellPictures();
    // The mascot frame of a canvas of this size.
    BotFrame frame(ui::Size size) const;
    // Where the body pass (draw) paints on a canvas of this size: the box of the outline as it stands now (moved,
    // stretched and tilted), with the room its kept pictures take; its smoothed edge is the host's to add.
    ui::Rect bodyReach(ui::Size size) const;
    // The eyes' places are worked out once for each pose a thread draws (a frame sums a drawing up, then paints
    // it) and taken again for the same pose; this forgets those of the calling thread.
    static void forgetEyePlacements();
    // The body outline centred on the origin: a superellipse of order 2.7, blended towards a rounded box by morph.
    static ui::Path dudadPath(double rx, double ry, double morph, double R);
    // A five-pointed star, one point straight up.
    static ui::Path starShape(double outer, double inner);
    // The eye shape drawn now for the state, overrides, dancing and the morph.
    EyeShape shownEye() const;
    void drawEyes(ui::GraphicsContext& ctx, const ui::Path& path, double R, double rx, double ry) const;
    void drawEyeShape(ui::GraphicsContext ctx, EyeShape shape, double w, double h, double open, double sd,
                      double R) const;

    // The engine's media time, seconds.
    double now() const;

  private:
    void tweenStep(double nowMs);
    void blink();
    void after(double seconds, std::function<void()> fn);
    void play(const std::string& sound);
    double random(double a, double b) { return random_->uniform(a, b); }

    // Mood reactions to the machine's vitals (full-size mascots only).
    void undoMoodOffsets();
    void updateMood(double dt, double now);
    void updateStress(double now);
    void throwDrop(double now);
    void drawMoodExtras(ui::GraphicsContext context, double R, double rx, double ry, double cx, double cy) const;

    // The head an outfit is drawn on, turned by `r`.
    DudadH outfitHead(double R, double r) const;
    // The body and, unless left out, its eyes, centred on the origin; `shellKept`: drawn into a pose's kept
    // picture, whose shell (drawShell) comes from a kept picture of its own.
    void drawBody(ui::GraphicsContext context, double R, bool eyes = true, bool shellKept = false) const;
    // The body's colour, tint, shade, light and heat: what it shows under its cheeks and eyes; `baseKept`: drawn
    // into a shell's kept picture, whose body colour comes from a kept picture of its own.
    void drawShell(ui::GraphicsContext& context, const ui::Path& P, double R, bool baseKept = false) const;
    // A mini mascot standing still (stillPictures): `at` is on its centre, unturned.
    void drawKeptMini(ui::GraphicsContext at, double R, EyeShape eye, const ui::KeptDrawingStore& store) const;
    // Its eyes, each from a picture of its own, over a body scaled by (Sx, Sy) at `at`.
    void drawKeptEyes(ui::GraphicsContext at, double R, double Sx, double Sy, const ui::KeptDrawingStore& store) const;
    void drawBadge(ui::GraphicsContext context, const BadgeType& b, double R, double cx, double cy) const;
    void drawParticles(ui::GraphicsContext context, double R, double cx, double cy) const;

    static constexpr size_t kPropertyCount = 17;
    static int propertyIndex(std::string_view name);
    double& propertyRef(int index);

    MainLoop* loop_;
    std::shared_ptr<RandomSource> random_;
    std::function<void(const std::string&)> playSound_;
    NotificationCenter* notifications_;
    // Delayed steps hold this weakly and do nothing once the engine is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::array<std::optional<Tween>, kPropertyCount> tweens_;
    std::bitset<kPropertyCount> locks_;
};

}  // namespace lf
