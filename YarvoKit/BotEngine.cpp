/*
 * Animates an expressive character: each update() step advances the timed tweens, picks targets
 * for pose and colour, eases the unlocked values toward them, and then runs blinks, particles and
 * small spring simulations. State changes, emotes, slaps, greetings and voice modes mostly act by
 * starting tweens or setting shared fields that the next update() reads. A running tween locks its
 * property, so easing leaves that value alone until the tween ends. Delayed steps go through the
 * main loop, and counters captured with some of them let a newer request cancel older ones. Tween
 * durations are in milliseconds; the other times are in seconds.
 */
#include "YarvoKit/BotEngine.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace lf {

// Covers the fraction `by` of the remaining distance, so 0 toward 1 with 0.5 gives 0.5 and then
// 0.75. Such a series would creep up on the target for a long time; the snap within 1e-6 makes the
// two exactly equal, which the colour comparison in update() relies on.
void easeToward(double& value, double target, double by) {
    value += (target - value) * by;
    if (std::abs(target - value) < 1e-6) value = target;
}

double easeLinear(double t) {
    return t;
}
double easeOutCubic(double t) {
    double u = 1 - t;
    return 1 - u * u * u;
}
// Both halves meet at 0.5: the first gives 4 * 0.125 just below t = 0.5, and the second has u = 1
// there and gives 1 - 1/2.
double easeInOutCubic(double t) {
    if (t < 0.5) return 4 * t * t * t;
    double u = 2 - 2 * t;
    return 1 - u * u * u / 2;
}
// Overshoots before it settles: it starts at 0, peaks near 1.1 at about t = 0.58 and returns to 1.
// A tween with this easing therefore passes its target by about a tenth of the distance travelled.
double easeOutBack(double t) {
    double u = t - 1;
    return 1 + 2.7 * u * u * u + 1.7 * u * u;
}

namespace {

// A name's position here is the index used for the tween slots, the lock bits and the field table
// in propertyRef(). Adding or moving a property means changing the enumeration, this list and that
// table together.
constexpr std::array<std::string_view, 17> kPropertyNames = {
    "yaw",
    "pitch",
    "roll",
    "tilt",
    "open",
    "sx",
    "sy",
    "oy",
    "ox",
    "tint",
    "morph",
    "hands",
    "blush",
    "es",
    "badgeS",
    "outfitPresence",
    "listenHandRaise",
};

// The properties' enumeration names them in this order.
constexpr bool namedInOrder(BotEngine::Property p, std::string_view name) {
    return kPropertyNames[size_t(p)] == name;
}
// Ties the length of the list to the last enumerator, so a property added before it without a name
// fails to compile.
static_assert(kPropertyNames.size() == size_t(BotEngine::Property::listenHandRaise) + 1);
static_assert(namedInOrder(BotEngine::Property::yaw, "yaw") && namedInOrder(BotEngine::Property::pitch, "pitch") &&
              namedInOrder(BotEngine::Property::tilt, "tilt") && namedInOrder(BotEngine::Property::open, "open") &&
              namedInOrder(BotEngine::Property::sx, "sx") && namedInOrder(BotEngine::Property::sy, "sy") &&
              namedInOrder(BotEngine::Property::oy, "oy") && namedInOrder(BotEngine::Property::ox, "ox") &&
              namedInOrder(BotEngine::Property::tint, "tint") && namedInOrder(BotEngine::Property::es, "es") &&
              namedInOrder(BotEngine::Property::listenHandRaise, "listenHandRaise"));

// Shuts the eye to 0.06 in 70 ms and reopens it in 130 ms, 200 ms in all. The list is built once
// and startTween() receives its own copy.
const std::vector<TweenKey>& blinkKeys() {
    static const std::vector<TweenKey> keys = {{0.06, 70, easeInOutCubic}, {1.0, 130, easeOutCubic}};
    return keys;
}

std::optional<EyeShape> eyeOfEmote(BotEmote e) {
    switch (e) {
        case BotEmote::love:
            return EyeShape::heart;
        case BotEmote::surprised:
            return EyeShape::dot;
        case BotEmote::proud:
            return EyeShape::star;
        case BotEmote::wink:
            return EyeShape::wink;
        case BotEmote::yawn:
            return EyeShape::tired;
        case BotEmote::happy:
            return EyeShape::happy;
        case BotEmote::annoyed:
            return EyeShape::line;
        case BotEmote::listening:
            return EyeShape::wide;
    }
    return std::nullopt;
}

// The easing factors of a step of `dt`, worked out once for each step (every engine steps by the same one at each
// frame, and the powers' tables are cold by the next frame).
struct EaseFactors {
    // The starting dt of -1 matches no real step, so the first call works the factors out.
    double dt = -1, look = 0, body = 0, colour = 0;
};
const EaseFactors& easeFactors(double dt) {
    thread_local EaseFactors f;
    // Each base is the share of the distance still left after one second: 0.25% for look, 0.08%
    // for body, 0.2% for colour. Raising it to dt makes the result independent of the frame rate,
    // since two half steps leave as much as one whole step. At dt = 1/60 the look factor is about
    // 0.095.
    if (f.dt != dt) f = {dt, 1 - std::pow(0.0025, dt), 1 - std::pow(0.0008, dt), 1 - std::pow(0.002, dt)};
    return f;
}

}  // namespace

// A dependency left null falls back to the shared loop, the shared notification centre or a fresh
// random source, so the other methods use these without checking. The sound callback may stay
// empty, and play() checks for that.
BotEngine::BotEngine(BotEngineDeps deps)
    : loop_(deps.loop ? deps.loop : &MainLoop::shared()),
      random_(deps.random ? std::move(deps.random) : std::make_shared<SeededRandom>()),
      playSound_(std::move(deps.playSound)),
      notifications_(deps.notifications ? deps.notifications : &NotificationCenter::shared()) {
    cfg = botStateCfg(BotState::idle);
    double t = now();
    // Moving the origin back by a random amount gives engines created together different phases in
    // the sine motions of update().
    t0 = t - random(0, 5);
    nextBlink = t + 1.5 + random(0, 2);
}

BotEngine::~BotEngine() = default;

double BotEngine::now() const {
    return loop_->clock().monotonic();
}

// The callback holds only a weak reference to the engine's `alive_` token, so one that comes due
// after the engine is destroyed does nothing. This is what allows callers to capture `this`.
void BotEngine::after(double seconds, std::function<void()> fn) {
    std::weak_ptr<int> alive = alive_;
    loop_->postAfter(seconds, [alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

void BotEngine::play(const std::string& sound) {
    if (playSound_) playSound_(sound);
}

// --- Tweens ---

int BotEngine::propertyIndex(std::string_view name) {
    for (size_t i = 0; i < kPropertyNames.size(); ++i)
        if (kPropertyNames[i] == name) return int(i);
    return -1;
}

double& BotEngine::propertyRef(int i) {
    // The order must match kPropertyNames entry for entry; the static assertions above check the
    // names against the enumeration but not this table. There is no range check, so callers must
    // rule out the -1 of propertyIndex() first.
    double* fields[kPropertyCount] = {&yaw,   &pitch, &roll,   &tilt,           &open,           &sx,
                                      &sy,    &oy,    &ox,     &tint,           &morph,          &hands,
                                      &blush, &es,    &badgeS, &outfitPresence, &listenHandRaise};
    return *fields[i];
}

// An unknown name reads as 0. The const_cast only reuses the table of propertyRef(); nothing is
// written through it.
double BotEngine::getProperty(std::string_view name) const {
    int i = propertyIndex(name);
    return i < 0 ? 0 : const_cast<BotEngine*>(this)->propertyRef(i);
}

// Writes the field without touching its tween, so a tween running on the same property overwrites
// the value at the next step.
void BotEngine::setProperty(std::string_view name, double value) {
    int i = propertyIndex(name);
    if (i >= 0) propertyRef(i) = value;
}

// Starts from the property's present value, so an interrupted motion continues without a jump. A
// tween already in the slot is replaced and its completion is dropped uncalled; an unknown name
// starts nothing and never calls onComplete.
void BotEngine::startTween(std::string_view name, std::vector<TweenKey> keys, std::function<void()> onComplete) {
    int i = propertyIndex(name);
    if (i < 0) return;
    Tween t;
    t.property = std::string(name);
    t.keys = std::move(keys);
    t.from = propertyRef(i);
    t.startTime = now() * 1000;
    t.onComplete = std::move(onComplete);
    tweens_[size_t(i)] = std::move(t);
    locks_.set(size_t(i));
}

// Leaves the property at the value it had reached and discards the completion without calling it.
void BotEngine::removeTween(std::string_view name) {
    int i = propertyIndex(name);
    if (i < 0) return;
    tweens_[size_t(i)].reset();
    locks_.reset(size_t(i));
}

bool BotEngine::isLocked(std::string_view name) const {
    int i = propertyIndex(name);
    return i >= 0 && locks_.test(size_t(i));
}

const Tween* BotEngine::tween(std::string_view name) const {
    int i = propertyIndex(name);
    if (i < 0 || !tweens_[size_t(i)]) return nullptr;
    return &*tweens_[size_t(i)];
}

// Moves each running tween forward by at most one key per call. The next key is timed from nowMs,
// not from the moment the last one should have ended, so after a stall of 200 ms a blink still
// needs two calls to finish.
void BotEngine::tweenStep(double nowMs) {
    // The running tweens are the locked properties (each lock is set and cleared with its tween): only theirs are
    // read, not every property's tween slot of each engine at each frame.
    const std::bitset<kPropertyCount> snapshot = locks_;
    for (size_t i = 0; i < kPropertyCount; ++i) {
        // The snapshot can be out of date, because a completion called earlier in this loop may
        // have removed another property's tween; hence the second test. A tween started on a
        // property that was unlocked at the outset waits for the next call.
        if (!snapshot[i] || !tweens_[i]) continue;
        Tween& tw = *tweens_[i];
        if (tw.keyIndex >= tw.keys.size()) {
            // An empty key list has nothing to play: it ends like a finished one.
            auto done = std::move(tw.onComplete);
            tweens_[i].reset();
            locks_.reset(i);
            if (done) done();
            continue;
        }
        const TweenKey& k = tw.keys[tw.keyIndex];
        // A segment of no length (or a negative one) is over at once; dividing by it would never reach the end.
        double t = k.duration > 0 ? std::clamp((nowMs - tw.startTime) / k.duration, 0.0, 1.0) : 1.0;
        // Every easing in this file returns 1 at t = 1, so a key ends on its target whatever its
        // curve.
        propertyRef(int(i)) = tw.from + (k.target - tw.from) * k.ease(t);
        if (t < 1) continue;
        tw.from = k.target;
        tw.keyIndex += 1;
        tw.startTime = nowMs;
        if (tw.keyIndex < tw.keys.size()) continue;
        // The completion is moved out and the slot and lock are cleared before it runs, because it
        // may start a new tween on the same property, as the outfit change does. Clearing
        // afterwards would wipe out that new tween.
        auto done = std::move(tw.onComplete);
        tweens_[i].reset();
        locks_.reset(i);
        if (done) done();
    }
}

void BotEngine::blink() {
    // A blink asked for while another tween holds `open` is dropped, not queued.
    if (!isLocked(Property::open)) startTween("open", blinkKeys());
}

// --- Frame step ---

void BotEngine::update(double dt) {
    undoMoodOffsets();
    double t = now();
    // Tweens advance before the easing below, so a property whose tween ends in this step is
    // already unlocked and starts easing toward its target in the same step.
    tweenStep(t * 1000);
    double e = t - t0;

    // Look target.
    double x = 0.62 * lookX, y = 0.5 * lookY;
    // A state with its own look direction outweighs the outside one without hiding it. With lookX
    // and cfg.look->x both 1, x becomes 0.35 * 0.62 + 0.55 = 0.767. The checks that follow
    // override this in turn, so later ones win.
    if (cfg.look) {
        x = 0.35 * x + 0.55 * cfg.look->x;
        y = 0.3 * y + 0.5 * cfg.look->y;
    }
    if (cfg.scans) x = 0.6 * std::sin(2.6 * e), y = -0.06;
    if (state == BotState::sleeping) x = 0, y = -0.14;
    if (state == BotState::dizzy) x = 0.25 * std::sin(9 * e);
    // A mini engine with nothing set to look at ignores lookX and lookY and wanders, keeping each
    // random point for 0.5 to 2 seconds.
    if (isMini && !cfg.look && state != BotState::sleeping && state != BotState::dizzy && !cfg.scans) {
        if (t > miniLookNextTime) {
            double gx = random(-0.88, 0.88);
            double gy = random(-0.55, 0.45);
            miniLookTarget = {gx, gy};
            miniLookNextTime = t + random(0.5, 2.0);
        }
        x = 0.62 * miniLookTarget.x;
        y = 0.5 * miniLookTarget.y;
    }
    tgYaw = x;
    tgPitch = y;
    // Set afresh at each step, so the listening, voice and greeting adjustments below do not pile
    // up from frame to frame.
    tgTilt = cfg.tilt;

    // Listening mode.
    if (isInListeningMode) {
        if (!listeningHasWords) {
            tgYaw += 0.06 * std::sin(1.1 * e);
            tgPitch -= 0.12;
        }
        if (listeningLevel > 0.01) tgEs = std::max(tgEs, 1 + 0.15 * listeningLevel);
    }

    // Compact voice look.
    if (isInVoiceCompact) {
        // Whoever changes voiceSubState only has to set the field; the change is noticed here and
        // its one-time tween and blink timing start once, not at each frame.
        if (voiceSubState != prevVoiceSubState) {
            prevVoiceSubState = voiceSubState;
            _applyVoiceSubStateTransition(voiceSubState);
        }
        switch (voiceSubState) {
            case BotVoiceSubState::listening:
                if (listeningLevel > 0.01) tgEs = std::max(tgEs, 1.06 + 0.16 * listeningLevel);
                break;
            case BotVoiceSubState::thinking:
                tgYaw += 0.12;
                tgPitch += 0.1;
                break;
            case BotVoiceSubState::speaking:
                if (!isLocked(Property::oy)) oy += (0.018 * std::sin(2 * M_PI * 3.5 * e) - oy) * 0.25;
                break;
            case BotVoiceSubState::none:
                break;
        }
    }

    // Greeting wave.
    if (waveStart < t && t < waveUntil) tgTilt = 0.07 * std::sin(2 * M_PI * 1.2 * (t - waveStart)) - 0.06;

    // Bounce.
    double b = cfg.bounces ? -0.07 * std::abs(std::sin(5.2 * e)) : 0;
    const EaseFactors ease = easeFactors(dt);
    if (!isLocked(Property::oy)) oy += (b - oy) * ease.body;

    // Breathing and the mini behaviours.
    if (cfg.breathes) {
        // Height and width move in opposition, so the body seems to keep its volume: at the peak
        // of a full-size breath sy is 1.035 and sx about 0.98.
        double s = std::sin(1.8 * e) * (isMini ? 0.07 : 0.035);
        tgSy = 1 + s;
        tgSx = 1 - 0.57 * s;
    } else if (isMini) {
        double s = std::sin(2.2 * e);
        tgSy = 1 + 0.04 * s;
        tgSx = 1 - 0.02 * s;
    } else {
        tgSy = tgSx = 1;
    }
    if (isMini && t > miniNextBehavior) doMiniBehaviorLoop();

    updateMood(dt, t);

    // Easing toward the targets.
    const double a = ease.look;
    // A locked property belongs to its tween and is skipped. The ones eased here drift back to
    // their targets once the tween ends; others, such as hands, blush and ox, have no easing in
    // this step, so their tweens must finish on the resting value themselves.
    if (!isLocked(Property::yaw)) easeToward(yaw, tgYaw, a);
    if (!isLocked(Property::pitch)) easeToward(pitch, tgPitch, a);
    const double k = ease.body;
    if (!isLocked(Property::tilt)) easeToward(tilt, tgTilt, k);
    if (!isLocked(Property::sy)) easeToward(sy, tgSy, k);
    if (!isLocked(Property::sx)) easeToward(sx, tgSx, k);
    if (!isLocked(Property::es)) easeToward(es, tgEs, k);
    const double c = ease.colour;
    const bool rested = col == colT;
    for (size_t i = 0; i < 3; ++i) easeToward(col[i], colT[i], c);
    // Counts the consecutive steps in which the colour is still on its way and drops to 0 when it
    // arrives.
    colourSteps = col == colT ? 0 : rested ? 1 : colourSteps + 1;

    // Blinking.
    if (t > nextBlink) {
        if (state != BotState::sleeping && state != BotState::dizzy) {
            blink();
            // The second blink comes 0.23 s later because the first takes 200 ms and blink() does
            // nothing while `open` is locked.
            if (random_->chance(0.22)) after(0.23, [this] { blink(); });
        }
        nextBlink = t + (isInListeningMode ? random(3.0, 4.5) : random(2.2, 5.4));
    }

    // Eye override expiry.
    if (eyeOverride && t > eyeOverrideUntil) {
        // A temporary eye gives way to the permanent one, which never expires, or to no override
        // when there is none.
        eyeOverride = permanentEye;
        if (permanentEye) eyeOverrideUntil = kForever;
    }

    // Ambient particles.
    if (t - lastAmbient > 1.3) {
        lastAmbient = t;
        if (cfg.zz) emit(Particle::ParticleType::z, 1);
        if (!isMini && cfg.sweat && random_->chance(0.5)) emit(Particle::ParticleType::sweat, 1);
    }

    // Particles age in update time and leave when their life is over.
    for (auto& p : particles) p.age += dt;
    std::erase_if(particles, [](const Particle& p) { return p.age >= p.life; });

    // The file-drop slot: a 4 Hz spring with damping ratio 0.6. One Euler step of 0.05 s diverges for a spring
    // this stiff and this damped (the slot would grow without bound), so it is integrated in steps of 1/120 s.
    int steps = std::max(1, int(std::ceil(dt * 120 - 1e-9)));
    // At dt = 0.05 there are 6 steps of 1/120 s. The 1e-9 above keeps a rounding error from adding
    // a step, and the minimum of one keeps this division valid when dt is 0.
    double h = dt / steps;
    for (int i = 0; i < steps; ++i) {
        // With w = 2 * pi * 4, about 25.13, the stiffness is w squared and the damping 2 * 0.6 *
        // w. The velocity is updated first and the position then uses the new one.
        slotHVel += (631.6546816697189 * (slotHTarget - slotH) - 30.159289474462014 * slotHVel) * h;
        // A spring with this damping swings past its target, so on closing it would go below zero;
        // the floor stops that.
        slotH = std::max(0.0, slotH + slotHVel * h);
    }

    // Dance level.
    double L = isDancing ? 1 : 0;
    if (L > dancingLevel)
        dancingLevel = std::min(L, dancingLevel + dt / 0.3);
    else if (L < dancingLevel)
        dancingLevel = std::max(L, dancingLevel - 2 * dt);

    // Secondary motion of hands and outfit. A step of no time has no speed (and must not divide by zero).
    double vYaw = 0, vOy = 0, vRoll = 0;
    if (dt > 0) {
        vYaw = (yaw - prevYaw) / dt;
        vOy = (oy - prevOy) / dt;
        vRoll = (roll - prevRoll) / dt;
    }
    prevYaw = yaw;
    prevOy = oy;
    prevRoll = roll;
    double rollPart = outfit != Outfit::none && outfitPresence > 0.05 ? 0.18 * vRoll : 0;
    // The clamp matters when a roll ends: `roll` drops from a full turn to 0 in one step, which
    // reads as a huge speed.
    double tx = std::clamp(-0.35 * vYaw - 2 * tilt + rollPart, -1.0, 1.0);
    double ty = std::clamp(0.5 * vOy, -1.0, 1.0);
    // A softer damped spring that trails the body's motion. squash(), slap() and greet() push it
    // by adding to its velocity, and it swings back by itself.
    physVx += (60 * (tx - physDx) - 9 * physVx) * dt;
    physVy += (60 * (ty - physDy) - 9 * physVy) * dt;
    physDx += physVx * dt;
    physDy += physVy * dt;
}

// --- State and badge ---

void BotEngine::setState(BotState newState, bool force) {
    // `force` replays the entry effects of the state the engine is already in.
    if (newState == state && !force) return;
    BotState old = state;
    state = newState;
    cfg = botStateCfg(newState);
    colT = cfg.color.rgbOrWhite();
    if (!isLocked(Property::tint)) tint = cfg.tint;
    if (!isLocked(Property::tilt)) tgTilt = cfg.tilt;
    // While an update is pending, the arrow takes the place of the state's own badge in the two
    // quiet states.
    if (updateHint && (newState == BotState::idle || newState == BotState::sleeping))
        setBadge(BadgeType::arrow(updateBlue()));
    else
        setBadge(cfg.badge);

    switch (newState) {
        case BotState::approval:
            startTween("oy", {{-0.2, 150, easeOutCubic}, {0.0, 300, easeOutBack}});
            break;
        case BotState::error:
            // The last key has to return to 0, because update() does not ease ox.
            startTween("ox", {{0.08, 50, easeOutCubic},
                              {-0.08, 70, easeInOutCubic},
                              {0.05, 70, easeInOutCubic},
                              {0.0, 90, easeOutCubic}});
            break;
        case BotState::finished:
            doRoll(0.95, 1);
            after(0.5, [this] { emit(Particle::ParticleType::spark, 5); });
            break;
        case BotState::ratelimit:
            emit(Particle::ParticleType::sweat, 1);
            break;
        case BotState::dizzy:
            doRoll(1.3, 2);
            break;
        case BotState::idle:
            if (old == BotState::idle) break;  // a forced idle to idle does not blink
            blink();
            break;
        case BotState::question:
        case BotState::working:
        case BotState::thinking:
        case BotState::searching:
        case BotState::sleeping:
            blink();
            break;
    }
}

void BotEngine::setBadge(std::optional<BadgeType> newBadge) {
    // The qualifier is needed because the member badgeKey hides the free function of that name.
    std::string key = lf::badgeKey(newBadge);
    if (key == badgeKey) return;
    badgeKey = key;
    // Shrinks the old badge in 90 ms, swaps it at 100 ms while it is invisible, then grows the new
    // one. If another badge is set within that time, the token has moved on and the older callback
    // leaves, so only the latest is shown. With no badge the scale stays at 0.
    int token = ++badgeToken;
    startTween("badgeS", {{0.0, 90, easeInOutCubic}});
    after(0.1, [this, token, newBadge] {
        if (badgeToken != token) return;
        badge = newBadge;
        if (badge) startTween("badgeS", {{1.0, 280, easeOutBack}});
    });
}

void BotEngine::setUpdateHint(bool on) {
    if (on == updateHint) return;
    updateHint = on;
    if (on)
        setBadge(BadgeType::arrow(updateBlue()));
    else
        setBadge(cfg.badge);
    if (on) blink();
}

// --- Emotes and reactions ---

void BotEngine::triggerEmote(BotEmote emote, double d, bool) {
    double t = now();
    eyeOverride = eyeOfEmote(emote);
    eyeOverrideUntil = t + (emote == BotEmote::annoyed ? 0.8 : d);
    switch (emote) {
        case BotEmote::love:
            startTween("blush",
                       {{1.0, 300, easeOutCubic}, {1.0, (d - 0.6) * 1000, easeLinear}, {0.0, 300, easeInOutCubic}});
            emit(Particle::ParticleType::heart, 4);
            startTween("oy", {{-0.1, 160, easeOutCubic}, {0.0, 300, easeOutBack}});
            break;
        case BotEmote::surprised:
            startTween("oy", {{-0.3, 140, easeOutCubic}, {0.0, 380, easeOutBack}});
            startTween("es", {{1.25, 120, easeOutCubic}, {1.0, 500, easeInOutCubic}});
            break;
        case BotEmote::proud:
            squash();
            emit(Particle::ParticleType::star, 5);
            startTween("tilt",
                       {{-0.14, 220, easeOutCubic}, {-0.14, (d - 0.5) * 1000, easeLinear}, {0.0, 280, easeInOutCubic}});
            startTween("blush",
                       {{0.7, 250, easeOutCubic}, {0.7, (d - 0.5) * 1000, easeLinear}, {0.0, 300, easeInOutCubic}});
            break;
        case BotEmote::wink:
            startTween("tilt",
                       {{0.12, 160, easeOutCubic}, {0.12, (d - 0.4) * 1000, easeLinear}, {0.0, 240, easeInOutCubic}});
            break;
        case BotEmote::yawn:
            startTween("sy", {{1.12, 500, easeInOutCubic}, {1.0, 500, easeInOutCubic}});
            startTween("sx", {{0.94, 500, easeInOutCubic}, {1.0, 500, easeInOutCubic}});
            after(0.7, [this] {
                eyeOverride = EyeShape::closed;
                emit(Particle::ParticleType::z, 2);
            });
            break;
        case BotEmote::happy:
            startTween("blush", {{0.6, 200, easeOutCubic}, {0.0, 600, easeInOutCubic}});
            break;
        case BotEmote::annoyed:
            after(0.06, [this] { play("annoyed"); });
            break;
        case BotEmote::listening:
            startTween("tilt",
                       {{-0.07, 180, easeOutCubic}, {-0.07, (d - 0.4) * 1000, easeLinear}, {0.0, 240, easeInOutCubic}});
            startTween("es", {{1.12, 200, easeOutCubic}, {1.0, 500, easeInOutCubic}});
            break;
    }
}

void BotEngine::setPermanentEmote(std::optional<BotEmote> emote) {
    permanentEmote = emote;
    if (!emote) {
        permanentEye.reset();
        // Only a lasting eye is removed here; a temporary one runs to its own end. The exact
        // comparison works because kForever is assigned, never computed.
        if (eyeOverrideUntil == kForever) {
            eyeOverride.reset();
            eyeOverrideUntil = 0;
        }
    } else if (*emote != BotEmote::wink) {
        permanentEye = eyeOverride = eyeOfEmote(*emote);
        eyeOverrideUntil = kForever;
    }
    miniNextBehavior = now() + random(0.8, 2.5);
}

void BotEngine::emit(Particle::ParticleType type, int count) {
    bool z = type == Particle::ParticleType::z;
    for (int i = 0; i < count; ++i) {
        Particle p;
        p.type = type;
        p.x = random(-0.45, 0.45) + (z ? 0.55 : 0);
        p.y = -0.7 - random(0, 0.2);
        p.vx = random(-0.175, 0.175) + (z ? 0.18 : 0);
        p.vy = -(0.45 + random(0, 0.35));
        // A negative age staggers the burst: the third particle starts at -0.28 and so reaches age
        // 0 about 0.28 s after the first.
        p.age = -0.14 * i;
        p.life = 1.3 + random(0, 0.5);
        p.rot = random(0, 2 * M_PI);
        p.size = 0.15 + random(0, 0.08);
        particles.push_back(p);
    }
}

// Height and width tweens share the same timing, 370 ms, and end at 1, the scale around which
// update() breathes.
void BotEngine::squash() {
    physVy += 0.6;
    startTween("sy", {{0.78, 70, easeOutCubic}, {1.1, 130, easeOutCubic}, {1.0, 170, easeInOutCubic}});
    startTween("sx", {{1.16, 70, easeOutCubic}, {0.95, 130, easeOutCubic}, {1.0, 170, easeInOutCubic}});
}

void BotEngine::slap() {
    interruptGreet();
    if (state == BotState::dizzy) return;
    double t = now();
    // Keeps the slaps of the last 1.7 s. Slaps at 0, 0.8 and 1.6 s make three, while at 0, 1 and 2
    // s the first has dropped out by the third.
    std::erase_if(slapTimes, [t](double s) { return !(t - s < 1.7); });
    slapTimes.push_back(t);
    play("slap");
    squash();
    // squash() has just added 0.6, so the net push is -0.6.
    physVy -= 1.2;
    physVx += random_->chance(0.5) ? 0.7 : -0.7;
    // The third slap only posts the notification and leaves the state to its receivers. Emptying
    // the list makes the next count start from nothing.
    if (slapTimes.size() >= 3) {
        slapTimes.clear();
        notifications_->post(kBotDizzyNotification);
        return;
    }
    eyeOverride = EyeShape::line;
    eyeOverrideUntil = t + 0.8;
    after(0.06, [this] { play("annoyed"); });
}

// The slot's spring in update() follows slotHTarget: it opens for 0.46 s, then closes while the
// chewing flag stays on for another 0.8 s.
void BotEngine::gulp() {
    slotHTarget = 0.42;
    after(0.46, [this] {
        slotHTarget = 0;
        isChewing = true;
        after(0.8, [this] { isChewing = false; });
    });
    startTween("sy", {{0.78, 80, easeOutCubic}, {1.18, 130, easeOutCubic}, {1.0, 220, easeOutBack}});
    startTween("sx", {{1.28, 80, easeOutCubic}, {0.92, 130, easeOutCubic}, {1.0, 220, easeOutBack}});
    blink();
}

void BotEngine::greet() {
    // The delayed steps below compare this token, so a second greet() or interruptGreet() cancels
    // those still waiting. In order: hands up at 0.25 s, wave from 0.45 to 1.55 s, then hands
    // down.
    int token = ++greetToken;
    double t = now();
    waveStart = t + 0.45;
    waveUntil = t + 1.55;
    physVx += 0.2;
    eyeOverride = EyeShape::happy;
    eyeOverrideUntil = t + 2;
    startTween("oy", {{-0.06, 220, easeOutCubic}, {0.0, 220, easeOutBack}});
    after(0.25, [this, token] {
        if (greetToken != token) return;
        startTween("hands", {{1.0, 280, easeOutCubic}});
        startTween("sy", {{0.95, 100, easeOutCubic}, {1.0, 260, easeOutBack}});
        startTween("sx", {{1.04, 100, easeOutCubic}, {1.0, 260, easeOutBack}});
        play("greet");
    });
    for (double at : {0.55, 1.5})
        after(at, [this, token] {
            if (greetToken == token) blink();
        });
    after(1.55, [this, token] {
        if (greetToken != token) return;
        waveUntil = 0;
        startTween("hands", {{0.0, 200, easeInOutCubic}});
    });
    after(1.75, [this, token] {
        if (greetToken != token) return;
        eyeOverride = EyeShape::happy;
        eyeOverrideUntil = now() + 0.3;
    });
}

void BotEngine::interruptGreet() {
    // The time test covers the first quarter of a second, when the hands are still down but the
    // greeting's steps are already pending.
    if (!(hands > 0.01 || now() < waveUntil)) return;
    greetToken += 1;
    waveUntil = 0;
    waveStart = 0;
    startTween("hands", {{0.0, 150, easeInOutCubic}});
}

void BotEngine::doRoll(double duration, double turns) {
    // Reset before startTween(), which takes its starting value from the field; otherwise a roll
    // begun during another would cover less than the full turns.
    roll = 0;
    rollTurns = turns;
    // Completions run inside update(), so the engine is always there for them.
    startTween("roll", {{2 * M_PI * turns, duration * 1000, easeInOutCubic}}, [this] {
        // For whole turns the end angle looks the same as 0, so this reset does not show.
        roll = 0;
        squash();
    });
}

// --- Listening and the compact voice look ---

void BotEngine::enterListening() {
    isInListeningMode = true;
    listeningHasWords = false;
    // Saved before setPermanentEmote() below replaces it; exitListening() puts it back.
    listeningPrevPermanentEmote = permanentEmote;
    // Must come before the hands are raised below, since it starts a tween that lowers them and
    // the later tween replaces it.
    interruptGreet();
    startTween("oy", {{-0.2, 130, easeOutCubic}, {0.0, 280, easeOutBack}});
    squash();
    setPermanentEmote(BotEmote::listening);
    startTween("tilt", {{-0.1, 200, easeOutCubic}});
    startTween("hands", {{1.0, 150, easeOutCubic}});
    startTween("listenHandRaise", {{1.0, 280, easeOutCubic}});
    play("question");
    nextBlink = now() + 2.5 + random(0, 1);
}

void BotEngine::exitListening(bool hadCommand) {
    isInListeningMode = false;
    listeningHasWords = false;
    listeningLevel = 0;
    // Restored before the happy eye is set further down, because restoring an emote can overwrite
    // the eye override. When the happy eye expires, update() falls back to the restored one.
    setPermanentEmote(listeningPrevPermanentEmote);
    listeningPrevPermanentEmote.reset();
    startTween("tilt", {{0.0, 250, easeInOutCubic}});
    startTween("listenHandRaise", {{0.0, 200, easeInOutCubic}});
    startTween("hands", {{0.0, 180, easeInOutCubic}});
    double t = now();
    if (hadCommand) {
        startTween("oy", {{-0.08, 110, easeOutCubic}, {0.0, 200, easeOutBack}});
        eyeOverride = EyeShape::happy;
        eyeOverrideUntil = t + 1;
        startTween("blush", {{0.6, 200, easeOutCubic}, {0.0, 600, easeInOutCubic}});
    } else {
        startTween("sy", {{0.93, 180, easeOutCubic}, {1.0, 350, easeOutBack}});
    }
    nextBlink = t + 1.5 + random(0, 2);
}

void BotEngine::enterVoiceCompact() {
    // Without this check a second call would save listening as the emote to return to.
    if (isInVoiceCompact) return;
    voicePrevPermanentEmote = permanentEmote;
    isInVoiceCompact = true;
    voiceSubState = BotVoiceSubState::none;
    prevVoiceSubState = BotVoiceSubState::none;
    setPermanentEmote(BotEmote::listening);
    startTween("es", {{1.06, 260, easeInOutCubic}});
    startTween("tilt", {{-0.06, 260, easeInOutCubic}});
}

void BotEngine::exitVoiceCompact() {
    // A call outside the mode would otherwise restore an empty saved emote and wipe the current
    // one.
    if (!isInVoiceCompact) return;
    isInVoiceCompact = false;
    voiceSubState = BotVoiceSubState::none;
    prevVoiceSubState = BotVoiceSubState::none;
    setPermanentEmote(voicePrevPermanentEmote);
    voicePrevPermanentEmote.reset();
    startTween("es", {{1.0, 260, easeInOutCubic}});
    startTween("tilt", {{0.0, 260, easeInOutCubic}});
}

void BotEngine::_applyVoiceSubStateTransition(BotVoiceSubState sub) {
    double t = now();
    switch (sub) {
        case BotVoiceSubState::none:
            break;
        case BotVoiceSubState::listening:
            startTween("es", {{1.06, 220, easeInOutCubic}});
            nextBlink = t + 2.0 + random(0, 0.8);
            break;
        case BotVoiceSubState::thinking:
            startTween("es", {{0.86, 280, easeInOutCubic}});
            nextBlink = t + 3.5 + random(0, 1);
            break;
        case BotVoiceSubState::speaking:
            startTween("es", {{0.72, 200, easeInOutCubic}});
            nextBlink = t + 0.12;
            break;
    }
}

// --- Mini behaviours ---

void BotEngine::doMiniBehaviorLoop() {
    double t = now();
    if (!permanentEmote) {
        miniNextBehavior = t + 3 + random(0, 2);
        return;
    }
    switch (*permanentEmote) {
        case BotEmote::love:
            emit(Particle::ParticleType::heart, 2);
            startTween("tilt", {{-0.1, 180, easeOutCubic}, {0.1, 340, easeInOutCubic}, {0.0, 220, easeInOutCubic}});
            miniNextBehavior = t + 2.6 + random(0, 1.5);
            return;
        case BotEmote::wink:
            eyeOverride = EyeShape::wink;
            eyeOverrideUntil = t + 0.55;
            startTween("tilt", {{0.13, 100, easeOutCubic}, {0.13, 320, easeLinear}, {0.0, 200, easeInOutCubic}});
            miniNextBehavior = t + 2.2 + random(0, 2);
            return;
        case BotEmote::happy:
            // A hop or jump in progress is not cut short; the behaviour tries again 0.4 s later.
            if (isLocked(Property::oy)) {
                miniNextBehavior = t + 0.4;
                return;
            }
            startTween("oy", {{-0.3, 120, easeOutCubic}, {0.03, 200, easeInOutCubic}, {0.0, 160, easeOutBack}});
            startTween("sy", {{0.82, 80, easeOutCubic},
                              {1.18, 130, easeOutCubic},
                              {0.88, 160, easeInOutCubic},
                              {1.0, 200, easeOutBack}});
            startTween("sx", {{1.15, 80, easeOutCubic},
                              {0.88, 130, easeOutCubic},
                              {1.06, 160, easeInOutCubic},
                              {1.0, 200, easeOutBack}});
            miniNextBehavior = t + 2.2 + random(0, 1.2);
            return;
        case BotEmote::annoyed:
            if (isLocked(Property::yaw)) {
                miniNextBehavior = t + 0.5;
                return;
            }
            // Shakes the head in shrinking swings for 505 ms; the lock keeps the look easing from
            // pulling against it.
            startTween("yaw", {{-0.65, 50, easeOutCubic},
                               {0.65, 90, easeInOutCubic},
                               {-0.5, 80, easeInOutCubic},
                               {0.4, 75, easeInOutCubic},
                               {-0.2, 70, easeInOutCubic},
                               {0.0, 140, easeOutCubic}});
            miniNextBehavior = t + 3 + random(0, 2.5);
            return;
        default:
            miniNextBehavior = t + 3 + random(0, 2);
            return;
    }
}

// --- Dance ---

void BotEngine::applyDance(ui::GraphicsContext& context, ui::Size size) const {
    double L = dancingLevel;
    if (L <= 0.001) return;
    double w = size.width, h = size.height;
    double R = 0.3 * w;
    double px = 0.5 * w + ox * R;
    double py = 0.5 * h + 0.5 * particleOverhang + oy * R + 0.06 * R + 0.88 * R;
    // The absolute value below peaks 112 times a minute, one hop per beat, while the signed value
    // alternates the lean from side to side.
    double beat = std::sin(M_PI * 112 / 60 * now());
    double a = std::abs(beat);
    // The sixth power confines the squash to the landing: 1 when beat is 0, but only 1/64 when it
    // is halfway.
    double pulse = std::pow(1 - a, 6);
    context.translateBy(px + 0.08 * R * beat * L, py - 0.2 * R * a * L);
    context.rotate(ui::Angle::rad(0.1 * beat * L));
    context.scaleBy(1 + 0.045 * pulse * L, 1 - 0.06 * pulse * L);
    // Undoes the first translation, so that rotation and scaling turn about the point (px, py) and
    // not the origin.
    context.translateBy(-px, -py);
}

// --- Outfit changes ---

void BotEngine::setOutfit(Outfit newOutfit, bool animated) {
    if (newOutfit == outfitTarget) return;
    outfitTarget = newOutfit;
    // Drops the completion of a change still under way, which would otherwise put on the earlier
    // outfit, and frees the property for a direct write.
    removeTween("outfitPresence");
    if (!animated) {
        outfit = newOutfit;
        outfitPresence = newOutfit != Outfit::none ? 1 : 0;
        return;
    }
    auto fadeIn = [this] { startTween("outfitPresence", {{1.0, 350, easeInOutCubic}}, [this] { squash(); }); };
    if (newOutfit == Outfit::none) {
        startTween("outfitPresence", {{0.0, 180, easeInOutCubic}}, [this] { outfit = Outfit::none; });
    } else if (outfit == Outfit::none) {
        outfit = newOutfit;
        outfitPresence = 0;
        fadeIn();
    } else {
        // Swaps at zero presence: 180 ms out, then 350 ms in, then a squash. An outfit still
        // fading out toward none also comes through here, since `outfit` changes only when that
        // fade ends.
        startTween("outfitPresence", {{0.0, 180, easeInOutCubic}}, [this, newOutfit, fadeIn] {
            outfit = newOutfit;
            fadeIn();
        });
    }
}

}  // namespace lf
