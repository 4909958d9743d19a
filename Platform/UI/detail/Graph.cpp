#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <pthread.h>

#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Observation.h"
#include "Platform/UI/detail/NodesShared.h"

namespace lf::ui::detail {

std::atomic<uint32_t> g_inPlaceBuilds{0};

namespace {
// (detail::coverWalks)
std::atomic<uint64_t> g_coverWalks{0};

// Applies a transition's effects at `t` (0 = removed state, 1 = identity) around painting.
void applyTransition(QPainter& p, const Transition::Effects& fx, double t, Size s) {
    double lerp = 1 - t;
    double dx = fx.offsetX * lerp, dy = fx.offsetY * lerp;
    if (fx.moveEdge) {
        auto e = *fx.moveEdge;
        if (contains(e, Edges::leading)) dx -= s.width * lerp;
        if (contains(e, Edges::trailing)) dx += s.width * lerp;
        if (contains(e, Edges::top)) dy -= s.height * lerp;
        if (contains(e, Edges::bottom)) dy += s.height * lerp;
    }
    p.translate(dx, dy);
    double sc = fx.scale + (1 - fx.scale) * t;
    if (sc != 1) {
        double ax = fx.scaleAnchor.x * s.width, ay = fx.scaleAnchor.y * s.height;
        p.translate(ax, ay);
        p.scale(sc, sc);
        p.translate(-ax, -ay);
    }
    p.setOpacity(p.opacity() * (fx.opacity + (1 - fx.opacity) * t));
}
// Content of a scroll view whose pixels are moved: a view that did not move with them is damaged where its pixels
// went and where it now draws.
void followShift(Graph* g, const PaintCtx& ctx, const std::optional<Element::Drawn>& before, QPointF origin,
                 const QRectF& root) {
    const QPointF d = *ctx.shifted;
    if (!before) return g->shiftMismatch(QRectF(), root);
    const QPointF want = before->origin + d;
    if (std::abs(origin.x() - want.x()) > 1e-6 || std::abs(origin.y() - want.y()) > 1e-6)
        g->shiftMismatch(before->root.translated(d), root);
}
}  // namespace

namespace {
// What a walk that draws nothing paints on: the thread's kept image, unless a walk of its own is on it already. A new
// image takes a new raster engine (its rasterizer, outline and state buffers), which the walks of the timelines that
// tick made and freed at every frame.
struct SurveyTarget {
    QImage fresh;
    QImage* image;
    SurveyTarget() {
        thread_local QImage kept(1, 1, QImage::Format_ARGB32_Premultiplied);
        image = &kept;
        if (kept.paintingActive()) {
            fresh = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
            image = &fresh;
        }
    }
};

}  // namespace

struct KeptSurveyPainter {
    QImage image{1, 1, QImage::Format_ARGB32_Premultiplied};
    QPainter painter{&image};
    bool busy = false;
};

namespace {
// The painter of a walk that draws nothing: from a graph's second such walk on, its own, kept open from one walk to
// the next (beginning a painter costs more than walking a few timelines) and handed out as a new one starts; a
// graph's first walk (a graph that draws one frame makes no picture of its own) and a walk inside such a walk begin
// one on the thread's image.
class SurveyPainting {
  public:
    explicit SurveyPainting(std::unique_ptr<KeptSurveyPainter>& kept, bool again) {
        if (!kept && again) kept = std::make_unique<KeptSurveyPainter>();
        if (!kept || kept->busy) {
            own_.emplace(target_.emplace().image);
            p_ = &*own_;
            return;
        }
        kept_ = kept.get();
        kept_->busy = true;
        p_ = &kept_->painter;
        // (A walk restores what it changes; this is the state a new painter starts in, whatever was left.)
        p_->resetTransform();
        p_->setOpacity(1);
        p_->setClipping(false);
    }
    ~SurveyPainting() {
        if (kept_) kept_->busy = false;
    }
    SurveyPainting(const SurveyPainting&) = delete;
    SurveyPainting& operator=(const SurveyPainting&) = delete;
    QPainter& painter() { return *p_; }

  private:
    KeptSurveyPainter* kept_ = nullptr;
    std::optional<SurveyTarget> target_;
    std::optional<QPainter> own_;
    QPainter* p_ = nullptr;
};

// A walk that draws nothing and takes no taps: it only learns where the views, and the moving ones, are.
PaintCtx surveyContext(QPainter& p, Graph* g, double now, double scale) {
    PaintCtx c;
    c.p = &p;
    c.graph = g;
    c.now = now;
    c.scale = scale;
    c.draw = false;
    c.hitTestable = false;
    c.surveying = true;
    return c;
}
}  // namespace

namespace {
QThreadPool* paintingPool() {
    static QThreadPool* const pool = [] {
        QThreadPool* painting = QThreadPool::globalInstance();
        painting->setMaxThreadCount(1);
        painting->setExpiryTimeout(-1);
        painting->waitForDone();
        return painting;
    }();
    return pool;
}
}  // namespace

int64_t paintThreadRunTime() {
    // (Its clock, read once on it: the thread is never let go.)
    static const std::optional<clockid_t> clock = [] {
        std::optional<clockid_t> id;
        runOnPaintThread([&id] {
            clockid_t c;
            if (pthread_getcpuclockid(pthread_self(), &c) == 0) id = c;
        });
        return id;
    }();
    timespec t{};
    if (!clock || clock_gettime(*clock, &t) != 0) return -1;
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void runOnPaintThread(const std::function<void()>& paint) {
    // One painting thread. Frames wait for each other anyway, and what a painting thread keeps for the next frame
    // (reused layers, blurs, font engines, text layouts) is its own: on the global pool each frame took whichever of
    // up to one thread per core was free, and every one of them filled its own caches.
    // It is the one thread of Qt's global pool: the raster engine splits a fill of more than 96 rows into tasks on
    // that pool unless it runs on it, and each task cost a wake-up of another thread and a wait for it (at scale 2
    // a waiting card's frames spent more in those wake-ups than in drawing). Threads the pool started before are
    // let go first.
    QThreadPool* const pool = paintingPool();
    if (pool->contains(QThread::currentThread())) return paint();
    QSemaphore done;
    const void* fits = textFitsOfThisThread();
    // start() rather than tryStart(): the previous frame's task may still be winding down on the only thread.
    pool->start([&] {
        {
            const LentTextFits lent(fits);  // read while their thread waits below for the painting to end
            paint();
        }
        done.release();
    });
    done.acquire();
}

// Painting parts, a view drawn before an opaque canvas that is not on the way down to it lies under it: the parts
// that canvas covers are left out for it and all in it (they are still clipped to, and covered over anyway).
bool leaveOutCovered(Graph& g, const Element* e, size_t depth, const PaintCtx& ctx, std::optional<PaintCtx>& narrowed,
                     std::vector<QRectF>& kept) {
    uint32_t leave = 0;
    for (size_t i = 0; i < g.covers_.size(); ++i) {
        Graph::Cover& c = g.covers_[i];
        if (c.reached || (ctx.coversLeftOut >> i & 1)) continue;
        if (depth < c.path->size() && (*c.path)[depth] == e) {
            c.reached = c.element == e;
            continue;
        }
        // (One that drew wholly apart from it has nothing to leave out; what is in it is asked again.)
        if (!e->drawn || overlaps(e->drawn->root, c.bounds)) leave |= 1u << i;
    }
    if (!leave) return false;
    auto inside = [](const QRectF& part, const QRectF& r) {
        return part.left() >= r.left() && part.right() <= r.right() && part.top() >= r.top() && part.bottom() <= r.bottom();
    };
    kept.reserve(ctx.visibleParts->size());
    for (const QRectF& part : *ctx.visibleParts) {
        bool covered = false;
        for (size_t i = 0; i < g.covers_.size() && !covered; ++i)
            if ((leave >> i & 1) && inside(part, g.covers_[i].bounds))
                for (const QRectF& r : *g.covers_[i].covered)
                    if (inside(part, r)) covered = true;
        if (!covered) kept.push_back(part);
    }
    narrowed.emplace(ctx);
    narrowed->coversLeftOut |= leave;
    narrowed->visibleParts = &kept;
    QRectF bounds;
    for (const QRectF& r : kept) bounds |= r;
    narrowed->visible = bounds;
    return true;
}

namespace {
// A view under opaque canvases that cover some of the parts being painted, walked with the parts they leave: a
// context of its own, made only here (most views of most walks take their parent's as it is).
[[gnu::noinline]] bool walkNarrowed(Graph& g, Element* e, size_t depth, PaintCtx& outer) {
    std::optional<PaintCtx> narrowed;
    std::vector<QRectF> kept;
    if (!leaveOutCovered(g, e, depth, outer, narrowed, kept)) return false;
    walkChild(e, *narrowed);
    return true;
}
}  // namespace

void paintChild(Element* e, PaintCtx& outer) {
    Graph* g = outer.graph;
    if (!g->covers_.empty() && outer.visibleParts && outer.draw && !outer.surveying && !outer.ghost &&
        !outer.drawsAll && walkNarrowed(*g, e, g->elementStack_.size(), outer))
        return;
    walkChild(e, outer);
}

namespace {
// The pixels of `box` (device pixels of `image`, on whole points) that the painter's clip lets through, found by
// filling the box through it white and then black (a pixel that was white stays white in the second). The box's
// pixels are put back.
QRegion clipPixels(QPainter& p, QImage& image, const QRect& box, double scale) {
    const QImage before = image.copy(box);
    const QRectF inPoints(box.x() / scale, box.y() / scale, box.width() / scale, box.height() / scale);
    p.save();
    p.resetTransform();
    p.setOpacity(1);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(inPoints, QColor(255, 255, 255, 255));
    const QImage white = image.copy(box);
    p.fillRect(inPoints, QColor(0, 0, 0, 255));
    const QImage black = image.copy(box);
    p.restore();
    for (int y = 0; y < box.height(); ++y)
        std::memcpy(image.scanLine(box.top() + y) + box.left() * 4, before.constScanLine(y), size_t(box.width()) * 4);
    // Row by row, the runs let through; a row with the runs of the one above joins its band.
    std::vector<QRect> bands;
    std::vector<std::pair<int, int>> runs, above;
    size_t band = 0;
    for (int y = 0; y < box.height(); ++y) {
        const auto* w = reinterpret_cast<const uint32_t*>(white.constScanLine(y));
        const auto* k = reinterpret_cast<const uint32_t*>(black.constScanLine(y));
        auto through = [&](int x) { return w[x] == 0xffffffffu && k[x] == 0xff000000u; };
        runs.clear();
        for (int x = 0; x < box.width();) {
            if (!through(x)) {
                ++x;
                continue;
            }
            const int from = x;
            while (x < box.width() && through(x)) ++x;
            runs.emplace_back(from, x - from);
        }
        if (y > 0 && runs == above && !runs.empty()) {
            for (size_t i = band; i < bands.size(); ++i) bands[i].setHeight(bands[i].height() + 1);
            continue;
        }
        band = bands.size();
        for (const auto& [from, width] : runs) bands.emplace_back(box.x() + from, box.y() + y, width, 1);
        above.swap(runs);
    }
    QRegion region;
    region.setRects(bands.data(), int(bands.size()));
    return region;
}
}  // namespace

void walkChild(Element* e, PaintCtx& ctx) {
    Graph* g = ctx.graph;
    QPainter& p = *ctx.p;
    const Rect& f = e->frame;
    if (!g->suppress_.empty() && !ctx.surveying) {
        // Left out, it still covers what it drew for the views around it: a painting after this one leaves out
        // those that lie wholly outside its parts, and one under an offset draws outside its parent's frame.
        const bool out = std::find(g->suppress_.begin(), g->suppress_.end(), e) != g->suppress_.end();
        if (out && e == g->suppressAfter_) g->suppressReached_ = true;
        if (out || (g->suppressAfter_ && g->suppressReached_)) {
            if (g->tracking_ && e->drawn) g->damage_.addBounds(e->drawn->root);
            return;
        }
    }
    if (!g->capture_.empty() && !ctx.surveying && ctx.draw && !ctx.ghost && ctx.shown && !ctx.cull && !ctx.drawsAll &&
        !ctx.clipFill && p.device() == g->captureDevice_ && ctx.base.isIdentity() &&
        p.compositionMode() == QPainter::CompositionMode_SourceOver &&
        std::find(g->capture_.begin(), g->capture_.end(), e) != g->capture_.end()) {
        // An ancestor that cuts its corners after drawing would change what this view drew.
        bool plain = true;
        for (const Element* a : g->elementStack_)
            if (a->ownDrawing().kind == Element::OwnDrawing::Kind::clip) plain = false;
        if (plain) {
            Graph::Underlay u;
            u.element = e;
            u.world = p.worldTransform();
            u.opacity = p.opacity();
            u.clipped = p.hasClipping();
            if (u.clipped) {
                const size_t i = size_t(std::find(g->capture_.begin(), g->capture_.end(), e) - g->capture_.begin());
                u.shows = clipPixels(p, *g->captureImage_, g->captureBoxes_[i], ctx.scale);
            }
            u.hitTestable = ctx.hitTestable;
            u.ancestors = g->ancestorStack_;
            u.elements = g->elementStack_;
            g->captured_.push_back(std::move(u));
        }
    }
    if (g->recordTickers_ && e->ticking && ctx.surveying && !ctx.ghost && g->tickerSet_.contains(e)) {
        Graph::TickerWalk& w = g->tickerWalks_[e];
        w.world = p.worldTransform();
        w.ctx = ctx;
        w.ctx.p = nullptr;
        w.ctx.clipFill = nullptr;
        w.ancestors = g->ancestorStack_;
        w.elements = g->elementStack_;
    }
    // Out of a scroll view's viewport, quiet (see below), and nothing could animate it: nothing to do. Its
    // animation records wait for it; what it covered counts for its parent.
    if (ctx.cull && !e->anim && !e->transition && !e->ticking && e->drawn && e->drawn->quiet && !e->drawn->moving &&
        (ctx.draw || ctx.surveying) && !ctx.ghost && !ctx.drawsAll && !g->gatherTags && g->ghosts_.empty()) {
        const QTransform at = QTransform::fromTranslate(f.x, f.y) * p.worldTransform() * ctx.base;
        const RootMap toRoot(at);
        const QRectF r = toRoot.map(e->drawn->extent);
        if (!r.intersects(*ctx.cull)) {
            if (g->tracking_) g->damage_.addBounds(r);
            const QPointF origin = toRoot.origin();
            if (ctx.shifted && g->tracking_) followShift(g, ctx, e->drawn, origin, r);
            e->drawn->root = r;
            e->drawn->origin = origin;
            return;
        }
    }
    // A subtree that draws as before, where it drew, with nothing in it moving: a survey of a rebuilt frame learns
    // nothing in it, and a painting of part of the picture that it lies outside of (gathering nothing in it) leaves it
    // as it is. Its animation records wait for it.
    // In a survey of the moving views alone only time moved since the tree was laid out: a view in them that was
    // still at the last frame's walk (no animation of it or in it ran then, and none starts without a build) holds
    // what it held, where it held it in its own frame, unless a timeline that ticks or an opaque canvas lies in it.
    // (One no walk tracked then, under a view no one saw, may have started to move meanwhile.)
    const bool stillInMovers = g->stillMoveWithMovers_ && ctx.surveying && e->drawn && !e->drawn->moving &&
                               e->drawn->walked + 1 == g->gen_ && !e->transition && !e->ticking &&
                               !g->walkedThrough(e);
    if (e->drawn && !e->drawn->moving && (!e->anim || stillInMovers) && !e->transition && !e->ticking && !ctx.ghost &&
        !ctx.drawsAll && !g->gatherTags && g->ghosts_.empty() &&
        ((ctx.surveying && ((g->diffing_ && g->subtreeAsBefore(*e) && !g->walkedThrough(e)) || stillInMovers)) ||
         (ctx.visible && ctx.draw && !ctx.surveying && (e->drawn->quiet || e->gathered.painting)))) {
        const QTransform at = QTransform::fromTranslate(f.x, f.y) * p.worldTransform() * ctx.base;
        const RootMap toRoot(at);
        const QRectF r = toRoot.map(e->drawn->extent);
        bool skip = ctx.surveying;
        if (!skip) {
            skip = !overlaps(r, *ctx.visible);
            if (!skip && ctx.visibleParts)
                skip = !anyPartOverlaps(*ctx.visibleParts, &g->partsIndex(), r);
            // One that gathered input targets takes over those of the painting before, or is walked for them.
            if (skip && !e->drawn->quiet) skip = g->takeGathered(e, at, ctx);
        }
        if (skip) {
            if (g->tracking_) g->damage_.addBounds(r);
            const QPointF origin = toRoot.origin();
            if (ctx.shifted && g->tracking_) followShift(g, ctx, e->drawn, origin, r);
            e->drawn->root = r;
            e->drawn->origin = origin;
            if (!ctx.surveying) g->skipped_ = true;
            if (stillInMovers) {
                e->drawn->walked = g->gen_;
                ++g->stillSkips_;
            }
            return;
        }
    }
    QTransform saved = p.worldTransform();
    double savedOpacity = p.opacity();
    // A subtree no one sees damages nothing, whatever moves in it.
    const bool unseen = g->tracking_ && !ctx.shown;
    if (unseen) g->tracking_ = false;
    const bool track = g->tracking_ && !ctx.ghost;
    // Its own entry first: a running animation of its frame moves this view, not its parent.
    if (track) g->damage_.push(e->ticking && !e->damagesInParts());
    const auto [x, y, w, h] = g->animateFrame(e, f, e->anim);
    // (Qt works out its matrices again at each change: most views stand at their parent's origin.)
    if (x != 0 || y != 0) p.translate(x, y);
    if (track && (x != f.x || y != f.y || w != f.width || h != f.height)) g->damage_.markMoving();
    if (e->transition && !ctx.ghost) {
        g->transitional_[e->key] = {e, p.worldTransform() * ctx.base, savedOpacity, g->ancestorStack_};
        double t = g->animateFrom(mix(e->key, Graph::kSaltInsertion), 0, 1, e->anim);
        if (t < 1) applyTransition(p, e->transition->insertion, t, {w, h});
    }
    uint64_t parent = g->ancestorStack_.empty() ? 0 : g->ancestorStack_.back();
    if (!ctx.ghost) g->paintSeq_.emplace_back(e->key, parent);
    if (!g->ghosts_.empty() && !ctx.ghost) {
        QTransform inner = p.worldTransform();
        double innerOpacity = p.opacity();
        p.setWorldTransform(saved);
        p.setOpacity(savedOpacity);
        g->drawGhosts(parent, e->key, ctx, false);
        p.setWorldTransform(inner);
        p.setOpacity(innerOpacity);
    }
    g->ancestorStack_.push_back(e->key);
    g->elementStack_.push_back(e);
    const QTransform toRootT = p.worldTransform() * ctx.base;
    const RootMap toRoot(toRootT);
    // A little room for what is drawn past the frame: strokes on the edge, glyph overhangs.
    if (track) g->damage_.addBounds(toRoot.map(QRectF(-4, -4, w + 8, h + 8)));
    // Wholly outside what is drawn, as far as it drew last time, with nothing in it moving: not drawn, so rows
    // scrolled out of view cost no shaping or filling. One that gathered input targets, presentations or
    // transitions then is still walked for them; a survey for damage and a quiet one are skipped.
    // (Outside only the damaged part it is drawn, clipped: views gather some input targets only when drawn.)
    const bool culled = (ctx.draw || ctx.surveying) && !ctx.ghost && !ctx.drawsAll && e->drawn && !e->drawn->moving &&
                        ctx.cull && !toRoot.map(e->drawn->extent).intersects(*ctx.cull);
    // Whether it is drawn: a culled one is walked without drawing.
    const bool drawing = ctx.draw && !culled;
    if (culled && track) g->damage_.addBounds(toRoot.map(e->drawn->extent));  // what it covers when drawn
    const size_t gathered = track ? g->gatheredCount(*e->owner) : 0;
    // Where what a painting gathers in it starts, for a painting that leaves it out to take over.
    const bool notesGathered = track && drawing && !ctx.surveying && g->ghosts_.empty() && e->owner == g->current_.get();
    const size_t tapsFrom = notesGathered ? e->owner->taps.size() : 0;
    const size_t scrollsFrom = notesGathered ? e->owner->scrolls.size() : 0;
    const bool beyondBefore = g->scrolledContent_, firstBefore = g->drawnFirst_;
    if (notesGathered) g->scrolledContent_ = g->drawnFirst_ = false;
    // A view drawn for the first time is not left out as drawn outside a scroll view's viewport: a later painting
    // may gather less in it.
    if (track && !e->drawn) g->drawnFirst_ = true;
    if (!culled || (!ctx.surveying && !(e->drawn->quiet && !g->gatherTags))) {
        const Size size{w, h};  // (clang 15 takes no structured binding into a lambda)
        auto paintIn = [&](PaintCtx& c) {
            const bool clips = e->clipsPainter(c);
            g->foreignClips_ += clips;
            e->paint(c, size);
            g->foreignClips_ -= clips;
        };
        if (!culled) {
            paintIn(ctx);
        } else {
            PaintCtx hidden = ctx;
            hidden.draw = false;
            paintIn(hidden);
        }
    }
    if (notesGathered) {
        const Frame& o = *e->owner;
        const size_t targets = (o.taps.size() - tapsFrom) + (o.scrolls.size() - scrollsFrom);
        // Only input and scroll targets: presentations, tags and transitions are gathered by walking.
        if (targets && !g->drawnFirst_ && g->gatheredCount(o) - gathered == targets &&
            toRoot.type <= QTransform::TxTranslate)
            e->gathered = {g->listsPainting_, g->layoutGen_, toRoot.origin(), uint32_t(tapsFrom),
                           uint32_t(o.taps.size()), uint32_t(scrollsFrom), uint32_t(o.scrolls.size()),
                           ctx.hitTestable, g->scrolledContent_};
        else
            e->gathered.painting = 0;
        g->scrolledContent_ = g->scrolledContent_ || beyondBefore;
        g->drawnFirst_ = g->drawnFirst_ || firstBefore;
    }
    if (track) {
        // Under a scroll view nothing shows outside its viewport.
        const std::optional<QRectF> within = ctx.shownWithin();
        auto [bounds, moving] = g->damage_.pop(e->key, within);
        // (One in a timeline's content: the timeline in its place, see moverWalks_.)
        const Element* inTimeline = nullptr;
        if (g->recordMovers_ && ctx.surveying && !ctx.ghost && g->damage_.poppedAnimated())
            for (auto a = g->elementStack_.begin(); a + 1 < g->elementStack_.end() && !inTimeline; ++a)
                if (g->tickerSet_.contains(*a)) inTimeline = *a;
        if (inTimeline) {
            if (std::find(g->moverTimelines_.begin(), g->moverTimelines_.end(), inTimeline) == g->moverTimelines_.end())
                g->moverTimelines_.push_back(inTimeline);
        } else if (g->recordMovers_ && ctx.surveying && !ctx.ghost && g->damage_.poppedAnimated()) {
            Graph::TickerWalk w;
            w.world = saved;
            w.ctx = ctx;
            w.ctx.p = nullptr;
            w.ctx.clipFill = nullptr;
            w.ancestors.assign(g->ancestorStack_.begin(), g->ancestorStack_.end() - 1);
            w.elements.assign(g->elementStack_.begin(), g->elementStack_.end() - 1);
            g->moverWalks_.emplace_back(e, std::move(w));
        }
        // A view of a rebuilt frame that differs from the one before damages where it was and where it is.
        if (g->diffing_ && ctx.surveying && !ctx.ghost && !g->sameAsBefore(*e)) {
            QRectF changed = e->rootBefore ? (bounds | *e->rootBefore) : bounds;
            if (within) changed &= *within;  // a scroll view shows nothing outside its viewport, a clip outside it
            if (!changed.isEmpty()) g->damage_.addChanged(changed);
        }
        const QPointF origin = toRoot.origin();
        if (ctx.shifted && !ctx.ghost) followShift(g, ctx, e->drawn, origin, bounds);
        // A survey gathers no input targets: what it learns of that is kept from the last painting.
        if (!ctx.ghost && (drawing || (ctx.surveying && !culled)))
            e->drawn = Element::Drawn{toRoot.back(bounds), moving,
                                      drawing ? g->gatheredCount(*e->owner) == gathered && !e->transition
                                                    : e->drawn && e->drawn->quiet,
                                      bounds, origin, g->gen_, g->damage_.poppedAnimatedInside()};
        else if (e->drawn && !ctx.ghost) {
            e->drawn->root = bounds;
            e->drawn->origin = origin;
        }
    }
    if (!g->ghosts_.empty() && !ctx.ghost) g->drawGhosts(e->key, 0, ctx, true);
    g->ancestorStack_.pop_back();
    g->elementStack_.pop_back();
    if (unseen) g->tracking_ = true;
    if (p.worldTransform() != saved) p.setWorldTransform(saved);
    p.setOpacity(savedOpacity);
}

bool Graph::takeGathered(Element* e, const QTransform& at, const PaintCtx& ctx) {
    Element::Gathered& k = e->gathered;
    // From the painting whose lists the time-only frame set aside, in the same layout, under the same transform.
    if (!k.painting || k.painting != gatheredBeforePainting_ || k.layout != layoutGen_ ||
        k.hitTestable != ctx.hitTestable || e->owner != current_.get() || at.type() > QTransform::TxTranslate)
        return false;
    const QPointF origin = at.map(QPointF());
    if (origin.x() != k.origin.x() || origin.y() != k.origin.y()) return false;
    Gathered& b = gatheredBefore_;
    if (k.tapsEnd > b.taps.size() || k.scrollsEnd > b.scrolls.size()) return false;
    Frame& f = *current_;
    const auto taps = uint32_t(f.taps.size()), scrolls = uint32_t(f.scrolls.size());
    // Moved: the lists set aside go at the next frame, and this subtree's record now points at the new ones.
    f.taps.insert(f.taps.end(), std::make_move_iterator(b.taps.begin() + k.taps),
                  std::make_move_iterator(b.taps.begin() + k.tapsEnd));
    f.scrolls.insert(f.scrolls.end(), std::make_move_iterator(b.scrolls.begin() + k.scrolls),
                     std::make_move_iterator(b.scrolls.begin() + k.scrollsEnd));
    k.painting = listsPainting_;
    k.taps = taps;
    k.tapsEnd = uint32_t(f.taps.size());
    k.scrolls = scrolls;
    k.scrollsEnd = uint32_t(f.scrolls.size());
    if (k.beyondViewport) scrolledContent_ = true;
    gatheredBeforeTaken_ = true;
    return true;
}

Graph::Graph() {
    root = [] { return View(); };
    clock = [] { return Clock::shared().monotonic(); };
}
namespace {
// The owner bits of window graphs alive; the last one is shared by any past 63 and never given back.
std::atomic<uint64_t> g_ownerBits{0};
constexpr uint64_t kSharedOwnerBit = uint64_t(1) << 63;
}  // namespace

Graph::~Graph() {
    *alive_ = false;
    // What it asked for stays for other graphs to find (one-frame graphs that draw the same) until its idle time
    // runs out; a window lets go of it as it closes (ViewGraph::releasePictures).
    if (ownerBit_ && ownerBit_ != kSharedOwnerBit) g_ownerBits.fetch_and(~ownerBit_);
}

uint64_t Graph::takePictureOwnerBit() {
    if (ownerBit_) return ownerBit_;
    uint64_t taken = g_ownerBits.load();
    for (;;) {
        const uint64_t free = ~taken & ~kSharedOwnerBit;
        if (!free) return ownerBit_ = kSharedOwnerBit;
        const uint64_t bit = free & -free;
        if (g_ownerBits.compare_exchange_weak(taken, taken | bit)) return ownerBit_ = bit;
    }
}

void Graph::releasePictures() {
    blurCache_.clear();
    keptLayers_.clear();
    underlays_.clear();
    captured_.clear();
}

void Graph::invalidate() {
    dirty_ = true;
    wholeNeeded_ = true;
    if (!notified_) {
        notified_ = true;
        if (onInvalidate) onInvalidate();
    }
}

std::function<void()> Graph::invalidator() {
    std::weak_ptr<bool> alive = alive_;
    return [this, alive] {
        auto a = alive.lock();
        if (!a || !*a) return;
        if (const auto& t = currentTransactionAnimation()) pendingTx_ = *t;
        invalidate();
    };
}

Graph::StateSlots& Graph::componentState(uint64_t id) {
    auto& entry = state_[id];
    entry.gen = gen_;
    return entry.slots;
}

AnyValue* Graph::previousValue(uint64_t id) {
    auto it = values_.find(id);
    return it == values_.end() ? nullptr : &it->second.value;
}

void Graph::storeValue(uint64_t id, AnyValue v) {
    auto [it, inserted] = values_.try_emplace(id);
    if (journaling_) valueJournal_.emplace_back(id, inserted ? std::nullopt : std::optional<ValueEntry>(it->second));
    it->second = {std::move(v), gen_};
}

double Graph::animateFrom(uint64_t key, double from, double target, const AnimPtr& anim) {
    auto [it, inserted] = anims_.try_emplace(key);
    AnimRecord& r = it->second;
    if (inserted) {
        r.gen = gen_;
        r.to = target;
        r.from = from;
        if (!anim) return target;
        r.anim = anim;
        r.start = now_;
    }
    return animate(key, target, nullptr);
}

double AnimRecord::valueAt(double t) const {
    if (!anim) return to;
    double e = t - start;
    double p = anim->progress(e, v0);
    if (blendFrom && e < anim->blendDuration()) {
        double w = std::clamp(e / anim->blendDuration(), 0.0, 1.0);
        w = w * w * (3 - 2 * w);
        p = blendFrom->progress(e, v0) * (1 - w) + p * w;
    }
    return from + (to - from) * p;
}

double Graph::animate(uint64_t key, double target, const AnimPtr& anim) {
    auto [it, inserted] = anims_.try_emplace(key);
    return step(it->second, inserted, target, anim);
}

double Graph::animate(uint64_t key, double target, const AnimPtr& anim, RecordRef& kept) {
    // (The map's records stay where they are as it grows: only letting records go moves them.)
    bool inserted = false;
    if (!kept.record || kept.at != animsStamp_) {
        auto [it, added] = anims_.try_emplace(key);
        inserted = added;
        kept.record = &it->second;
        kept.at = animsStamp_;
    }
    return step(*kept.record, inserted, target, anim);
}

double Graph::animatedNow(uint64_t key, double none) const {
    const auto it = anims_.find(key);
    if (it == anims_.end()) return none;
    return it->second.anim ? it->second.valueAt(now_) : it->second.to;
}

uint64_t Graph::newRecordsStamp() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

std::array<double, 4> Graph::animateFrame(Element* e, const Rect& target, const AnimPtr& anim) {
    // (The map's records stay where they are as it grows: only letting records go moves them.)
    bool inserted = false;
    if (!e->frameRecords || e->frameRecordsAt != frameAnimsStamp_) {
        auto [it, added] = frameAnims_.try_emplace(e->key);
        inserted = added;
        e->frameRecords = &it->second;
        e->frameRecordsAt = frameAnimsStamp_;
        e->restingMoves = 0;
    }
    // Still where this view found them at rest, no frame's records stepped since: the same answer, without reading
    // them (most views at most frames; the records lie apart in the heap, the view is at hand).
    const std::array<double, 4>& at = e->restingAt;
    if (e->restingMoves == frameMoves_ && !walkRecords_ && at[0] == target.x && at[1] == target.y &&
        at[2] == target.width && at[3] == target.height) {
        if (restingGen_ != gen_) {
            restingStamps_.clear();
            restingGen_ = gen_;
        }
        restingStamps_.push_back(&(*e->frameRecords)[0]);
        return at;
    }
    auto& r = *e->frameRecords;
    // Where it stood, with nothing running: what step() finds for each, in one go.
    if (!inserted && !r[0].anim && !r[1].anim && !r[2].anim && !r[3].anim && r[0].to == target.x &&
        r[1].to == target.y && r[2].to == target.width && r[3].to == target.height) {
        // (Letting records go asks only the first record's generation.)
        r[0].gen = gen_;
        if (walkRecords_)
            for (AnimRecord& a : r) walkRecords_->push_back(&a);
        e->restingAt = {r[0].to, r[1].to, r[2].to, r[3].to};
        e->restingMoves = frameMoves_;
        return e->restingAt;
    }
    ++frameMoves_;
    return {step(r[0], inserted, target.x, anim), step(r[1], inserted, target.y, anim),
            step(r[2], inserted, target.width, anim), step(r[3], inserted, target.height, anim)};
}

double Graph::step(AnimRecord& r, bool inserted, double target, const AnimPtr& anim) {
    r.gen = gen_;
    if (walkRecords_) walkRecords_->push_back(&r);
    if (inserted) {
        r.from = r.to = target;
        return target;
    }
    if (target != r.to) {
        if (anim) {
            double current = r.to, velocity = 0;
            if (r.anim) {
                // An interrupted animation hands its position and, to a spring, its velocity on.
                current = r.valueAt(now_);
                const double h = 1e-3;
                if (now_ - h >= r.start) velocity = (current - r.valueAt(now_ - h)) / h;
            }
            AnimPtr old = r.anim;
            double distance = target - current;
            r.from = current;
            r.to = target;
            r.start = now_;
            r.anim = anim;
            r.v0 = anim->isSpring() && std::abs(distance) > 1e-9 ? velocity / distance : 0;
            r.blendFrom = old && old->isSpring() && anim->isSpring() && anim->blendDuration() > 0 ? old : nullptr;
        } else {
            r.to = target;
            r.anim.reset();
            r.blendFrom.reset();
        }
    }
    if (!r.anim) return r.to;
    // A running animation and its last step both change what is drawn.
    if (tracking_) damage_.markMoving();
    double elapsed = now_ - r.start;
    if (r.anim->finished(elapsed, r.v0) && (!r.blendFrom || elapsed >= r.anim->blendDuration())) {
        r.anim.reset();
        r.blendFrom.reset();
        return r.to;
    }
    animating_ = true;
    return r.valueAt(now_);
}

void Graph::paintHidden(Element* child, PaintCtx& c, HiddenWalk& w) {
    Frame* f = current_.get();
    const QTransform at = c.p->worldTransform() * c.base;
    // Laid out again since only by a build that kept this subtree as it was: built in place around it, or built
    // anew with it the same as before (Graph::reconcile hands the walk on).
    const bool laidOutAsThen = w.layout == layoutGen_ || ((w.carried || w.layout + 1 == layoutGen_) &&
                                                          matchedInThisLayout() && subtreeAsBefore(*child));
    // (Its records are still there: none were let go since it last walked or was left out.)
    if (f && (w.frame == f || w.carried) && laidOutAsThen && prunedAt_ <= w.used && w.at == at && !c.ghost &&
        !gatherTags && ghosts_.empty()) {
        w.layout = layoutGen_;
        w.used = gen_;
        w.carried = false;
        w.frame = f;
        // Its records' generation is written only by a whole painting that lets records go (Graph::paint): most
        // frames let none go, and the records lie apart in the heap.
        if (restingGen_ != gen_) {
            restingStamps_.clear();
            restingGen_ = gen_;
        }
        restingStamps_.insert(restingStamps_.end(), w.records.begin(), w.records.end());
        if (walkRecords_) walkRecords_->insert(walkRecords_->end(), w.records.begin(), w.records.end());
        ++hiddenSkips_;
        return;
    }
    std::vector<AnimRecord*> records;
    std::vector<AnimRecord*>* outer = walkRecords_;
    walkRecords_ = &records;
    const bool wasAnimating = animating_;
    animating_ = false;
    const size_t gathered = f ? gatheredCount(*f) : 0;
    std::optional<double> next;
    bool everyFrame = false;
    if (f) {
        next = std::exchange(f->timelineNext, std::nullopt);
        everyFrame = std::exchange(f->timelineEveryFrame, false);
    }
    paintChild(child, c);
    walkRecords_ = outer;
    const bool still = f && f == current_.get() && !animating_ && gatheredCount(*f) == gathered && !f->timelineNext &&
                       !f->timelineEveryFrame && !c.ghost && ghosts_.empty();
    animating_ = animating_ || wasAnimating;
    if (f) {
        if (next) f->timelineNext = f->timelineNext ? std::min(*f->timelineNext, *next) : *next;
        f->timelineEveryFrame = f->timelineEveryFrame || everyFrame;
    }
    if (outer) outer->insert(outer->end(), records.begin(), records.end());
    if (still)
        w = HiddenWalk{f, layoutGen_, gen_, at, std::move(records)};
    else
        w = HiddenWalk{};
}

bool Graph::timeOnlyFrame() {
    Frame& f = *current_;
    now_ = clock();
    setFrameTime(now_);
    ++gen_;
    ++frameCount_;
    notified_ = false;
    animating_ = false;
    wholeFrame_ = false;
    treeKept_ = true;
    builtInPlace_ = false;
    relayoutFailed_ = false;
    // What painting gathers is gathered again (unless the painting walks nothing but a timeline: kept for that);
    // what timelines ask for, asked again.
    // The lists trade places, so that the new ones fill the room the lists before last had (taken-over targets are
    // moved into them at every frame of a window at rest).
    std::swap(gatheredBefore_.tags, f.tags);
    std::swap(gatheredBefore_.taps, f.taps);
    std::swap(gatheredBefore_.scrolls, f.scrolls);
    std::swap(gatheredBefore_.presentations, f.presentations);
    gatheredBeforePainting_ = listsPainting_;
    gatheredBeforeTaken_ = false;
    listsPainting_ = 0;
    f.tags.clear();
    f.taps.clear();
    f.scrolls.clear();
    f.presentations.clear();
    f.timelineNext.reset();
    f.timelineEveryFrame = false;
    const size_t n = f.retick.size();
    for (size_t i = 0; i < n; ++i)
        if (!f.retick[i]()) return false;
    auto relayouts = std::move(relayouts_);
    relayouts_.clear();
    if (!relayouts.empty()) ++layoutGen_;
    for (auto& fn : relayouts)
        if (!fn()) {
            relayoutFailed_ = true;
            return false;
        }
    return true;
}

void Graph::rebuildWhenSettled() {
    rebuildWhenSettled_ = true;
    if (!notified_) {
        notified_ = true;
        if (onInvalidate) onInvalidate();
    }
}

void Graph::relayoutInPlace(std::function<bool()> fn) {
    if (!rebuildOnlyWhenInvalidated || currentTransactionAnimation()) return invalidator()();
    relayouts_.push_back(std::move(fn));
    if (!notified_) {
        notified_ = true;
        if (onInvalidate) onInvalidate();
    }
}

void Graph::compareKeys() {
    if (keyedChanged_.empty()) return;
    bool differs = !current_;
    if (!current_) wholeNeeded_ = true;
    if (current_)
        for (const Frame::KeyedObservation& k : current_->keyed)
            if (keyedChanged_.count(k.object) && !(k.key() == k.value)) {
                differs = true;
                // A key of a component that can be built again in place: that component alone may be.
                if (!k.scope || !k.scope->inPlace) wholeNeeded_ = true;
                if (wholeNeeded_) break;
                if (std::find(changedScopes_.begin(), changedScopes_.end(), k.scope) == changedScopes_.end())
                    changedScopes_.push_back(k.scope);
            }
    keyedChanged_.clear();
    if (differs) {
        dirty_ = true;
        if (keyedTx_ && !pendingTx_) pendingTx_ = keyedTx_;
    }
    keyedTx_.reset();
}

bool Graph::settleKeyedChanges() {
    if (keyedChanged_.empty()) return true;
    compareKeys();
    if (dirty()) return true;
    // An animation frame about due is drawn as it would have been.
    const std::optional<double> next = nextFrameTime();
    if (next && *next <= clock() + 1.0 / 120) return true;
    // Nothing to draw now: the next change, or the next animation frame, asks again.
    notified_ = false;
    return false;
}

Frame& Graph::frame(Size size) {
    // A graph that paints no window of its own (a canvas's text) builds for the one whose frame it is part of.
    const PictureOwnerScope owner(ownerBit_ ? ownerBit_ : pictureOwner());
    blurCache_.endFrame();  // here, as a frame may be painted in several pieces
    keptLayers_.endFrame();
    retired_.clear();
    endedGhostFrames_.clear();
    compareKeys();
    // Nothing invalidated: only time moves. Animations are worked out while painting; timelines rebuild their
    // own content. The rest of the tree, its layout and its identities stay as they are.
    bool changed = dirty_ || !current_ || (rebuildWhenSettled_ && relayouts_.empty());
    if (!changed && rebuildOnlyWhenInvalidated && current_->timeOnly && rootElement_ && size == builtSize_) {
        if (timeOnlyFrame()) return *current_;
        --frameCount_;  // counted again below
        // What could not be laid out in place (a scroll view's content moved, a timeline's content changed its size)
        // changed the frame: the survey compares it with the one before, so where the old content drew is repainted.
        changed = true;
    }
    if (changed && size == builtSize_ && buildInPlace && rebuildInPlace()) return *current_;
    changedScopes_.clear();
    wholeNeeded_ = false;
    wholeFrame_ = changed;
    treeKept_ = false;
    builtInPlace_ = false;
    rebuildWhenSettled_ = false;
    ++layoutGen_;
    relayouts_.clear();  // the tree built anew lays everything out
    now_ = clock();
    setFrameTime(now_);
    ++gen_;
    ++frameCount_;
    ++buildCount_;
    dirty_ = false;
    notified_ = false;
    animating_ = false;
    previous_ = std::move(current_);
    current_ = std::make_shared<Frame>();
    listsPainting_ = gatheredBeforePainting_ = 0;
    Frame& f = *current_;

    auto made = std::make_shared<Environment>();
    if (envFn) envFn(*made);
    const std::shared_ptr<const Environment> env = std::move(made);
    const AnimPtr tx = pendingTx_ ? std::make_shared<const Animation>(*pendingTx_) : nullptr;
    BuildCtx ctx;
    ctx.graph = this;
    ctx.frame = &f;
    ctx.id = 0x600D;
    ctx.env = env;
    ctx.tx = tx;
    f.rootTx = tx;
    pendingTx_.reset();

    builtSize_ = size;
    Element* before = previous_ ? rootElement_ : nullptr;
    rootElement_ = buildSingle(root(), ctx);
    // Subtrees that lay out as their namesakes did take those sizes and places instead of being laid out anew.
    if (before) {
        std::vector<Element*> scratch;
        matchLayout(rootElement_, before, scratch);
    }
    t_adoptLayout = true;
    Size s = rootElement_->sizeThatFits(ProposedSize(size));
    rootElement_->place({(size.width - s.width) / 2, (size.height - s.height) / 2, s.width, s.height});
    t_adoptLayout = false;
    reconciled_ = before != nullptr;
    reconciledLayoutGen_ = layoutGen_;
    keptBefore_ = 0;
    if (before) {
        std::vector<Element*> scratch;
        reconcile(rootElement_, before, scratch);
    }

    // Observation follows what this frame's bodies read. An object observed only through keys asks for its keys
    // to be compared; one that any body observes whole invalidates the frame.
    std::unordered_map<ObservableObject*, Subscription> subs, keyedSubs;
    for (ObservableObject* o : f.observed) {
        if (subs.count(o)) continue;
        auto it = subscriptions_.find(o);
        if (it != subscriptions_.end()) {
            subs.emplace(o, std::move(it->second));
            subscriptions_.erase(it);
        } else {
            subs.emplace(o, o->objectWillChange().sink(invalidator()));
        }
    }
    for (Frame::KeyedObservation& k : f.keyed) {
        if (subs.count(k.object) || keyedSubs.count(k.object)) continue;
        auto it = keyedSubscriptions_.find(k.object);
        if (it != keyedSubscriptions_.end()) {
            keyedSubs.emplace(k.object, std::move(it->second));
            keyedSubscriptions_.erase(it);
        } else {
            std::weak_ptr<bool> alive = alive_;
            ObservableObject* o = k.object;
            keyedSubs.emplace(o, o->objectWillChange().sink([this, alive, o] {
                auto a = alive.lock();
                if (!a || !*a) return;
                if (const auto& t = currentTransactionAnimation()) keyedTx_ = *t;
                keyedChanged_.insert(o);
                if (!notified_) {
                    notified_ = true;
                    if (onInvalidate) onInvalidate();
                }
            }));
        }
    }
    subscriptions_ = std::move(subs);
    keyedSubscriptions_ = std::move(keyedSubs);
    keyedChanged_.clear();
    keyedTx_.reset();
    resolveFocus();

    // State and remembered values of identities no longer shown go away.
    std::erase_if(state_, [this](const auto& kv) { return kv.second.gen != gen_; });
    std::erase_if(values_, [this](const auto& kv) { return kv.second.gen != gen_; });

    // Lifecycle: appearances, disappearances, then value changes, in tree order.
    std::vector<std::function<void()>> calls;
    for (auto& [key, fn] : f.appear)
        if (!previous_ || !previous_->alive.count(key)) calls.push_back(fn);
    if (previous_)
        for (auto& [key, fn] : previous_->disappear)
            if (!f.alive.count(key)) calls.push_back(fn);
    for (auto& fn : f.afterBuild) calls.push_back(fn);
    for (auto& fn : calls)
        if (fn) fn();
    return f;
}

bool Graph::matchLayout(Element* now, const Element* before, std::vector<Element*>& scratch) {
    // `before` is the element of the same identity in the frame before, or null.
    if (!before || typeid(*now) != typeid(*before)) return false;
    bool like = now->priority == before->priority && now->isSpacer == before->isSpacer &&
                now->spacerMin == before->spacerMin && now->stackAxis == before->stackAxis && now->laysOutLike(*before);
    const size_t mark = scratch.size();
    now->children(scratch);
    const size_t kids = scratch.size() - mark;
    before->children(scratch);
    const bool sameKids = scratch.size() - mark == 2 * kids;
    like = like && sameKids;
    for (size_t i = 0; i < kids; ++i) {
        Element* k = scratch[mark + i];
        const Element* b = nullptr;
        if (sameKids && scratch[mark + kids + i]->key == k->key) {
            b = scratch[mark + kids + i];
        } else {
            like = false;
            for (size_t j = mark + kids; j < scratch.size(); ++j)
                if (scratch[j]->key == k->key) {
                    b = scratch[j];
                    break;
                }
        }
        like = matchLayout(k, b, scratch) && like;
    }
    scratch.resize(mark);
    if (like) {
        now->layoutBefore = before;
        now->adoptMeasures(*before);
    }
    return like;
}

void Graph::reconcile(Element* now, Element* before, std::vector<Element*>& scratch) {
    // `before` is the element of the same identity in the frame before, or null.
    if (!before || typeid(*now) != typeid(*before)) return;
    if (before->drawn) now->rootBefore = before->drawn->root;
    const bool sameSize = now->frame.width == before->frame.width && now->frame.height == before->frame.height;
    bool own = now->frame.x == before->frame.x && now->frame.y == before->frame.y && now->ticking == before->ticking &&
               (!now->transition || transitionSettled(now->key, before)) && now->drawsLike(*before, sameSize);
    const size_t mark = scratch.size();
    now->children(scratch);
    const size_t kids = scratch.size() - mark;
    before->children(scratch);
    // The same children in the same order, or else this view draws differently (one came or went).
    if (scratch.size() - mark != 2 * kids) own = false;
    bool all = own;
    for (size_t i = 0; i < kids; ++i) {
        Element* k = scratch[mark + i];
        Element* b = nullptr;
        if (scratch.size() - mark == 2 * kids && scratch[mark + kids + i]->key == k->key) {
            b = scratch[mark + kids + i];
        } else {
            own = all = false;
            for (size_t j = mark + kids; j < scratch.size(); ++j)
                if (scratch[j]->key == k->key) {
                    b = scratch[j];
                    break;
                }
        }
        reconcile(k, b, scratch);
        all = all && k->subtreeAsBefore;
    }
    scratch.resize(mark);
    if (!all && now->spreads()) own = false;
    now->sameAsBefore = own;
    now->subtreeAsBefore = all;
    // Draws the same pixels in the same place as before: what it covered then holds.
    if (all && before->drawn) now->drawn = before->drawn;
    if (all) now->adoptWalk(*before);
}

bool Graph::transitionSettled(uint64_t key, const Element* before) const {
    // Shown before with its transition and its insertion long over: nothing of the transition is drawn any more.
    if (!before->transition) return false;
    auto it = anims_.find(mix(key, kSaltInsertion));
    return it != anims_.end() && !it->second.anim && !it->second.blendFrom && it->second.to == 1;
}

bool Graph::animationsOver(uint64_t key, const std::vector<uint64_t>& salts) const {
    if (auto it = frameAnims_.find(key); it != frameAnims_.end())
        for (const AnimRecord& r : it->second)
            if (r.anim) return false;
    for (uint64_t salt : salts)
        if (auto it = anims_.find(mix(key, salt)); it != anims_.end() && it->second.anim) return false;
    return true;
}

void Graph::collectGhosts() {
    // Of the views with a transition painted last, those the new tree does not show leave as ghosts. The tree is
    // walked only for the keys asked about (a map of every view's key cost more than the rest of the walk): first
    // those views', then, for the ones that left, their ancestors' and the later siblings' they are drawn before.
    // A key shown several times answers with the last view of it the walk meets.
    std::unordered_map<uint64_t, const AnimPtr*> shown;  // null: not shown
    for (auto& [key, painted] : transitionalPrev_)
        if (painted.element->transition) shown.emplace(key, nullptr);
    if (shown.empty()) return;
    std::vector<Element*> stack;
    auto walk = [&] {
        stack.assign(1, rootElement_);
        while (!stack.empty()) {
            Element* e = stack.back();
            stack.pop_back();
            if (auto it = shown.find(e->key); it != shown.end()) it->second = &e->anim;
            e->children(stack);
        }
    };
    walk();
    auto isShown = [&](uint64_t key) {
        auto it = shown.find(key);
        return it != shown.end() && it->second;
    };
    // Where each view that left stood last in the painting order (its last place there).
    std::unordered_map<uint64_t, size_t> seqIndex;
    for (auto& [key, painted] : transitionalPrev_)
        if (painted.element->transition && !isShown(key)) seqIndex.emplace(key, paintSeqPrev_.size());
    if (seqIndex.empty()) return;
    for (size_t i = paintSeqPrev_.size(); i-- > 0;)
        if (auto at = seqIndex.find(paintSeqPrev_[i].first); at != seqIndex.end() && at->second == paintSeqPrev_.size())
            at->second = i;
    const size_t asked = shown.size();
    for (auto& [key, painted] : transitionalPrev_) {
        auto at = seqIndex.find(key);
        if (at == seqIndex.end()) continue;
        for (uint64_t a : painted.ancestors) shown.emplace(a, nullptr);
        const uint64_t parent = painted.ancestors.empty() ? 0 : painted.ancestors.back();
        for (size_t i = at->second + 1; i < paintSeqPrev_.size(); ++i)
            if (paintSeqPrev_[i].second == parent) shown.emplace(paintSeqPrev_[i].first, nullptr);
    }
    if (shown.size() > asked) walk();
    for (auto& [key, painted] : transitionalPrev_) {
        auto at = seqIndex.find(key);
        if (at == seqIndex.end()) continue;
        // The removal animates with the transaction of the nearest ancestor still shown.
        AnimPtr anim = current_->rootTx;
        for (auto it = painted.ancestors.rbegin(); !anim && it != painted.ancestors.rend(); ++it) {
            auto s = shown.find(*it);
            if (s != shown.end() && s->second) {
                anim = *s->second;
                break;
            }
        }
        if (!anim) continue;
        Ghost g{previous_, painted, now_, anim};
        g.parent = painted.ancestors.empty() ? 0 : painted.ancestors.back();
        if (at->second < paintSeqPrev_.size())
            for (size_t i = at->second + 1; i < paintSeqPrev_.size(); ++i)
                if (paintSeqPrev_[i].second == g.parent && isShown(paintSeqPrev_[i].first)) {
                    g.before = paintSeqPrev_[i].first;
                    break;
                }
        ghosts_.push_back(std::move(g));
    }
}

void Graph::drawGhost(Ghost& g, PaintCtx& c) {
    g.drawn = true;
    animating_ = true;
    double t = 1 - g.anim->progress(now_ - g.start);
    Element* e = g.painted.element;
    QPainter& p = *c.p;
    QTransform saved = p.worldTransform();
    double savedOpacity = p.opacity();
    p.setWorldTransform(g.painted.world * c.base.inverted());
    p.setOpacity(g.painted.opacity);
    applyTransition(p, e->transition->removal, t, e->frame.size());
    PaintCtx gc = c;
    gc.hitTestable = false;
    gc.clipFill = nullptr;
    gc.ghost = true;
    e->paint(gc, e->frame.size());
    p.setWorldTransform(saved);
    p.setOpacity(savedOpacity);
}

void Graph::drawGhosts(uint64_t parent, uint64_t before, PaintCtx& c, bool remaining) {
    for (size_t i = 0; i < ghosts_.size(); ++i) {
        Ghost& g = ghosts_[i];
        if (g.drawn || g.parent != parent || (!remaining && g.before != before)) continue;
        drawGhost(g, c);
    }
}

void DamageTracker::begin() {
    stack_.clear();
    current_.clear();
    changed_.clear();
    // A painting after a survey keeps what the survey learnt of the canvases' parts. (Swapped and cleared, not
    // moved: each map keeps its buckets from frame to frame.)
    std::swap(partsSurveyed_, partsCurrent_);
    emptyParts(partsCurrent_);
    onlyTicking_ = true;
}

void DamageTracker::emptyParts(PartsMap& m) {
    while (!m.empty()) spareParts_.nodes.push_back(m.extract(m.begin()));
}

void DamageTracker::addParts(uint64_t key, uint64_t base, const QRectF& place, const QRectF& shown,
                             std::vector<QRectF> items, std::optional<std::vector<QRectF>> baseReach) {
    if (!stack_.empty()) stack_.back().moving = false;
    auto within = [&shown](std::vector<QRectF>& list) {
        for (QRectF& r : list) r &= shown;
        std::erase_if(list, [](const QRectF& r) { return r.isEmpty(); });
    };
    within(items);
    if (baseReach) within(*baseReach);
    auto it = partsCurrent_.find(key);
    if (it == partsCurrent_.end() && spareParts_.nodes.empty()) {
        it = partsCurrent_.try_emplace(key).first;
    } else if (it == partsCurrent_.end()) {
        PartsMap::node_type n = std::move(spareParts_.nodes.back());
        spareParts_.nodes.pop_back();
        n.key() = key;
        it = partsCurrent_.insert(std::move(n)).position;
    }
    Parts& p = it->second;
    p.base = base;
    p.place = place;
    p.shown = shown;
    p.items = std::move(items);
    p.baseReach = std::move(baseReach);
}

void DamageTracker::commit() {
    // A canvas the painting left out, as nothing of it changed, holds what the survey found.
    for (auto it = partsSurveyed_.begin(); it != partsSurveyed_.end();) {
        const auto next = std::next(it);
        if (!partsCurrent_.count(it->first)) partsCurrent_.insert(partsSurveyed_.extract(it));
        it = next;
    }
    emptyParts(partsSurveyed_);
    std::swap(partsLast_, partsCurrent_);
    emptyParts(partsCurrent_);
    std::swap(last_, current_);
    current_.clear();
}

void DamageTracker::push(bool ticking) {
    stack_.push_back({QRectF(), ticking});
}

std::pair<QRectF, bool> DamageTracker::pop(uint64_t key, const std::optional<QRectF>& shown) {
    Entry e = stack_.back();
    stack_.pop_back();
    if (e.moving) current_[key] = shown ? (e.bounds & *shown) : e.bounds;
    if (e.animated) onlyTicking_ = false;
    poppedAnimated_ = e.animated;
    poppedAnimatedInside_ = e.animated || e.animatedInside;
    if (!stack_.empty()) {
        stack_.back().bounds = united(stack_.back().bounds, e.bounds);
        stack_.back().movingInside |= e.moving || e.movingInside;
        stack_.back().animatedInside |= poppedAnimatedInside_;
    }
    return {e.bounds, e.moving || e.movingInside};
}

std::vector<QRectF> DamageTracker::damageSince() const {
    // Sized once, from the lists below (a canvas's parts counted twice for the ones it told before, which are
    // about as many): one allocation a frame rather than one at each growth.
    size_t most = current_.size() + last_.size() + changed_.size() + partsLast_.size();
    for (const auto& [key, now] : partsCurrent_)
        most += 1 + 2 * (now.items.size() + (now.baseReach ? now.baseReach->size() : 0));
    std::vector<QRectF> out;
    out.reserve(most);
    for (const auto& [key, bounds] : current_) {
        QRectF r = bounds;
        if (auto it = last_.find(key); it != last_.end()) r |= it->second;
        out.push_back(r);
    }
    // What moved last time and is still now is drawn at its final place: repaint where it was.
    for (const auto& [key, bounds] : last_)
        if (!current_.count(key)) out.push_back(bounds);
    out.insert(out.end(), changed_.begin(), changed_.end());
    // A canvas that told its parts over the same base, in the same place: where its items were and are. Otherwise
    // all of it, and where it was.
    auto same = [](const QRectF& a, const QRectF& b) {
        return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6 &&
               std::abs(a.width() - b.width()) < 1e-6 && std::abs(a.height() - b.height()) < 1e-6;
    };
    for (const auto& [key, now] : partsCurrent_) {
        const auto it = partsLast_.find(key);
        const bool stays = it != partsLast_.end() && same(it->second.place, now.place) && same(it->second.shown, now.shown);
        // Over another base that says where it reaches: there too.
        if (stays && (it->second.base == now.base || (now.baseReach && it->second.baseReach))) {
            out.insert(out.end(), it->second.items.begin(), it->second.items.end());
            out.insert(out.end(), now.items.begin(), now.items.end());
            if (it->second.base != now.base) {
                out.insert(out.end(), it->second.baseReach->begin(), it->second.baseReach->end());
                out.insert(out.end(), now.baseReach->begin(), now.baseReach->end());
            }
        } else {
            out.push_back(it != partsLast_.end() ? (now.shown | it->second.shown) : now.shown);
        }
    }
    for (const auto& [key, was] : partsLast_)
        if (!partsCurrent_.count(key)) out.push_back(was.shown);
    return out;
}

std::optional<std::vector<QRectF>> Graph::damage(Size size, double scale) {
    tickersQuiet_ = false;
    coversHold_ = false;
    // Pieces at a fractional scale would not line up with the whole picture's pixels.
    if (scale != std::round(scale) || repaintWhole) return std::nullopt;
    // A rebuilt frame drawn over the one before: where the two differ, element by element.
    if (wholeFrame_ && reconciled_ && rootElement_ && ghosts_.empty() && size == paintedSize_ &&
        scale == paintedScale_ && !pruneNext_ && transitionalAllShown()) {
        // What it leaves out draws as before with nothing moving in it, but for timelines that did not tick at the
        // last frame and canvases that tell their parts (each counted still): the views on the way to those the last
        // survey found are walked through, so that such a canvas damages the parts it tells rather than all of it.
        // (The records are not written during this survey.)
        walkedThrough_.clear();
        if (current_)
            for (const Element* t : current_->tickers)
                if (const auto it = tickerWalks_.find(t); it != tickerWalks_.end())
                    walkedThrough_.push_back(&it->second.elements);
        // After an in-place build this survey also records where the timelines and the moving views are, as a whole
        // survey does: it walks every one (what it leaves out has nothing moving in it, and the ways to the timelines
        // are walked through), so the next frames walk those alone. Of the opaque views it finds only those it walks:
        // the others, found before, are kept. (The records before are set aside: the paths above point into them.)
        const bool record = keepRecordsAroundBuild();
        std::unordered_map<const Element*, TickerWalk> walksBefore;
        std::vector<OpaqueFound> opaqueBefore;
        if (record) {
            forgetCovers();
            walksBefore.swap(tickerWalks_);
            opaqueBefore.swap(opaque_);
            moverWalks_.clear();
            moverTimelines_.clear();
            recordTickers_ = recordMovers_ = true;
            tickerSet_.assign(current_->tickers.begin(), current_->tickers.end());
        }
        diffing_ = true;
        survey(scale);
        diffing_ = false;
        walkedThrough_.clear();
        if (record) {
            recordTickers_ = recordMovers_ = false;
            tickerSet_.clear();
            keepOpaqueFoundOutside(opaqueBefore);
            tickerWalksFrame_ = current_.get();
            tickerWalksGen_ = layoutGen_;
            clippedMoversLeft_ = false;
        }
        return damage_.damageSince();
    }
    if (wholeFrame_ || !rootElement_ || !ghosts_.empty() || !(size == paintedSize_) || scale != paintedScale_) {
        // A tree built anew under a scroll view whose content reaches past it: a walk without drawing first learns
        // what each view covers, so that what lies outside the viewport is not drawn.
        if (rootElement_ && ghosts_.empty() && scrolledContent_) survey(scale);
        return std::nullopt;
    }
    const bool tickersAlone = surveyTickers(scale);
    coversHold_ = tickersAlone || surveyMovers(scale);
    if (!coversHold_) {
        // The whole tree, noting where its timelines and its animated views are for the frames after it.
        recordTickers_ = recordMovers_ = current_ != nullptr;
        tickerWalks_.clear();
        tickerSet_.clear();
        moverWalks_.clear();
        moverTimelines_.clear();
        if (current_) tickerSet_.assign(current_->tickers.begin(), current_->tickers.end());
        shiftOffered_ = true;
        survey(scale);
        shiftOffered_ = false;
        clippedMoversLeft_ = false;
        recordTickers_ = recordMovers_ = false;
        tickerSet_.clear();
        tickerWalksFrame_ = current_.get();
        tickerWalksGen_ = layoutGen_;
    }
    if (!current_) return std::nullopt;
    std::vector<QRectF> out = damage_.damageSince();
    tickersQuiet_ = tickersAlone && out.empty() && !shift_;
    // A scroll view whose pixels cannot be moved repaints its viewport.
    if (shift_ && !planShift(scale, out)) {
        out.push_back(shift_->viewport.adjusted(-4, -4, 4, 4));
        shift_.reset();
    }
    // Timelines whose canvases repaint only when their drawing changes are repainted where they draw, all of each,
    // until what lies under them is kept (paintKeepingUnderlay keeps it only from a painting of all of them); from
    // then on surveyOverUnderlays paints them over that. Not when that was found not to hold.
    if (!out.empty() && underlays_.empty() && treeKept_ && quietButTickers_ && ghosts_.empty()) {
        const std::vector<const Element*>& ticking = tickingNow();
        const bool each = !ticking.empty() && std::all_of(ticking.begin(), ticking.end(), [](const Element* t) {
            return t->damagedWhenDrawingChanges() && t->drawn && t->drawn->quiet;
        });
        auto within = [&ticking](const QRectF& r) {
            return std::any_of(ticking.begin(), ticking.end(), [&r](const Element* t) { return t->drawn->root.contains(r); });
        };
        if (each && underlayRefused_ != refusalOf(ticking, scale) && std::all_of(out.begin(), out.end(), within)) {
            out.clear();
            for (const Element* t : ticking) out.push_back(t->drawn->root);
        }
    }
    return out;
}

bool Graph::keepRecordsAroundBuild() const {
    // The records were made in the layout just before this build (by the last whole survey, and the walks of the
    // moving views since), of this frame's tree: the build left it as it was but for the components' content.
    return builtInPlace_ && current_ && !builtScopes_.empty() && tickerWalksFrame_ == current_.get() &&
           tickerWalksGen_ + 1 == layoutGen_;
}

void Graph::keepOpaqueFoundOutside(std::vector<OpaqueFound>& before) {
    // One found in a component's content went with that content (its views are freed): its path holds the component,
    // which stays. So did one in a timeline's content, which the build's frame built anew. Only addresses are
    // compared until one is known to lie outside both; the survey found again those it walked.
    ElementSet timelines;
    timelines.assign(current_->tickers.begin(), current_->tickers.end());
    auto gone = [&](const std::vector<const Element*>& path) {
        for (const Element* s : builtScopes_)
            if (std::find(path.begin(), path.end(), s) != path.end()) return true;
        return std::any_of(path.begin(), path.end(), [&](const Element* a) { return timelines.contains(a); });
    };
    const size_t found = opaque_.size();
    for (OpaqueFound& o : before) {
        if (gone(o.path)) continue;
        const auto end = opaque_.begin() + long(found);
        if (std::any_of(opaque_.begin(), end, [&o](const OpaqueFound& n) { return n.element == o.element; })) continue;
        o.covered.clear();
        o.known = false;
        opaque_.push_back(std::move(o));
    }
}

bool Graph::transitionalAllShown() const {
    if (transitional_.empty()) return true;
    // Views with a transition that are still shown leave no ghost to fade out: where the frame differs from the one
    // before is all that changes. One gone fades out where it stood, which the whole picture is repainted for.
    size_t found = 0;
    std::vector<Element*> stack{rootElement_};
    while (!stack.empty() && found < transitional_.size()) {
        Element* e = stack.back();
        stack.pop_back();
        if (e->transition && transitional_.count(e->key)) ++found;
        e->children(stack);
    }
    return found == transitional_.size();
}

bool Graph::offerShift(const Element* scroller, const QRectF& viewport, QPointF delta, std::vector<QRectF> own) {
    if (!shiftOffered_ || shift_ || !tracking_ || !ghosts_.empty()) return false;
    shift_ = Shift{scroller, viewport, delta, std::move(own), {}, false, {}};
    // Repainted whole at the last frame, its pixels are right to move (or the whole viewport is repainted again).
    damage_.forget(scroller->key);
    return true;
}

namespace {
bool findPath(Element* from, const Element* to, std::vector<Element*>& path) {
    path.push_back(from);
    if (from == to) return true;
    std::vector<Element*> kids;
    from->children(kids);
    for (Element* k : kids)
        if (findPath(k, to, path)) return true;
    path.pop_back();
    return false;
}

}  // namespace

namespace {
// The path from the root down to each of `to` (empty for one not in the tree), all found in one walk of the tree
// (the island's tree holds thousands of views and a change often rebuilds several components).
std::vector<std::vector<Element*>> pathsToByWalk(Element* root, const std::vector<ScopeElement*>& to) {
    std::vector<std::vector<Element*>> paths(to.size());
    size_t left = to.size();
    std::vector<std::pair<Element*, size_t>> stack{{root, 0}};
    std::vector<Element*> path, kids;
    while (!stack.empty() && left) {
        const auto [e, depth] = stack.back();
        stack.pop_back();
        path.resize(depth);
        path.push_back(e);
        bool found = false;
        for (size_t i = 0; i < to.size(); ++i)
            if (to[i] == e && paths[i].empty()) {
                paths[i] = path;
                --left;
                found = true;
            }
        // None lies within another (they are the outermost); one that did would have no path, and not be built in
        // place.
        if (found) continue;
        kids.clear();
        e->children(kids);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return paths;
}

// Appends to `path` the views from `from` (included) down to `to`, within what `from` holds but the components in it
// (views that can be built in place), which are not gone into; false, leaving `path` as it was, when `to` is not
// there.
bool pathWithin(Element* from, const Element* to, std::vector<Element*>& path) {
    const size_t base = path.size();
    std::vector<std::pair<Element*, size_t>> stack{{from, 0}};
    std::vector<Element*> kids;
    while (!stack.empty()) {
        const auto [e, depth] = stack.back();
        stack.pop_back();
        path.resize(base + depth);
        path.push_back(e);
        if (e == to) return true;
        if (e != from && typeid(*e) == typeid(ScopeElement)) continue;
        kids.clear();
        e->children(kids);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    path.resize(base);
    return false;
}

// The path from the root down to each of `to` (empty for one not in the tree). A component that can be built in
// place stands right within the content of the one around it (its parentScope), or of the root's: each path is
// found through those around it, from the outermost in, each within the content of the one around it alone, not in
// the pages and cards beside it that are components of their own (most of the island's thousands of views). Where a
// component around one is not in the tree (its content made several views), the whole tree is walked.
std::vector<std::vector<Element*>> pathsTo(Element* root, const std::vector<ScopeElement*>& to) {
    std::unordered_map<const ScopeElement*, std::vector<Element*>> known;
    auto pathOf = [&](auto& self, const ScopeElement* s) -> const std::vector<Element*>* {
        if (auto it = known.find(s); it != known.end()) return it->second.empty() ? nullptr : &it->second;
        std::vector<Element*> path;
        Element* from = root;
        if (const ScopeElement* around = s->parentScope) {
            const std::vector<Element*>* outer = around->attached ? self(self, around) : nullptr;
            if (!outer) return nullptr;
            path.assign(outer->begin(), outer->end() - 1);
            from = outer->back();
        }
        if (!pathWithin(from, s, path)) path.clear();
        std::vector<Element*>& kept = known[s] = std::move(path);
        return kept.empty() ? nullptr : &kept;
    };
    std::vector<std::vector<Element*>> paths;
    for (const ScopeElement* s : to) {
        const std::vector<Element*>* p = pathOf(pathOf, s);
        if (!p) return pathsToByWalk(root, to);
        paths.push_back(*p);
    }
    return paths;
}

// Whether the views from the root down to `scope` (`path`), laid out anew around its new content `next`, land where
// they are, and the views beside them where they are, at the sizes those were asked before. A whole build lays out
// the path anew the same way (its views are new, their content changed) and takes the rest as it was. The
// component's remembered sizes may hold one the layout around it no longer asks (the island opening passes through
// its widths), which `next` answers otherwise. On success, the path's views remember only the sizes asked now.
bool laysOutAsBefore(Element* root, Size size, const std::vector<Element*>& path, ScopeElement& scope,
                     Element* next) {
    // Only views whose layout follows from their children's sizes alone are laid out again.
    for (const Element* a : path)
        if (!a->laysOutLike(*a)) return false;
    Element* old = scope.child;
    scope.child = next;
    std::vector<Element::Measures> kept;
    kept.reserve(path.size());
    for (Element* a : path) {
        kept.push_back(a->keptMeasures());
        a->forgetMeasures();
    }
    PathTrial trial;
    trial.path = &path;
    trial.scope = &scope;
    t_pathTrial = &trial;
    const Size s = root->sizeThatFits(ProposedSize(size));
    root->placeIn({0, 0}, {(size.width - s.width) / 2, (size.height - s.height) / 2, s.width, s.height});
    t_pathTrial = nullptr;
    scope.child = old;
    // What was measured around `next` is not what the tree shows.
    if (trial.failed) {
        for (size_t i = 0; i < path.size(); ++i) path[i]->restoreMeasures(kept[i]);
        for (auto it = trial.proposals.rbegin(); it != trial.proposals.rend(); ++it)
            it->first->placedProposal = it->second;
    }
    return !trial.failed;
}

// Calls fn for each component that can be built in place in the subtree (its root included).
template <class F>
void forEachScope(Element* root, F&& fn) {
    std::vector<Element*> stack{root};
    while (!stack.empty()) {
        Element* e = stack.back();
        stack.pop_back();
        // An exact type (ScopeElement is final): a dynamic_cast of each view cost more than the rest of the walk.
        if (typeid(*e) == typeid(ScopeElement)) fn(*static_cast<ScopeElement*>(e));
        e->children(stack);
    }
}

// The frame's lists a component's content registers in, each set aside while it is built again alone.
struct ScopedLists {
#define LF_SCOPED_MEMBER(name) decltype(Frame::name) name;
    LF_SCOPED_LISTS(LF_SCOPED_MEMBER)
#undef LF_SCOPED_MEMBER
};
}  // namespace

bool Graph::rebuildInPlace() {
    if (wholeNeeded_ || changedScopes_.empty() || !dirty_ || !rebuildOnlyWhenInvalidated || !current_ ||
        !rootElement_ || rebuildWhenSettled_ || !relayouts_.empty() || !ghosts_.empty())
        return false;
    Frame& f = *current_;
    // The outermost of the components whose keys changed: one inside another is built with it.
    std::vector<ScopeElement*> scopes;
    for (ScopeElement* s : changedScopes_) {
        bool within = false;
        for (const ScopeElement* a = s->parentScope; a && !within; a = a->parentScope)
            within = std::find(changedScopes_.begin(), changedScopes_.end(), a) != changedScopes_.end();
        if (!within) scopes.push_back(s);
    }
    // Where each stands, from the root down. Under a scroll view its content is laid out for the viewport, and
    // under a transaction modifier animated as that decides: those are built with the tree around them.
    for (ScopeElement* s : scopes)
        if (!s->inPlace || !s->attached || s->ctx->txSet ||
            std::find(f.scopes.begin(), f.scopes.end(), s) == f.scopes.end())
            return false;
    const std::vector<std::vector<Element*>> paths = pathsTo(rootElement_, scopes);
    for (size_t i = 0; i < scopes.size(); ++i) {
        if (paths[i].empty()) return false;
        for (const Element* a : paths[i])
            if (a != scopes[i] && a->clipsChildrenToFrame()) return false;
    }

    now_ = clock();
    setFrameTime(now_);
    ++gen_;
    // The timelines outside what is built show this frame's entry, as in a frame that only time moves (what is built
    // shows it already), their content counted as the build's surroundings: its survey finds their damage as a
    // survey of a kept tree does. One that cannot (its content changed its size) has the tree built anew.
    f.timelineNext.reset();
    f.timelineEveryFrame = false;
    for (size_t i = 0; i < f.retick.size(); ++i) {
        const bool built = std::any_of(scopes.begin(), scopes.end(), [i](const ScopeElement* s) {
            const auto [first, last] = s->ranges[size_t(ScopedList::retick)];
            return i >= first && i < last;
        });
        if (!built && !f.retick[i]()) return false;
    }
    // Views made from here on are this build's (Element::asBeforeAt).
    const uint32_t inPlaceBuild = g_inPlaceBuilds.fetch_add(1, std::memory_order_relaxed) + 1;
    const AnimPtr tx = pendingTx_ ? std::make_shared<const Animation>(*pendingTx_) : nullptr;
    const size_t afterBuild = f.afterBuild.size();
    journaling_ = true;
    valueJournal_.clear();
    std::vector<Element*> scratch, fresh;
    std::vector<std::function<void()>> appearing, disappearing;
    bool spliced = false, ok = true;
    for (size_t si = 0; si < scopes.size(); ++si) {
        ScopeElement& s = *scopes[si];
        Element* old = s.child;
        // The components in its content, found in one walk of it (a page's content holds hundreds of views).
        std::vector<ScopeElement*> contained;
        forEachScope(old, [&](ScopeElement& inner) { contained.push_back(&inner); });
        // The identities its content gave (with those of the components in it) give way to the new content's.
        for (ScopeElement* inner : contained) {
            f.scoped -= inner->own.size();
            for (const ScopeElement::Id& id : inner->ids)
                if (auto it = f.ids.find(id.id); it != f.ids.end() && it->second == id.element) f.ids.erase(it);
        }
        for (const ScopeElement::Id& id : s.ids)
            if (auto it = f.ids.find(id.id); it != f.ids.end() && it->second == id.element) f.ids.erase(it);
        s.ids.clear();
        // Its content's appearance and disappearance actions, set aside: those of views that stay are not called.
        std::unordered_set<uint64_t> wasAlive(s.alive.begin(), s.alive.end());
        for (const ScopeElement* inner : contained) wasAlive.insert(inner->alive.begin(), inner->alive.end());
        // The views with a transition it showed, those of the components in it too.
        std::vector<uint64_t> hadTransitions = s.transitions;
        for (const ScopeElement* inner : contained)
            hadTransitions.insert(hadTransitions.end(), inner->transitions.begin(), inner->transitions.end());
        std::sort(hadTransitions.begin(), hadTransitions.end());
        s.alive.clear();
        auto keptAppear = std::move(f.appear);
        auto keptDisappear = std::move(f.disappear);
        auto keptAlive = std::move(f.alive);
        f.appear.clear();
        f.disappear.clear();
        f.alive.clear();
        ScopedLists kept;
#define LF_SCOPED_SET_ASIDE(name)  \
    kept.name = std::move(f.name); \
    f.name.clear();
        LF_SCOPED_LISTS(LF_SCOPED_SET_ASIDE)
#undef LF_SCOPED_SET_ASIDE
        const size_t elements = f.elements.size(), scopesBuilt = f.scopes.size();
        s.inPlace = true;
        BuildCtx c = *s.ctx;
        c.tx = tx;
        c.scope = &s;
        Element* next = rebuildScope(s, c);
        // It takes the place of what it replaces only where a whole build would have put the same: one element
        // of the same priority, transition and sizes, registering as much as before. Views with a transition in it
        // are the same ones as before, none new and none gone: a whole build would animate none of them in or out.
        bool fits = next && !next->isSpacer && next->priority == old->priority && s.inPlace &&
                    !next->transition == !s.transition;
        std::vector<uint64_t> transitions, hasTransitions;
        for (size_t i = elements; fits && i < f.elements.size(); ++i)
            if (f.elements[i]->transition && f.elements[i].get() != next) transitions.push_back(f.elements[i]->key);
        if (fits) {
            hasTransitions = transitions;
            for (size_t j = scopesBuilt; j < f.scopes.size(); ++j)
                hasTransitions.insert(hasTransitions.end(), f.scopes[j]->transitions.begin(),
                                      f.scopes[j]->transitions.end());
            std::sort(hasTransitions.begin(), hasTransitions.end());
            fits = hasTransitions == hadTransitions;
        }
        // Nothing newly observed: the subscriptions stand.
        for (ObservableObject* o : f.observed)
            if (!subscriptions_.count(o)) fits = false;
        for (const Frame::KeyedObservation& k : f.keyed)
            if (!subscriptions_.count(k.object) && !keyedSubscriptions_.count(k.object)) fits = false;
        if (fits) {
            matchLayout(next, old, scratch);
            // Asked several sizes, it may remember some the layout around no longer asks (the island opening passes
            // through its widths), which its new content may answer otherwise: the path down to it is laid out anew
            // around that content instead, which leaves it the sizes asked now.
            fits = (s.askedSeveralSizes() && laysOutAsBefore(rootElement_, builtSize_, paths[si], s, next)) ||
                   s.measuresAs(*next);
        }
        if (fits) {
            t_adoptLayout = true;
            next->placeIn(s.childOrigin(), {0, 0, s.frame.width, s.frame.height});
            t_adoptLayout = false;
            // A stack around it that aligns its children by their baselines reads its baselines too.
            const std::vector<Element*>& path = paths[si];
            if (std::any_of(path.begin(), path.end(), [](const Element* a) { return a->readsBaselines(); }))
                fits = next->textBaseline(false) == old->textBaseline(false) &&
                       next->textBaseline(true) == old->textBaseline(true);
        }
        if (!fits) {
#define LF_SCOPED_PUT_BACK(name) f.name = std::move(kept.name);
            LF_SCOPED_LISTS(LF_SCOPED_PUT_BACK)
#undef LF_SCOPED_PUT_BACK
            f.appear = std::move(keptAppear);
            f.disappear = std::move(keptDisappear);
            f.alive = std::move(keptAlive);
            f.scopes.resize(scopesBuilt);
            ok = false;
            break;
        }
        // What it registered takes the place of what its content registered before, in each of the frame's lists;
        // the components in it registered from the start of the lists set aside, and those built after it (and the
        // end of those around it) move by as much as its part grew.
        std::array<std::ptrdiff_t, size_t(ScopedList::count)> grew{};
        forEachScopedList(f, [&](ScopedList l, const auto& list) {
            grew[size_t(l)] =
                std::ptrdiff_t(list.size()) - std::ptrdiff_t(s.ranges[size_t(l)].second - s.ranges[size_t(l)].first);
        });
        std::vector<ScopeElement*> built(f.scopes.begin() + long(scopesBuilt), f.scopes.end());
        f.scopes.resize(scopesBuilt);
        for (ScopeElement* inner : built)
            for (size_t l = 0; l < size_t(ScopedList::count); ++l) {
                inner->ranges[l].first += s.ranges[l].first;
                inner->ranges[l].second += s.ranges[l].first;
            }
        const size_t index = size_t(std::find(f.scopes.begin(), f.scopes.end(), &s) - f.scopes.begin());
        size_t within = index + 1;  // the components of the content replaced follow it, in the order built
        auto inside = [&s](const ScopeElement* e) {
            for (const ScopeElement* a = e->parentScope; a; a = a->parentScope)
                if (a == &s) return true;
            return false;
        };
        while (within < f.scopes.size() && inside(f.scopes[within])) ++within;
        for (size_t j = 0; j < f.scopes.size(); ++j) {
            if (j == index || (j > index && j < within)) continue;
            ScopeElement& o = *f.scopes[j];
            bool around = false;  // a component around it
            for (const ScopeElement* a = s.parentScope; a && !around && j < index; a = a->parentScope) around = a == &o;
            if (j < index && !around) continue;
            for (size_t l = 0; l < size_t(ScopedList::count); ++l) {
                if (!around) o.ranges[l].first = size_t(std::ptrdiff_t(o.ranges[l].first) + grew[l]);
                o.ranges[l].second = size_t(std::ptrdiff_t(o.ranges[l].second) + grew[l]);
            }
        }
        f.scopes.erase(f.scopes.begin() + long(index) + 1, f.scopes.begin() + long(within));
        f.scopes.insert(f.scopes.begin() + long(index) + 1, built.begin(), built.end());
        for (Frame::KeyedObservation& k : f.keyed)
            if (!k.scope) k.scope = &s;
#define LF_SCOPED_SPLICE(name)                                                                       \
    {                                                                                                \
        auto& r = s.ranges[size_t(ScopedList::name)];                                                \
        kept.name.erase(kept.name.begin() + long(r.first), kept.name.begin() + long(r.second));      \
        kept.name.insert(kept.name.begin() + long(r.first), std::make_move_iterator(f.name.begin()), \
                         std::make_move_iterator(f.name.end()));                                     \
        r.second = r.first + f.name.size();                                                          \
        f.name = std::move(kept.name);                                                               \
    }
        LF_SCOPED_LISTS(LF_SCOPED_SPLICE)
#undef LF_SCOPED_SPLICE
        // Appearances of views new to it, disappearances of views gone from it, as a whole build calls them.
        for (auto& [key, fn] : f.appear)
            if (!wasAlive.count(key)) appearing.push_back(std::move(fn));
        for (uint64_t key : wasAlive)
            if (!f.alive.count(key)) {
                if (auto it = keptDisappear.find(key); it != keptDisappear.end()) {
                    disappearing.push_back(std::move(it->second));
                    keptDisappear.erase(it);
                }
                keptAlive.erase(key);
            }
        for (auto& [key, fn] : f.disappear) keptDisappear[key] = std::move(fn);
        keptAlive.insert(f.alive.begin(), f.alive.end());
        f.appear = std::move(keptAppear);
        f.disappear = std::move(keptDisappear);
        f.alive = std::move(keptAlive);
        std::vector<std::unique_ptr<Element>> own;
        for (size_t i = elements; i < f.elements.size(); ++i) own.push_back(std::move(f.elements[i]));
        f.elements.erase(f.elements.begin() + long(elements), f.elements.end());
        f.scoped = f.scoped + own.size() - s.own.size();
        for (auto& e : s.own) retired_.push_back(std::move(e));
        s.own = std::move(own);
        next->transition.reset();  // the scope carries it, as it did
        s.transitions = std::move(transitions);
        s.child = next;
        reconcile(next, old, scratch);
        fresh.push_back(next);
        spliced = true;
    }
    journaling_ = false;
    if (!ok) {
        for (auto it = valueJournal_.rbegin(); it != valueJournal_.rend(); ++it) {
            if (it->second)
                values_[it->first] = *it->second;
            else
                values_.erase(it->first);
        }
        valueJournal_.clear();
        f.afterBuild.resize(afterBuild);
        // The tree holds content built in place that the whole build is compared with: its picture is painted whole.
        if (spliced) pruneNext_ = true;
        return false;
    }
    valueJournal_.clear();

    builtScopes_.assign(scopes.begin(), scopes.end());
    // What the survey of this frame compares: outside the content built anew, every view draws as before (those made
    // before this build and not written by it: Graph::sameAsBefore); the views around it (its content changed) draw
    // themselves as before, except those that spread what they hold.
    {
        keptBefore_ = inPlaceBuild;
        for (const auto& path : paths)
            for (Element* a : path) {
                a->asBeforeAt = inPlaceBuild;
                a->subtreeAsBefore = false;
                a->sameAsBefore = !a->spreads();
                a->rootBefore = a->drawn ? std::optional<QRectF>(a->drawn->root) : std::nullopt;
            }
        std::vector<Element*> stack;
        for (Element* n : fresh) {
            stack.push_back(n);
            while (!stack.empty()) {
                Element* e = stack.back();
                stack.pop_back();
                e->layoutBefore = nullptr;
                e->asBeforeAt = inPlaceBuild;  // (all made in this build, unless it kept some as they were)
                e->children(stack);
            }
        }
    }
    f.tags.clear();
    f.taps.clear();
    f.scrolls.clear();
    f.presentations.clear();
    ++frameCount_;
    ++buildCount_;
    ++inPlaceBuilds_;
    listsPainting_ = gatheredBeforePainting_ = 0;
    ++layoutGen_;
    reconciled_ = true;
    reconciledLayoutGen_ = layoutGen_;
    wholeFrame_ = true;
    treeKept_ = false;
    builtInPlace_ = true;
    relayoutFailed_ = false;
    dirty_ = false;
    notified_ = false;
    animating_ = false;
    pendingTx_.reset();
    keyedChanged_.clear();
    keyedTx_.reset();
    changedScopes_.clear();
    resolveFocus();
    // Lifecycle, as a whole build calls it: appearances, disappearances, then the content's value changes.
    std::vector<std::function<void()>> calls = std::move(appearing);
    for (auto& fn : disappearing) calls.push_back(std::move(fn));
    for (size_t i = afterBuild; i < f.afterBuild.size(); ++i) calls.push_back(std::move(f.afterBuild[i]));
    f.afterBuild.resize(afterBuild);
    for (auto& fn : calls)
        if (fn) fn();
    return true;
}

namespace {

// A custom shape's reach: its outline runs along its frame's sides but within boxes at the corners, once around.
std::optional<double> customCornerReach(const Shape& shape, double w, double h) {
    if (!shape.custom || !(w > 0) || !(h > 0)) return std::nullopt;
    // Asked of its path in the frame at the origin: one that lies elsewhere or has another size reaches nowhere.
    const Path path = shape.path({0, 0, w, h});
    const double eps = 1e-6 * std::max({1.0, w, h});
    auto on = [eps](double v, double at) { return std::abs(v - at) <= eps; };
    // Along each side (top, bottom, left, right): the stretches of it the outline runs on. (Kept from call to call
    // for their room: the island's outline is asked at every frame.)
    thread_local std::array<std::vector<std::pair<double, double>>, 4> sides;
    for (auto& side : sides) side.clear();
    double reach = 0;
    std::optional<Point> current, start;
    int subpaths = 0;
    auto segment = [&](const Point* pts, size_t n) {
        double x0 = w, x1 = 0, y0 = h, y1 = 0;
        for (size_t i = 0; i < n; ++i) {
            if (pts[i].x < -eps || pts[i].x > w + eps || pts[i].y < -eps || pts[i].y > h + eps) return false;
            x0 = std::min(x0, pts[i].x), x1 = std::max(x1, pts[i].x);
            y0 = std::min(y0, pts[i].y), y1 = std::max(y1, pts[i].y);
        }
        // A curve lies within the hull of its points.
        if (on(y0, 0) && on(y1, 0)) return sides[0].emplace_back(x0, x1), true;
        if (on(y0, h) && on(y1, h)) return sides[1].emplace_back(x0, x1), true;
        if (on(x0, 0) && on(x1, 0)) return sides[2].emplace_back(y0, y1), true;
        if (on(x0, w) && on(x1, w)) return sides[3].emplace_back(y0, y1), true;
        // Off the sides: within a box at one corner, as far into it as the nearest corner's box must reach.
        const double across = std::min(x1, w - x0), down = std::min(y1, h - y0);
        reach = std::max({reach, across, down});
        return true;
    };
    for (const Path::Element& e : path.elements()) {
        Point pts[4];
        size_t n = 0;
        switch (e.op) {
            case Path::Op::move:
                if (++subpaths > 1) return std::nullopt;  // a second outline may cut a hole
                current = start = e.p[0];
                continue;
            case Path::Op::close:
                if (!current || !start) return std::nullopt;
                pts[n++] = *current, pts[n++] = *start;
                current = start;
                break;
            default: {
                if (!current) return std::nullopt;
                const size_t points = e.op == Path::Op::line ? 1 : e.op == Path::Op::quad ? 2 : 3;
                pts[n++] = *current;
                for (size_t i = 0; i < points; ++i) pts[n++] = e.p[i];
                current = pts[n - 1];
            }
        }
        if (!segment(pts, n)) return std::nullopt;
    }
    if (current && start && !(on(current->x, start->x) && on(current->y, start->y))) {
        const Point closing[2] = {*current, *start};  // filled as closed
        if (!segment(closing, 2)) return std::nullopt;
    }
    // Corners past half of both sides leave no straight stretch; past half of one, the other's stretch counts alone.
    if (subpaths != 1 || (2 * reach >= w && 2 * reach >= h)) return std::nullopt;
    // Each side away from the corners' reach is run along once, and only once: then the shape is its frame there. A
    // side shorter than both corners' reach has no such stretch, but is run along somewhere (a shape of the frame's
    // size, not one inside it).
    for (size_t i = 0; i < 4; ++i) {
        const double length = i < 2 ? w : h, from = reach, to = length - reach;
        auto& runs = sides[i];
        if (to <= from && runs.empty()) return std::nullopt;
        std::sort(runs.begin(), runs.end());
        double covered = from;
        for (const auto& [a, b] : runs) {
            const double lo = std::max(a, from), hi = std::min(b, to);
            if (hi <= lo) continue;
            if (lo > covered + eps || lo < covered - eps) return std::nullopt;  // a gap, or a stretch run twice
            covered = hi;
        }
        if (covered < to - eps) return std::nullopt;
    }
    return reach;
}

}  // namespace

std::optional<double> cornerReach(const Shape& shape, const QRectF& f) {
    const double half = std::min(f.width(), f.height()) / 2;
    switch (shape.kind) {
        case Shape::Kind::rectangle: return 0.0;
        // A continuous corner starts further from the corner than its radius (Path::addRoundedRect).
        case Shape::Kind::roundedRectangle: return std::min(half, 1.3 * std::max(shape.cornerWidth, shape.cornerHeight));
        case Shape::Kind::capsule: return half;
        case Shape::Kind::custom: return customCornerReach(shape, f.width(), f.height());
        default: return std::nullopt;
    }
}

namespace {

// A shape of one colour, moved along its straight edges, draws the same pixels there: what a move by `d` changes
// lies in its corners (`corner` into it) and along its edges across the move (`edge` into it: strokes and
// smoothing), and `outset` out of it.
void edgesAcross(const QRectF& f, double corner, double edge, double outset, QPointF d, std::vector<QRectF>& out) {
    const QRectF o = f.adjusted(-outset, -outset, outset, outset);
    const double c = outset + corner;
    for (const QPointF at : {o.topLeft(), QPointF(f.right() - corner, o.top()), QPointF(o.left(), f.bottom() - corner),
                             QPointF(f.right() - corner, f.bottom() - corner)})
        out.emplace_back(at, QSizeF(c, c));
    if (d.y() != 0) {
        out.emplace_back(o.left(), o.top(), o.width(), outset + edge);
        out.emplace_back(o.left(), f.bottom() - edge, o.width(), edge + outset);
    }
    if (d.x() != 0) {
        out.emplace_back(o.left(), o.top(), outset + edge, o.height());
        out.emplace_back(f.right() - edge, o.top(), edge + outset, o.height());
    }
}

// What a view drawn over or under a scroll view's viewport changes there when the viewport's pixels move by `d`.
void changedByMove(const Element* k, QPointF d, std::vector<QRectF>& out) {
    const QRectF b = k->drawn->root;
    if (const auto* sh = dynamic_cast<const ShapeElement*>(k);
        sh && !sh->transition && !k->drawn->moving && std::holds_alternative<Color>(sh->style) &&
        (sh->mode == ShapeMode::fill || sh->stroke.dash.empty())) {
        const QRectF f(k->drawn->origin, QSizeF(k->frame.width, k->frame.height));
        if (auto reach = cornerReach(sh->shape, f)) {
            const double line = sh->mode == ShapeMode::fill ? 0 : sh->stroke.lineWidth;
            const size_t from = out.size();
            edgesAcross(f, *reach + line + 1, line + 1, 1 + (sh->mode == ShapeMode::stroke ? line / 2 : 0), d, out);
            for (size_t i = from, n = out.size(); i < n; ++i) out.push_back(out[i].translated(d));
            return;
        }
    }
    out.push_back(b);
    out.push_back(b.translated(d));
}
}  // namespace

bool Graph::planShift(double scale, std::vector<QRectF>& damage) {
    Shift& s = *shift_;
    std::vector<Element*> path;
    if (!rootElement_ || !findPath(rootElement_, s.scroller, path)) return false;
    const QPointF d = s.delta;
    QRectF shown = s.viewport;
    std::vector<QRectF> changed = s.own;
    std::vector<const Element*> around;  // views drawn under or over the scroll view, not in it
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const Element* a = path[i];
        const Element::OwnDrawing own = a->ownDrawing();
        if (own.kind == Element::OwnDrawing::Kind::other || a->transition || !a->drawn) return false;
        if (own.kind == Element::OwnDrawing::Kind::clip) {
            const QRectF f(a->drawn->origin, QSizeF(a->frame.width, a->frame.height));
            const auto reach = cornerReach(*own.clip, f);
            if (!reach) return false;
            shown &= f;
            const size_t from = changed.size();
            edgesAcross(f, *reach + 1, 1, 1, d, changed);
            for (size_t j = from, n = changed.size(); j < n; ++j) changed.push_back(changed[j].translated(d));
        }
        std::vector<Element*> kids;
        a->children(kids);
        for (const Element* k : kids)
            if (k != path[i + 1]) around.push_back(k);
    }
    // On whole device pixels only.
    auto whole = [scale](double v) { return std::abs(v * scale - std::round(v * scale)) < 1e-6; };
    if (shown.isEmpty() || !whole(shown.left()) || !whole(shown.top()) || !whole(shown.right()) ||
        !whole(shown.bottom()) || !whole(d.x()) || !whole(d.y()))
        return false;
    for (const Element* k : around) {
        if (!k->drawn) return false;
        if (k->drawn->root.intersects(shown)) changedByMove(k, d, changed);
    }
    // What moved at the last frame was drawn where its pixels now lie, moved.
    damage_.forEachLast([&](const QRectF& r) {
        if (r.intersects(shown)) changed.push_back((r & shown).translated(d));
    });
    changed.insert(changed.end(), s.mismatch.begin(), s.mismatch.end());
    // What the move uncovers.
    if (d.y() > 0) changed.emplace_back(shown.left(), shown.top(), shown.width(), d.y());
    if (d.y() < 0) changed.emplace_back(shown.left(), shown.bottom() + d.y(), shown.width(), -d.y());
    if (d.x() > 0) changed.emplace_back(shown.left(), shown.top(), d.x(), shown.height());
    if (d.x() < 0) changed.emplace_back(shown.right() + d.x(), shown.top(), -d.x(), shown.height());
    // Not worth it when most of the viewport is drawn again anyway.
    QRegion covered;
    auto cover = [&](const QRectF& r) {
        if (!r.isEmpty()) covered += QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale).toAlignedRect();
    };
    for (QRectF& r : changed) cover(r &= shown);
    for (const QRectF& r : damage) cover(r & shown);
    double area = 0;
    for (const QRect& r : covered) area += double(r.width()) * r.height() / (scale * scale);
    if (area > 0.6 * shown.width() * shown.height()) return false;
    for (const QRectF& r : changed)
        if (!r.isEmpty()) damage.push_back(r);
    s.applied = true;
    s.pixels.rect = QRect(QPoint(int(std::lround(shown.left() * scale)), int(std::lround(shown.top() * scale))),
                          QPoint(int(std::lround(shown.right() * scale)) - 1, int(std::lround(shown.bottom() * scale)) - 1));
    s.pixels.dx = int(std::lround(d.x() * scale));
    s.pixels.dy = int(std::lround(d.y() * scale));
    return true;
}

std::vector<QRect> Graph::coveredBy(const Element* e, const std::vector<const Element*>& path, double scale,
                                    ClipReaches& reaches) const {
    g_coverWalks.fetch_add(1, std::memory_order_relaxed);
    // The walk that found it recorded the views down to it.
    if (!rootElement_ || !e->drawn || e->transition || e->anim || path.empty() || path.front() != rootElement_ ||
        path.back() != e)
        return {};
    // Where it lies now (the survey placed it), less the corners of clip shapes around it.
    const QRectF own(e->drawn->origin, QSizeF(e->frame.width, e->frame.height));
    std::vector<QRectF> inside{own & e->drawn->root};
    auto cutCorners = [&inside](const std::optional<double>& reach, const QRectF& f) {
        if (!reach) return false;
        std::vector<QRectF> cut;
        for (const QRectF& r : inside)
            for (const QRectF& part : clearOfCorners(f, *reach))
                if (const QRectF x = r & part; !part.isEmpty() && !x.isEmpty()) cut.push_back(x);
        inside = std::move(cut);
        return true;
    };
    // A fill of a rounded shape covers its frame only clear of its corners.
    if (const auto shape = e->coversWithin(); shape && !cutCorners(cornerReach(*shape, own), own)) return {};
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const Element* a = path[i];
        if (!a->showsChildOpaquely() || a->transition || !a->drawn) return {};
        const QRectF f(a->drawn->origin, QSizeF(a->frame.width, a->frame.height));
        if (a->clipsChildrenToFrame())
            for (QRectF& r : inside) r &= f;
        const Element::OwnDrawing drawing = a->ownDrawing();
        if (drawing.kind != Element::OwnDrawing::Kind::clip) continue;
        auto known = std::find_if(reaches.begin(), reaches.end(), [a](const auto& k) { return k.first == a; });
        if (known == reaches.end())
            known = reaches.insert(reaches.end(), {a, drawing.clip ? cornerReach(*drawing.clip, f) : std::nullopt});
        if (!cutCorners(known->second, f)) return {};
    }
    // Only the device pixels it covers whole.
    std::vector<QRect> out;
    for (const QRectF& r : inside) {
        const int x0 = int(std::ceil(r.left() * scale - 1e-6)), y0 = int(std::ceil(r.top() * scale - 1e-6));
        const int x1 = int(std::floor(r.right() * scale + 1e-6)), y1 = int(std::floor(r.bottom() * scale + 1e-6));
        if (x1 > x0 && y1 > y0) out.emplace_back(x0, y0, x1 - x0, y1 - y0);
    }
    return out;
}

const std::vector<QRect>& Graph::coveredNow(OpaqueFound& o, double scale, ClipReaches& reaches) {
    if (!coversKnown_ || coversScale_ != scale) {
        forgetCovers();
        coversKnown_ = true;
        coversScale_ = scale;
    }
    if (!o.known) {
        o.covered = coveredBy(o.element, o.path, scale, reaches);
        o.coveredPoints.clear();
        o.bounds = QRectF();
        for (const QRect& r : o.covered) {
            o.coveredPoints.emplace_back(r.x() / scale, r.y() / scale, r.width() / scale, r.height() / scale);
            o.bounds |= o.coveredPoints.back();
        }
        o.known = true;
    }
    return o.covered;
}

QRegion Graph::opaqueCover(double scale, const QRegion& within) {
    QRegion cover;
    ClipReaches& reaches = reaches_;
    reaches.clear();
    for (OpaqueFound& o : opaque_) {
        if (!o.element->drawn) continue;
        const QRectF& r = o.element->drawn->root;
        if (!within.intersects(QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale).toAlignedRect()))
            continue;
        for (const QRect& px : coveredNow(o, scale, reaches)) cover += px;
    }
    return cover;
}

void Graph::walkRecorded(const std::vector<std::pair<Element*, const TickerWalk*>>& walks, double scale,
                         const std::vector<QRectF>& changed) {
    ++recordedWalkCount_;
    // Each view walked from where the last whole survey found it, tracking damage; what the walk gathers for the
    // frame (transitions, paint order, targets) is not kept.
    Frame& f = *current_;
    SurveyPainting survey(surveyPainter_, surveyed_++ > 0);
    QPainter& p = survey.painter();
    // (Set aside and put back rather than copied: the walk only adds to it.)
    auto savedTransitional = std::move(transitional_);
    transitional_.clear();
    const size_t seq = paintSeq_.size();
    tracking_ = true;
    damage_.begin();
    for (const QRectF& r : changed) damage_.addChanged(r);
    for (const auto& [e, w] : walks) {
        PaintCtx c = w->ctx;
        c.p = &p;
        c.graph = this;
        c.now = now_;
        c.scale = scale;
        p.setWorldTransform(w->world);
        ancestorStack_ = w->ancestors;
        elementStack_ = w->elements;
        paintChild(e, c);
    }
    tracking_ = false;
    ancestorStack_.clear();
    elementStack_.clear();
    transitional_ = std::move(savedTransitional);
    paintSeq_.resize(seq);
    f.tags.clear();
    f.taps.clear();
    f.scrolls.clear();
    f.presentations.clear();
}

bool Graph::addTickerWalks(std::vector<std::pair<Element*, const TickerWalk*>>& walks) const {
    for (const Element* t : current_->tickers) {
        // One that the whole survey did not reach and that was never drawn (under no opacity) is not reached now.
        if (!t->ticking || !t->drawn) continue;
        const auto it = tickerWalks_.find(t);
        if (it == tickerWalks_.end()) return false;
        walks.emplace_back(const_cast<Element*>(t), &it->second);
    }
    return true;
}

bool Graph::surveyTickers(double scale) {
    // The tree, its layout and the painting are as they were at the last whole survey, and nothing moved since
    // then but timelines (no animation, no ghost; a view changed in place, as an editor's text, lays out again):
    // what the survey would learn lies in the timelines that tick.
    if (!current_ || !rootElement_ || tickerWalksFrame_ != current_.get() || tickerWalksGen_ != layoutGen_ ||
        !treeKept_ || !paintedOnlyTicking_ || !relayouts_.empty() || repaintWhole || clippedMoversLeft_)
        return false;
    auto& walks = recordedWalks_;
    walks.clear();
    if (!addTickerWalks(walks)) return false;
    shift_.reset();
    // Opaque canvases in ticking content are walked again (the content is built anew at each tick). In a tree kept
    // for time alone what ticks is a timeline and its content's view: a path holds a ticking one just where that
    // timeline's own path ends (its depth), as in surveyMovers, found without reading each view of each path.
    // (Those walked are the ticking ones but any never drawn, which the paths are then read for.)
    if (!opaque_.empty()) {
        auto& roots = recordedRoots_;
        roots.clear();
        for (const auto& [t, w] : walks) roots.emplace_back(t, w->elements.size());
        const bool byDepth = std::none_of(current_->tickers.begin(), current_->tickers.end(),
                                          [](const Element* t) { return t->ticking && !t->drawn; });
        std::erase_if(opaque_, [&](const OpaqueFound& o) {
            if (!byDepth)
                return std::any_of(o.path.begin(), o.path.end(), [](const Element* e) { return e->ticking; });
            for (const auto& [t, depth] : roots)
                if (depth < o.path.size() && o.path[depth] == t) return true;
            return false;
        });
    }
    // (Where one draws past where it drew, the views around it, which hold something moving, are walked by the
    // painting that follows and take their new bounds then.)
    walkRecorded(walks, scale);
    listsPainting_ = 0;
    if (animating_ || !damage_.movedOnlyByTicking()) return false;
    ++tickerSurveys_;
    return true;
}

bool Graph::surveyMovers(double scale) {
    // The tree and its layout are as they were at the last whole survey and no ghost fades: only time moved, which
    // moves what was animated then (or timelines) and nothing else. Walking those views alone learns the damage
    // (the focused card's ticker rolling its lines while the rest of the island holds still).
    if (!current_ || !rootElement_ || tickerWalksFrame_ != current_.get() || tickerWalksGen_ != layoutGen_ ||
        !treeKept_ || !relayouts_.empty() || repaintWhole || !ghosts_.empty() ||
        (moverWalks_.empty() && moverTimelines_.empty()))
        return false;
    Frame& f = *current_;
    auto& walks = recordedWalks_;
    walks.clear();
    for (const auto& [e, w] : moverWalks_) walks.emplace_back(const_cast<Element*>(e), &w);
    const size_t tickersFrom = walks.size();
    if (!addTickerWalks(walks)) return false;
    const size_t tickersTo = walks.size();
    // A timeline with a moving view in its content is walked whole when it does not tick (when it ticks it is
    // walked above): where the last whole survey found it, as nothing around it moved unless a view walked above it.
    for (const Element* t : moverTimelines_) {
        if (t->ticking && t->drawn) continue;
        const auto it = tickerWalks_.find(t);
        if (!t->drawn || it == tickerWalks_.end()) return false;
        walks.emplace_back(const_cast<Element*>(t), &it->second);
    }
    // One inside another is walked with it. The paths come from walks of this tree from its root: a view under one
    // walked has that one in its path just where the walked one's own path ends (its depth), and only there.
    auto& roots = recordedRoots_;
    roots.clear();
    for (const auto& [e, w] : walks) roots.emplace_back(e, w->elements.size());
    auto under = [&roots](const std::vector<const Element*>& path) {
        for (const auto& [root, depth] : roots)
            if (depth < path.size() && path[depth] == root) return true;
        return false;
    };
    // The views on the way to each ticking timeline and to each opaque canvas in what is walked are walked through
    // (a timeline found where it is now, a canvas found again; a canvas's path ends with itself).
    // (A timeline's record is written again when the walk reaches it, with the same path: the tree is kept.)
    walkedThrough_.clear();
    for (size_t i = tickersFrom; i < tickersTo; ++i) walkedThrough_.push_back(&walks[i].second->elements);
    std::erase_if(walks, [&](const auto& walk) { return under(walk.second->elements); });
    // A view that an animation moved at the last frame's walk, under a clip of a shape inside its frame (nothing drawn
    // under it shows outside that box), is taken as that box, as far as the clips and scroll views around show it,
    // instead of walked: the painting walks it, all of the box being damaged, and finds whether it still moves (the
    // ticker's rolling lines, each many animated views). The next frame walks those that stopped, and the timelines
    // in them are found where they are then (till then the timelines are not walked alone). Not one with an opaque
    // canvas found in it (walked to be found again), nor one in a layer whose pixels spread or in a scroll view whose
    // pixels move.
    clippedBoxes_.clear();
    std::erase_if(walks, [&](const auto& walk) {
        const Element* e = walk.first;
        const TickerWalk& w = *walk.second;
        if (!w.ctx.clipBox || w.ctx.drawsAll || w.ctx.shifted || w.ctx.ghost || !w.ctx.shown || e->ticking ||
            !e->drawn || !e->drawn->animated || e->drawn->walked + 1 != gen_)
            return false;
        const size_t depth = w.elements.size();
        for (const OpaqueFound& o : opaque_)
            if (depth < o.path.size() && o.path[depth] == e) return false;
        const QRectF box = *w.ctx.shownWithin();
        if (std::find(clippedBoxes_.begin(), clippedBoxes_.end(), box) == clippedBoxes_.end())
            clippedBoxes_.push_back(box);
        ++clippedSkips_;
        return true;
    });
    clippedMoversLeft_ = !clippedBoxes_.empty();
    shift_.reset();
    walkedPaths_.clear();
    for (OpaqueFound& o : opaque_)
        if (under(o.path)) walkedPaths_.push_back(std::move(o.path));
    std::erase_if(opaque_, [](const OpaqueFound& o) { return o.path.empty(); });  // (a path holds its canvas)
    for (const auto& path : walkedPaths_) walkedThrough_.push_back(&path);
    // A timeline in a moving view is found where it is now, for the frames that walk the timelines alone once the
    // animations end.
    recordTickers_ = true;
    tickerSet_.assign(f.tickers.begin(), f.tickers.end());
    stillMoveWithMovers_ = true;
    walkRecorded(walks, scale, clippedBoxes_);
    stillMoveWithMovers_ = false;
    walkedThrough_.clear();
    recordTickers_ = false;
    tickerSet_.clear();
    ++moverSurveys_;
    return true;
}

void Graph::survey(double scale) {
    // Walks the frame without drawing to learn where the views, and the moving ones, are now.
    ++surveys_;
    SurveyPainting survey(surveyPainter_, surveyed_++ > 0);
    QPainter& p = survey.painter();
    PaintCtx c = surveyContext(p, this, now_, scale);
    auto savedTransitional = transitional_;
    const size_t seq = paintSeq_.size();  // (the walk only adds to it)
    shift_.reset();
    forgetCovers();
    opaque_.clear();
    tracking_ = true;
    damage_.begin();
    paintChild(rootElement_, c);
    tracking_ = false;
    transitional_ = std::move(savedTransitional);
    paintSeq_.resize(seq);
    if (!current_) return;
    // What this walk gathered is gathered again by the painting that follows.
    Frame& f = *current_;
    f.tags.clear();
    f.taps.clear();
    f.scrolls.clear();
    f.presentations.clear();
    listsPainting_ = 0;
}

void PartsIndex::assign(const std::vector<QRectF>* parts) {
    parts_ = nullptr;
    if (!parts || parts->empty()) return;
    double top = 0, bottom = 0;
    for (size_t i = 0; i < parts->size(); ++i) {
        const QRectF& r = (*parts)[i];
        if (!std::isfinite(r.top()) || !std::isfinite(r.bottom())) return;
        const double t = std::min(r.top(), r.bottom()), b = std::max(r.top(), r.bottom());
        top = i ? std::min(top, t) : t;
        bottom = i ? std::max(bottom, b) : b;
    }
    // Bands of 32 points, at most 256 of them.
    constexpr double kBand = 32;
    constexpr int kMostBands = 256;
    origin_ = top;
    height_ = std::max(kBand, (bottom - top) / (kMostBands - 1));
    bands_ = std::clamp(int(std::floor((bottom - top) / height_)) + 1, 1, kMostBands);
    size_ = parts->size();
    words_ = (size_ + 63) / 64;
    bits_.assign(size_t(bands_) * words_, 0);
    parts_ = parts;
    for (size_t i = 0; i < size_; ++i) {
        const QRectF& r = (*parts)[i];
        const int b1 = band(std::max(r.top(), r.bottom()));
        for (int b = band(std::min(r.top(), r.bottom())); b <= b1; ++b) bits_[size_t(b) * words_ + i / 64] |= uint64_t(1) << (i % 64);
    }
}

QRectF PaintCtx::visibleIn(const QRectF& local) const {
    if (!visible) return local;
    const QTransform toRootT = p->worldTransform() * base;
    const RootMap toRoot(toRootT);
    const QRectF inRoot = toRoot.map(local);
    if (!overlaps(inRoot, *visible)) return {};
    QRectF seen;
    if (visibleParts) {
        anyPartAcross(*visibleParts, graph ? &graph->partsIndex() : nullptr, inRoot, [&](const QRectF& r) {
            if (overlaps(inRoot, r)) seen = united(seen, intersected(inRoot, r));
            return false;
        });
    } else {
        seen = inRoot & *visible;
    }
    if (seen.isEmpty()) return {};
    if (toRoot.moves || toRoot.scales) return toRoot.invertible() ? toRoot.back(seen) & local : local;
    bool invertible = false;
    const QTransform back = toRootT.inverted(&invertible);
    return invertible ? back.mapRect(seen) & local : local;
}

void Graph::paint(QPainter& p, Size size, double scale, const std::vector<QRectF>* parts) {
    PaintCtx c;
    c.p = &p;
    c.graph = this;
    c.now = now_;
    c.scale = scale;
    if (parts) {
        QRectF bounds;
        for (const QRectF& r : *parts) bounds |= r;
        c.visible = bounds;
        c.visibleParts = parts;
    }
    partsIndex_.assign(parts);
    paintedSize_ = size;
    paintedScale_ = scale;
    scrolledContent_ = false;
    listsPainting_ = ++paintings_;
    partsPainter_ = parts ? &p : nullptr;
    foreignClips_ = 0;
    offAxisClips_ = 0;
    // A painting before it in this frame took some of what the last frame gathered: what a view in those took over
    // is not there any more (the walks that find what lies under a timeline paint up to three times a frame).
    if (gatheredBeforeTaken_) gatheredBeforePainting_ = 0;
    // (Traded rather than moved: the emptied ones keep their room for this painting.)
    std::swap(transitionalPrev_, transitional_);
    transitional_.clear();
    std::swap(paintSeqPrev_, paintSeq_);
    paintSeq_.clear();
    ancestorStack_.clear();
    elementStack_.clear();
    // A finished ghost may hold the last of an earlier frame, whose elements go back to the pool of the thread that
    // frees them: that frame goes at the next build, on the building thread, whose pool made them.
    std::erase_if(ghosts_, [this](Ghost& g) {
        if (!g.anim->finished(now_ - g.start)) return false;
        endedGhostFrames_.push_back(std::move(g.frame));
        return true;
    });
    // A kept tree lost no view: a timeline's new content keeps it only when no view in it but its root has a
    // transition (TimelineElement::buildContent), and that root stays. No walk of the whole tree for ghosts then.
    // Nor does a tree whose components were built in place: what they built shows the views with a transition they
    // showed before, and their roots', whose components stay.
    if (!transitionalPrev_.empty() && !treeKept_ && !builtInPlace_) collectGhosts();
    for (auto& g : ghosts_) g.drawn = false;
    skipped_ = false;
    // The opaque canvases and fills the survey found, for the parts they cover: at most as many as a mask holds,
    // and none while ghosts of removed views draw between the views.
    covers_.clear();
    ClipReaches& reaches = reaches_;
    reaches.clear();
    // (Not in a walk that leaves views out: what an opaque one left out covers would be missing.)
    if (parts && ghosts_.empty() && suppress_.empty())
        for (OpaqueFound& o : opaque_) {
            if (covers_.size() == 32) break;
            // (One apart from every part has nothing to leave out.)
            const Element* e = o.element;
            if (!e->drawn || std::none_of(parts->begin(), parts->end(),
                                          [&](const QRectF& part) { return overlaps(e->drawn->root, part); }))
                continue;
            if (!coveredNow(o, scale, reaches).empty()) covers_.push_back({e, &o.path, &o.coveredPoints, o.bounds});
        }
    tracking_ = true;
    damage_.begin();
    paintChild(rootElement_, c);
    partsPainter_ = nullptr;
    tracking_ = false;
    covers_.clear();
    // (The walk may have moved what the covers were found from, but in a frame where only what the survey walked
    // moved: that walk drew it where the survey found it.)
    if (!parts || !coversHold_) forgetCovers();
    noteQuiet();
    damage_.commit();
    shift_.reset();
    // Ghosts whose parent is gone draw on top.
    for (auto& g : ghosts_)
        if (!g.drawn) drawGhost(g, c);
    partsIndex_.clear();
    // A kept frame may leave views out of view unwalked, as may a painting of part of a rebuilt one: their
    // animations are kept for when they show. Those of views gone are let go at the next whole painting, which
    // comes when they pile up.
    pruneNext_ = false;
    if (!treeKept_ && !skipped_) {
        prunedAt_ = gen_;
        // First the records found at rest and those of hidden subtrees left out, whose generation waited for now.
        if (restingGen_ == gen_)
            for (AnimRecord* r : restingStamps_) r->gen = gen_;
        restingStamps_.clear();
        if (std::erase_if(anims_, [this](const auto& kv) { return kv.second.gen != gen_; }))
            animsStamp_ = newRecordsStamp();
        if (std::erase_if(frameAnims_, [this](const auto& kv) { return kv.second[0].gen != gen_; }))
            frameAnimsStamp_ = newRecordsStamp();
    } else if (current_ && frameAnims_.size() > 2 * (current_->elements.size() + current_->scoped) + 1024) {
        pruneNext_ = true;
    }
}

const std::vector<const Element*>& Graph::tickingNow() {
    tickingNow_.clear();
    if (current_)
        for (const Element* t : current_->tickers)
            if (t->ticking) tickingNow_.push_back(t);
    return tickingNow_;
}

Graph::Refusal Graph::refusalOf(const std::vector<const Element*>& ticking, double scale) const {
    return {ticking.empty() ? nullptr : ticking.front(), ticking.size(), current_.get(), layoutGen_, scale};
}

void Graph::noteQuiet() {
    paintedOnlyTicking_ = ghosts_.empty() && !animating_ && damage_.movedOnlyByTicking();
    quietButTickers_ = paintedOnlyTicking_ && current_ &&
                       std::any_of(current_->tickers.begin(), current_->tickers.end(), [](const Element* t) { return t->ticking; });
}

void Graph::paintKeepingUnderlay(QPainter& p, QImage& image, Size size, double scale, const std::vector<QRectF>& parts,
                                 const QRegion& region) {
    // (A copy: the walks below may ask for the ticking ones again.)
    const std::vector<const Element*> ticking =
        treeKept_ && quietButTickers_ && ghosts_.empty() && current_ ? tickingNow() : std::vector<const Element*>();
    // Where each timeline draws (as the survey just found it), all of them repainted now.
    std::vector<QRect> boxes;
    bool keeps = !ticking.empty();
    for (const Element* t : ticking) {
        const QRect box = t->drawn && t->drawn->quiet ? pixelsCovering(t->drawn->root, scale, image.rect()) : QRect();
        if (box.isEmpty()) {
            keeps = false;
            break;
        }
        boxes.push_back(box);
    }
    const Refusal here = refusalOf(ticking, scale);
    if (keeps && underlayRefused_ == here) keeps = false;
    // They drew there at the last frame too (moving content has no one box to keep what lies under). (The bounds
    // first: a window's damage may be hundreds of pieces.)
    const int k = int(scale);
    if (keeps) {
        QRect bounds;
        for (const QRect& b : boxes) bounds |= b;
        const QRect b = region.boundingRect();
        keeps = QRect(b.x() * k, b.y() * k, b.width() * k, b.height() * k) == bounds;
    }
    if (keeps) {
        QRegion drawn;
        for (const QRect& b : boxes) drawn += b;
        keeps = region.rectCount() == drawn.rectCount();
        if (keeps) {
            QRegion device;
            for (const QRect& r : region) device += QRect(r.x() * k, r.y() * k, r.width() * k, r.height() * k);
            keeps = device == drawn;
        }
    }
    if (!keeps) {
        underlays_.clear();
        paint(p, size, scale, &parts);
        return;
    }
    Frame& f = *current_;
    auto clearBoxes = [&] {
        uchar* bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        for (const QRect& box : boxes)
            for (int y = box.top(); y <= box.bottom(); ++y)
                std::memset(bits + y * stride + box.left() * 4, 0, size_t(box.width()) * 4);
        f.tags.clear();
        f.taps.clear();
        f.scrolls.clear();
        f.presentations.clear();
        listsPainting_ = 0;
    };
    // What lies there without the timelines, then for each, without them and all painted after it: the same in its
    // box when nothing drawn over it but timelines reaches there. The painting that counts starts from the damage
    // state these walks found. (The parts are all the boxes: each box holds what lies under it, other timelines
    // left out.)
    const DamageTracker tracked = damage_;
    suppress_ = ticking;
    suppressAfter_ = nullptr;
    suppressReached_ = false;
    paint(p, size, scale, &parts);
    std::vector<QImage> without;
    without.reserve(boxes.size());
    for (const QRect& box : boxes) without.push_back(image.copy(box));
    bool nothingOver = true;
    for (size_t i = 0; i < ticking.size() && nothingOver; ++i) {
        clearBoxes();
        suppressAfter_ = ticking[i];
        suppressReached_ = false;
        paint(p, size, scale, &parts);
        nothingOver = suppressReached_ && image.copy(boxes[i]) == without[i];
    }
    suppress_.clear();
    suppressAfter_ = nullptr;
    suppressReached_ = false;
    clearBoxes();
    damage_ = tracked;
    captured_.clear();
    if (nothingOver) capture_ = ticking;
    captureDevice_ = captureImage_ = &image;
    captureBoxes_ = boxes;
    paint(p, size, scale, &parts);
    capture_.clear();
    captureDevice_ = nullptr;
    captureImage_ = nullptr;
    underlays_.clear();
    // Each found once, straight on the picture (not in a layer, nor where a copy cannot stand in for its painting).
    bool each = nothingOver && captured_.size() == ticking.size();
    for (size_t i = 0; i < captured_.size() && each; ++i)
        each = std::count_if(captured_.begin(), captured_.end(),
                             [&](const Underlay& u) { return u.element == captured_[i].element; }) == 1;
    // Not kept (something drawn over one, or a place the copy cannot stand in for): not tried again at every frame.
    if (!each) underlayRefused_ = here;
    if (!each || !quietButTickers_) {
        captured_.clear();
        return;
    }
    for (Underlay& u : captured_) {
        const size_t i = size_t(std::find(ticking.begin(), ticking.end(), u.element) - ticking.begin());
        u.frame = current_.get();
        u.layoutGen = layoutGen_;
        u.scale = scale;
        u.box = boxes[i];
        u.pixels = std::move(without[i]);
    }
    // Painted over what was kept, the timelines show what this painting shows (nothing drawn after one of them that
    // changes no pixel of what lies under it, as a cut, changes what it drew): else not kept, and this painting stays.
    std::vector<QImage> shown;
    shown.reserve(boxes.size());
    for (const QRect& box : boxes) shown.push_back(image.copy(box));
    QRegion all;
    for (const QRect& box : boxes) all += box;
    underlays_.swap(captured_);
    captured_.clear();
    p.save();
    paintTimelinesOver(p, image, scale, all);
    p.restore();
    bool same = true;
    for (size_t i = 0; i < boxes.size() && same; ++i) same = image.copy(boxes[i]) == shown[i];
    if (!same) {
        for (size_t i = 0; i < boxes.size(); ++i)
            for (int y = 0; y < boxes[i].height(); ++y)
                std::memcpy(image.scanLine(boxes[i].top() + y) + boxes[i].left() * 4, shown[i].constScanLine(y),
                            size_t(boxes[i].width()) * 4);
        underlays_.clear();
        underlayRefused_ = here;
    }
}

std::optional<QRegion> Graph::surveyOverUnderlays(QImage& image, Size size, double scale) {
    if (underlays_.empty()) return std::nullopt;
    const Underlay& first = underlays_.front();
    if (first.frame != current_.get() || first.layoutGen != layoutGen_ || first.scale != scale ||
        scale != paintedScale_ || !(size == paintedSize_) || !treeKept_ || wholeFrame_ || !quietButTickers_ ||
        !ghosts_.empty() || repaintWhole ||
        image.size() != QSize(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale))))
        return std::nullopt;
    // The same timelines tick, each drawn where it was when what lies under it was kept.
    const std::vector<const Element*>& ticking = tickingNow();
    if (ticking.size() != underlays_.size()) return std::nullopt;
    for (const Underlay& u : underlays_)
        if (std::find(ticking.begin(), ticking.end(), u.element) == ticking.end() || !u.element->drawn ||
            !u.element->drawn->quiet || !image.rect().contains(u.box))
            return std::nullopt;
    const size_t seq = paintSeq_.size();
    // Where they draw now, from walks of them alone: outside their boxes, the frame is painted as any other.
    {
        SurveyPainting survey(surveyPainter_, surveyed_++ > 0);
        QPainter& sp = survey.painter();
        tracking_ = true;
        damage_.begin();
        for (const Underlay& u : underlays_) {
            sp.setWorldTransform(u.world);
            PaintCtx c = surveyContext(sp, this, now_, scale);
            ancestorStack_ = u.ancestors;
            elementStack_ = u.elements;
            paintChild(const_cast<Element*>(u.element), c);
        }
        tracking_ = false;
        ancestorStack_.clear();
        elementStack_.clear();
        paintSeq_.resize(seq);
        for (const Underlay& u : underlays_)
            if (!u.element->drawn || !u.box.contains(pixelsCovering(u.element->drawn->root, scale, image.rect()))) {
                refuseUnderlays(ticking, scale);
                return std::nullopt;
            }
    }
    // What changed, in device pixels, all of it within the boxes.
    thread_local std::vector<QRect> pieces;
    pieces.clear();
    for (const QRectF& r : damage_.damageSince())
        if (const QRect px = pixelsCovering(r, scale, image.rect()); !px.isEmpty()) pieces.push_back(px);
    auto inABox = [this](const QRect& px) {
        return std::any_of(underlays_.begin(), underlays_.end(), [&px](const Underlay& u) { return u.box.contains(px); });
    };
    QRegion pixels;
    if (!std::all_of(pieces.begin(), pieces.end(), inABox)) {
        QRegion boxes;
        for (const Underlay& u : underlays_) boxes += u.box;
        for (const QRect& px : pieces) pixels += px;
        if (!(pixels - boxes).isEmpty()) {
            refuseUnderlays(ticking, scale);
            return std::nullopt;
        }
    } else {
        for (const QRect& px : pieces) pixels += px;
    }
    // Only the timelines walk: what the last painting gathered stands.
    Frame& f = *current_;
    f.tags = std::move(gatheredBefore_.tags);
    f.taps = std::move(gatheredBefore_.taps);
    f.scrolls = std::move(gatheredBefore_.scrolls);
    f.presentations = std::move(gatheredBefore_.presentations);
    listsPainting_ = gatheredBeforePainting_;
    gatheredBeforePainting_ = 0;
    // Nothing they show changed: nothing to paint.
    if (pixels.isEmpty()) {
        const DamageTracker tracked = damage_;
        noteQuiet();
        damage_.commit();
        damage_.keepPartsOf(tracked);
        ++tickerAloneFrames_;
        ++quietFramesKept_;
    }
    return pixels;
}

void Graph::refuseUnderlays(const std::vector<const Element*>& ticking, double scale) {
    // What lies under them is not kept again in this frame and layout: a timeline that draws past the box it was
    // kept for draws elsewhere from tick to tick.
    underlays_.clear();
    underlayRefused_ = refusalOf(ticking, scale);
}

void Graph::paintOverUnderlays(QImage& image, double scale, const QRegion& pixels) {
    const DamageTracker tracked = damage_;
    tracking_ = true;
    damage_.begin();
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        paintTimelinesOver(p, image, scale, pixels);
    }
    tracking_ = false;
    noteQuiet();
    damage_.commit();
    damage_.keepPartsOf(tracked);
    ++tickerAloneFrames_;
}

void Graph::paintTimelinesOver(QPainter& p, QImage& image, double scale, const QRegion& pixels) {
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (const QRect& r : pixels)
        for (const Underlay& u : underlays_) {
            const QRect piece = r & u.box;
            if (piece.isEmpty()) continue;
            const size_t rowBytes = size_t(piece.width()) * 4;
            for (int y = piece.top(); y <= piece.bottom(); ++y)
                std::memcpy(bits + y * stride + piece.left() * 4,
                            u.pixels.constScanLine(y - u.box.top()) + (piece.left() - u.box.left()) * 4, rowBytes);
        }
    // The pixels lie on whole points (pixelsCovering): the same rectangles in points.
    std::vector<QRectF> parts;
    QRectF bounds;
    for (const QRect& r : pixels) {
        const QRectF part(r.x() / scale, r.y() / scale, r.width() / scale, r.height() / scale);
        parts.push_back(part);
        bounds |= part;
    }
    const size_t seq = paintSeq_.size();
    for (const Underlay& u : underlays_) {
        if (!pixels.intersects(u.box)) continue;
        // (In the picture's pixels: the scales painted so are whole.)
        p.setWorldTransform(QTransform::fromScale(1 / scale, 1 / scale));
        p.setClipRegion(u.clipped ? pixels & u.shows : pixels);
        p.setWorldTransform(u.world);
        p.setOpacity(u.opacity);
        PaintCtx c;
        c.p = &p;
        c.graph = this;
        c.now = now_;
        c.scale = scale;
        c.hitTestable = u.hitTestable;
        c.visible = bounds;
        c.visibleParts = &parts;
        ancestorStack_ = u.ancestors;
        elementStack_ = u.elements;
        paintChild(const_cast<Element*>(u.element), c);
    }
    ancestorStack_.clear();
    elementStack_.clear();
    paintSeq_.resize(seq);
}

void Graph::releaseSetAside() {
    // (Cleared, not freed: the lists keep their room for the next time-only frame's trade.)
    gatheredBefore_.tags.clear();
    gatheredBefore_.taps.clear();
    gatheredBefore_.scrolls.clear();
    gatheredBefore_.presentations.clear();
    gatheredBeforePainting_ = 0;
    gatheredBeforeTaken_ = false;
}

bool Graph::keepQuietFrame() {
    // Nothing moved but timelines, which walked alone and changed no pixel: the tree, its layout and where every view
    // lies are as the last painting found them, so a walk that paints nothing would gather what it gathered. Timelines
    // that gathered something themselves (input targets in their content, built anew at each tick) are walked.
    if (!tickersQuiet_ || !current_ || !treeKept_ || wholeFrame_ || !ghosts_.empty() || gatherTags || repaintWhole ||
        !relayouts_.empty())
        return false;
    tickersQuiet_ = false;
    for (const Element* t : current_->tickers)
        if (t->ticking && !(t->drawn && t->drawn->quiet)) return false;
    // (Traded back, as timeOnlyFrame traded them: the frame's emptied lists keep their room for the next.)
    Frame& f = *current_;
    std::swap(f.tags, gatheredBefore_.tags);
    std::swap(f.taps, gatheredBefore_.taps);
    std::swap(f.scrolls, gatheredBefore_.scrolls);
    std::swap(f.presentations, gatheredBefore_.presentations);
    listsPainting_ = gatheredBeforePainting_;
    gatheredBeforePainting_ = 0;
    gatheredBeforeTaken_ = false;
    // The damage state as a painting of no parts leaves it: what the timelines' walk found, this frame's now.
    noteQuiet();
    damage_.commit();
    ++quietFramesKept_;
    return true;
}

void Graph::deliverPresentations() {
    if (presenter && current_) presenter(current_->presentations);
}

std::optional<double> Graph::nextFrameTime() const {
    if (animating_ || (current_ && current_->timelineEveryFrame)) return now_ + 1.0 / 60.0;
    if (current_ && current_->timelineNext) return current_->timelineNext;
    return std::nullopt;
}

namespace {
bool hits(const TapTarget& t, Point at, QPointF* local = nullptr) {
    QPointF l = t.toLocal.map(QPointF(at.x, at.y));
    if (local) *local = l;
    return t.region.contains(l);
}
}  // namespace

bool Graph::pointerDown(Point at, int count) {
    if (!current_) return false;
    lastPointer_ = at;
    auto& taps = current_->taps;
    active_.reset();
    dragging_ = false;
    for (auto it = taps.rbegin(); it != taps.rend(); ++it) {
        if (!it->takesPointer() || !hits(*it, at)) continue;
        // A tap of another count lets the press through, unless the view also presses or drags.
        if (it->action && it->count != 0 && it->count != count && !it->onPress && !it->dragChanged && !it->dragEnded)
            continue;
        active_ = *it;
        break;
    }
    if (!active_) {
        setFocus(0);  // a click on nothing that acts ends editing and selection
        return false;
    }
    downAt_ = at;
    active_->count = active_->action && (active_->count == count || active_->count == 0) ? count : -1;
    // A drag that needs no distance starts with the press, so a press without movement reports where it was.
    if (active_->dragMinimum <= 0 && (active_->dragChanged || active_->dragEnded)) {
        dragging_ = true;
        QPointF l = active_->toLocal.map(QPointF(at.x, at.y));
        if (active_->dragChanged) active_->dragChanged({{l.x(), l.y()}, {l.x(), l.y()}});
    }
    if (active_->onPress) active_->onPress(true);
    if (active_->pressAt) {
        QPointF l = active_->toLocal.map(QPointF(at.x, at.y));
        active_->pressAt({l.x(), l.y()}, count);
    }
    return true;
}

void Graph::pointerMove(Point at) {
    if (!active_) return hover(at);
    QPointF start = active_->toLocal.map(QPointF(downAt_.x, downAt_.y));
    QPointF here = active_->toLocal.map(QPointF(at.x, at.y));
    if (!dragging_ && std::hypot(at.x - downAt_.x, at.y - downAt_.y) >= active_->dragMinimum &&
        (active_->dragChanged || active_->dragEnded))
        dragging_ = true;
    if (dragging_ && active_->dragChanged) active_->dragChanged({{start.x(), start.y()}, {here.x(), here.y()}});
    // A pressed button looks pressed only while the pointer stays over it.
    if (active_->onPress && !dragging_) active_->onPress(hits(*active_, at));
}

void Graph::pointerUp(Point at) {
    if (!active_) return;
    TapTarget t = std::move(*active_);
    active_.reset();
    QPointF local;
    bool inside = hits(t, at, &local);
    if (t.onPress) t.onPress(false);
    if (dragging_) {
        dragging_ = false;
        QPointF start = t.toLocal.map(QPointF(downAt_.x, downAt_.y));
        if (t.dragEnded) t.dragEnded({{start.x(), start.y()}, {local.x(), local.y()}});
        return;
    }
    if (inside && t.action && t.count > 0) t.action({local.x(), local.y()});
}

bool Graph::click(Point at, int count) {
    if (!pointerDown(at, count)) return false;
    bool acts = active_ && active_->action && active_->count > 0;
    pointerUp(at);
    return acts;
}

bool Graph::secondaryClick(Point at) {
    if (!current_) return false;
    lastPointer_ = at;
    auto& taps = current_->taps;
    for (auto it = taps.rbegin(); it != taps.rend(); ++it) {
        QPointF local;
        if (!it->secondary || !hits(*it, at, &local)) continue;
        it->secondary({local.x(), local.y()});
        return true;
    }
    return false;
}

std::string Graph::tooltipAt(Point at) const {
    if (!current_) return {};
    const auto& taps = current_->taps;
    for (auto it = taps.rbegin(); it != taps.rend(); ++it)
        if (!it->tooltip.empty() && hits(*it, at)) return it->tooltip;
    return {};
}

void Graph::hover(std::optional<Point> at) {
    if (!current_) return;
    const TapTarget* found = nullptr;
    auto& taps = current_->taps;
    if (at)
        for (auto it = taps.rbegin(); it != taps.rend(); ++it)
            if ((it->hover || it->continuousHover) && hits(*it, *at)) {
                found = &*it;
                break;
            }
    if (found && found->continuousHover) {
        QPointF l = found->toLocal.map(QPointF(at->x, at->y));
        found->continuousHover(Point{l.x(), l.y()});
    }
    uint64_t key = found ? found->key : 0;
    if (key == hoveredKey_) return;
    if (hoveredFn_) hoveredFn_(false);
    for (auto& t : taps)
        if (t.key == hoveredKey_ && t.continuousHover && hoveredKey_) t.continuousHover(std::nullopt);
    hoveredKey_ = key;
    hoveredFn_ = found ? found->hover : nullptr;
    if (hoveredFn_) hoveredFn_(true);
}

void Graph::setFocus(uint64_t id) {
    if (id == focused_) return;
    uint64_t old = focused_;
    focused_ = id;
    if (current_)
        for (auto& f : current_->focusables) {
            if (f.id == old && f.binding && f.binding.get()) f.binding.set(false);
            if (f.id == id && f.binding && !f.binding.get()) f.binding.set(true);
        }
    invalidate();
}

void Graph::resolveFocus() {
    Frame& f = *current_;
    bool present = false;
    for (auto& t : f.focusables) {
        if (t.id == focused_) {
            present = true;
            if (t.binding && !t.binding.get()) {
                focused_ = 0;  // the binding let go
                present = false;
            }
        }
    }
    for (auto& t : f.focusables)
        if (t.binding && t.binding.get() && t.id != focused_) {
            focused_ = t.id;  // a binding asks for focus
            present = true;
        }
    if (!present) focused_ = 0;
}

bool Graph::key(const KeyEvent& e) {
    if (!current_) return false;
    Frame& f = *current_;
    if (focused_)
        for (auto& t : f.focusables)
            if (t.id == focused_ && t.onKey && t.onKey(e) == KeyPressResult::handled) return true;
    for (auto it = f.keyHandlers.rbegin(); it != f.keyHandlers.rend(); ++it)
        if ((*it)(e) == KeyPressResult::handled) return true;
    for (auto it = f.shortcuts.rbegin(); it != f.shortcuts.rend(); ++it) {
        const KeyboardShortcut& k = it->first;
        if (k.key != e.key || !(k.modifiers == e.modifiers)) continue;
        if (k.key == Key::character && k.character != e.text) continue;
        it->second();
        return true;
    }
    // Control+Tab as well: it leaves an editor that types Tab.
    if (e.key == Key::tab && !e.modifiers.option && !e.modifiers.command && moveFocus(e.modifiers.shift))
        return true;
    if (e.key == Key::escape && !f.exitCommands.empty()) {
        f.exitCommands.back()();
        return true;
    }
    return false;
}

void Graph::insertText(const std::string& text) {
    if (!current_ || !focused_) return;
    for (auto& t : current_->focusables)
        if (t.id == focused_ && t.onText) return t.onText(text);
}

void Graph::setPreedit(const std::string& text, int cursor) {
    if (!current_ || !focused_) return;
    for (auto& t : current_->focusables)
        if (t.id == focused_ && t.onPreedit) return t.onPreedit(text, cursor);
}

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

// ---- Context ---------------------------------------------------------------------------------------------------

const Environment& Context::environment() const {
    return *b_.env;
}
void Context::observe(ObservableObject& object) {
    if (!environment(observesChanges)) return;
    b_.frame->observed.push_back(&object);
}
void Context::observeKeyed(ObservableObject& object, std::function<AnyValue()> key) {
    if (!environment(observesChanges)) return;
    AnyValue value = key();
    b_.frame->keyed.push_back({&object, std::move(key), std::move(value)});
}
double Context::now() const {
    b_.frame->timeOnly = false;  // a body that reads the time is built again on every frame
    return b_.graph->now();
}
std::shared_ptr<void>& Context::stateSlot(const std::type_info& type) {
    auto& slots = b_.graph->componentState(id_);
    size_t i = next_++;
    if (slots.size() <= i) slots.resize(i + 1);
    if (!slots[i].first || *slots[i].first != type) slots[i] = {&type, nullptr};
    return slots[i].second;
}
std::function<void()> Context::invalidator() const {
    return b_.graph->invalidator();
}

// ---- Bitmaps -----------------------------------------------------------------------------------------------------

Color Bitmap::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return Color::clear();
    const uint8_t* px = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return {px[0] / 255.0, px[1] / 255.0, px[2] / 255.0, px[3] / 255.0};
}

bool Bitmap::savePNG(const std::filesystem::path& path) const {
    return toQImage(*this).save(QString::fromStdString(path.string()), "PNG");
}

std::optional<Bitmap> Bitmap::loadPNG(const std::filesystem::path& path) {
    QImage img;
    if (!img.load(QString::fromStdString(path.string()))) return std::nullopt;
    return fromQImage(img, 1);
}

QImage detail::toQImage(const Bitmap& b) {
    QImage img(b.width, b.height, QImage::Format_RGBA8888);
    for (int y = 0; y < b.height; ++y)
        std::memcpy(img.scanLine(y), &b.rgba[size_t(y) * size_t(b.width) * 4], size_t(b.width) * 4);
    img.setDevicePixelRatio(b.scale);
    return img;
}

Bitmap detail::fromQImage(const QImage& src, double scale) {
    Bitmap b;
    b.width = src.width();
    b.height = src.height();
    b.scale = scale;
    b.rgba.resize(size_t(b.width) * size_t(b.height) * 4);
    if (src.format() == QImage::Format_ARGB32_Premultiplied) {
        // Unpremultiply in one pass (Qt's conversion may hand large images to a thread pool).
        for (int y = 0; y < b.height; ++y) {
            auto* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
            uint8_t* out = &b.rgba[size_t(y) * size_t(b.width) * 4];
            for (int x = 0; x < b.width; ++x, out += 4) {
                QRgb px = row[x];
                int a = qAlpha(px);
                if (a == 0) {
                    out[0] = out[1] = out[2] = out[3] = 0;
                } else if (a == 255) {
                    out[0] = uint8_t(qRed(px)), out[1] = uint8_t(qGreen(px)), out[2] = uint8_t(qBlue(px)), out[3] = 255;
                } else {
                    out[0] = uint8_t(std::min(255, (qRed(px) * 255 + a / 2) / a));
                    out[1] = uint8_t(std::min(255, (qGreen(px) * 255 + a / 2) / a));
                    out[2] = uint8_t(std::min(255, (qBlue(px) * 255 + a / 2) / a));
                    out[3] = uint8_t(a);
                }
            }
        }
        return b;
    }
    QImage img = src.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < b.height; ++y)
        std::memcpy(&b.rgba[size_t(y) * size_t(b.width) * 4], img.constScanLine(y), size_t(b.width) * 4);
    return b;
}

// ---- ViewGraph ---------------------------------------------------------------------------------------------------

struct ViewGraph::Buffer {
    QImage image;
    double scale = 1;
    uint64_t frame = 0;  // the graph's frame last painted here
    Rect repainted;
    double repaintedArea = 0;
};

QRect detail::pixelsCovering(const QRectF& r, double scale, const QRect& bounds) {
    if (r.isEmpty()) return {};
    // On whole points: Qt sizes a painting device by its whole points, so a piece of odd pixels at scale 2 would
    // lose its last column.
    const int g = std::max(1, int(std::lround(scale)));
    auto down = [g](double v) { return int(std::floor(v / g)) * g; };
    auto up = [g](double v) { return int(std::ceil(v / g)) * g; };
    QRect px(QPoint(down(r.left() * scale - 1), down(r.top() * scale - 1)),
             QPoint(up(r.right() * scale + 1) - 1, up(r.bottom() * scale + 1) - 1));
    return px.intersected(bounds);
}

namespace {
// Moves the pixels of a rectangle of an image by whole pixels, within it: what leaves it is lost, what the move
// uncovers keeps its old pixels.
void shiftPixels(QImage& image, const QRect& r, int dx, int dy) {
    const int w = r.width() - std::abs(dx), h = r.height() - std::abs(dy);
    if (w <= 0 || h <= 0 || (dx == 0 && dy == 0)) return;
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const int from = r.left() + std::max(0, -dx), to = r.left() + std::max(0, dx);
    auto row = [&](int y) {
        std::memmove(bits + y * stride + to * 4, bits + (y - dy) * stride + from * 4, size_t(w) * 4);
    };
    if (dy > 0)
        for (int y = r.bottom(); y >= r.top() + dy; --y) row(y);
    else
        for (int y = r.top(); y <= r.bottom() + dy; ++y) row(y);
}
}  // namespace

std::vector<QRect> detail::mergedNear(std::vector<QRect> rects, double slack, int gap) {
    // Every pair is tried, over several passes, and most are not near: their edges apart, each in a list of its own
    // (kept by the thread from call to call), are held against the one being grown a few instructions at a time.
    // The pairs are tried and merged in the same order as one pass after another over the rectangles themselves.
    thread_local std::vector<int> lefts, tops, rights, bottoms;
    size_t n = rects.size();
    lefts.resize(n);
    tops.resize(n);
    rights.resize(n);
    bottoms.resize(n);
    for (size_t k = 0; k < n; ++k) {
        lefts[k] = rects[k].left();
        tops[k] = rects[k].top();
        rights[k] = rects[k].right();
        bottoms[k] = rects[k].bottom();
    }
    int* const L = lefts.data();
    int* const T = tops.data();
    int* const R = rights.data();
    int* const B = bottoms.data();
    auto area = [&](size_t k) { return double(R[k] - L[k] + 1) * double(B[k] - T[k] + 1); };
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n;) {
                // The next one at most `gap` pixels from rectangle i. (All four sides at once, without a branch
                // for each: which pairs are near is no pattern a branch predictor learns.)
                const int left = L[i] - gap, right = R[i] + 1 + gap, top = T[i] - gap, bottom = B[i] + 1 + gap;
                while (j < n && !(int(left <= R[j] + 1) & int(L[j] <= right) & int(top <= B[j] + 1) & int(T[j] <= bottom))) ++j;
                if (j == n) break;
                const int l = std::min(L[i], L[j]), t = std::min(T[i], T[j]), r = std::max(R[i], R[j]), b = std::max(B[i], B[j]);
                if (double(r - l + 1) * double(b - t + 1) <= area(i) + area(j) + slack) {
                    L[i] = l;
                    T[i] = t;
                    R[i] = r;
                    B[i] = b;
                    --n;
                    L[j] = L[n];
                    T[j] = T[n];
                    R[j] = R[n];
                    B[j] = B[n];
                    merged = true;
                    j = i + 1;  // the larger one may now reach those passed over
                } else {
                    ++j;
                }
            }
    }
    rects.resize(n);
    for (size_t k = 0; k < n; ++k) rects[k].setCoords(L[k], T[k], R[k], B[k]);
    return rects;
}

namespace {
std::atomic<uint64_t> g_clearedPixels{0};

// Whether the damage covers so few rows of pixels that no fill of its painting is split across Qt's pool (which
// splits fills of 64 rows or more).
constexpr int kPoolRows = 48;
bool fewRows(const std::vector<QRectF>& damage, double scale, const QRect& bounds) {
    int rows = 0;
    for (const QRectF& r : damage) {
        const QRect px = pixelsCovering(r, scale, bounds);
        if (!px.isEmpty()) rows += px.height();
        if (rows > kPoolRows) return false;
    }
    return true;
}
}  // namespace

namespace {
// The union of rectangles as a region, built band by band from their edges: rows of pixels between two
// consecutive edges, each band's runs merged, a band with the same runs as the one right above it joined to it
// (the form a region keeps). Uniting them one region at a time allocates and merges at every step.
QRegion unionOf(const std::vector<QRect>& rects) {
    if (rects.empty()) return {};
    if (rects.size() == 1) return QRegion(rects.front());
    // (Lists of the painting thread kept from frame to frame, as paintFrame's.)
    thread_local std::vector<int> ys;
    thread_local std::vector<QRect> out;
    thread_local std::vector<std::pair<int, int>> runs, above;
    ys.clear();
    out.clear();
    above.clear();
    for (const QRect& r : rects) {
        ys.push_back(r.top());
        ys.push_back(r.bottom() + 1);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    size_t aboveFrom = 0;
    int aboveBottom = INT_MIN;
    for (size_t b = 0; b + 1 < ys.size(); ++b) {
        const int y0 = ys[b], y1 = ys[b + 1];
        runs.clear();
        for (const QRect& r : rects)
            if (r.top() <= y0 && r.bottom() + 1 >= y1) runs.emplace_back(r.left(), r.right() + 1);
        if (runs.empty()) continue;
        std::sort(runs.begin(), runs.end());
        size_t n = 0;
        for (size_t i = 1; i < runs.size(); ++i) {
            if (runs[i].first <= runs[n].second)
                runs[n].second = std::max(runs[n].second, runs[i].second);
            else
                runs[++n] = runs[i];
        }
        runs.resize(n + 1);
        if (aboveBottom == y0 && runs == above) {
            for (size_t i = aboveFrom; i < out.size(); ++i) out[i].setBottom(y1 - 1);
        } else {
            aboveFrom = out.size();
            for (const auto& [x0, x1] : runs) out.emplace_back(x0, y0, x1 - x0, y1 - y0);
            above = runs;
        }
        aboveBottom = y1;
    }
    QRegion region;
    region.setRects(out.data(), int(out.size()));
    return region;
}
}  // namespace

uint64_t detail::pixelsClearedBeforePainting() {
    return g_clearedPixels.load(std::memory_order_relaxed);
}

uint64_t detail::coverWalks() {
    return g_coverWalks.load(std::memory_order_relaxed);
}

Rect detail::paintFrame(Graph& g, QImage& image, Size size, double scale, bool kept, double* pixels, QRegion* region,
                        std::vector<QRect>* paintedPieces,
                        const std::function<void(const std::vector<QRect>&)>* afterPainting) {
    Rect repainted{0, 0, size.width, size.height};
    double repaintedPixels = double(image.width()) * image.height();
    uint64_t clearedPixels = uint64_t(image.width()) * uint64_t(image.height());
    QRegion painted(image.rect());
    // (Into the caller's list, which keeps its room from frame to frame.)
    std::vector<QRect> ownPieces;
    std::vector<QRect>& paintedAs = paintedPieces ? *paintedPieces : ownPieces;
    paintedAs.assign(1, image.rect());
    // A kept frame is compared with the kept picture on this thread: one that repaints little (a pill's text, a
    // mascot's blink, or nothing at all: mascots at rest between their steps) is painted here too, as Qt hands no
    // fill of so few rows to its pool and the hand-off would cost the frame a wake-up of another thread and a wait
    // for it. One where only timelines over kept underlays ticked walks those alone for it.
    const uint64_t owner = g.takePictureOwnerBit();
    const PictureOwnerScope ownerHere(owner);
    std::optional<QRegion> over;
    if (kept && !g.rebuiltThisFrame() && g.keepsUnderlay()) over = g.surveyOverUnderlays(image, size, scale);
    const bool compareHere = kept && !over;
    std::optional<std::vector<QRectF>> damage = compareHere ? g.damage(size, scale) : std::nullopt;
    // Nothing changed on screen, found by walking the timelines alone: no painting at all.
    if ((over && over->isEmpty()) || (compareHere && damage && damage->empty() && g.keepQuietFrame())) {
        if (afterPainting) (*afterPainting)({});
        dropIdlePictures();
        if (pixels) *pixels = 0;
        if (region) *region = QRegion();
        if (paintedPieces) paintedPieces->clear();
        return {0, 0, 0, 0};
    }
    auto paint = [&] {
        setFrameTime(g.now());  // on the thread that paints, for the idle time of its text caches
        const PictureOwnerScope ownerThere(owner);
        if (over) {
            g.paintOverUnderlays(image, scale, *over);
            const QRect box = over->boundingRect();
            repainted = {box.x() / scale, box.y() / scale, box.width() / scale, box.height() / scale};
            repaintedPixels = 0;
            for (const QRect& r : *over) repaintedPixels += double(r.width()) * r.height();
            clearedPixels = 0;
            painted = *over;
            paintedAs.assign(over->begin(), over->end());
            return;
        }
        auto hints = [](QPainter& p) {
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setRenderHint(QPainter::TextAntialiasing, true);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        };
        if (!damage) {
            image.fill(Qt::transparent);
            QPainter p(&image);
            hints(p);
            g.paint(p, size, scale);
            return;
        }
        // A scroll view's content moved by whole pixels: its pixels move, and only what that leaves wrong is painted.
        QRect moved;
        if (const auto shift = g.pixelShift()) {
            moved = shift->rect & image.rect();
            shiftPixels(image, moved, shift->dx, shift->dy);
        }
        // Only the damaged pixels, in one pass clipped to them. Overlapping pieces merge where that adds little, so a
        // view that moves lies in one piece (and a thin band across a corner, or a changed pane beside a changed
        // sidebar row, each with its margin, stays apart from it instead of making their box the whole window).
        auto pixelArea = [](const QRect& r) { return double(r.width()) * r.height(); };
        // (Lists of this thread kept from frame to frame: lists of hundreds are large requests, at each of which the
        // allocator first sorts out its small free chunks. Nothing paints while they are in use.)
        thread_local std::vector<QRect> covering;
        thread_local std::vector<std::pair<double, uint32_t>> order;
        covering.clear();
        order.clear();
        for (const QRectF& r : *damage)
            if (QRect px = pixelsCovering(r, scale, image.rect()); !px.isEmpty()) {
                order.emplace_back(-pixelArea(px), uint32_t(covering.size()));
                covering.push_back(px);
            }
        // A changed view and the views inside it damage nested rectangles, hundreds of them: the largest first (in
        // their order among equals, as a stable sort puts them, without its buffer), and those inside one already
        // taken add nothing.
        std::sort(order.begin(), order.end());
        // (QRect::contains inline: the pieces are never empty, and there may be hundreds.)
        // (All four sides at once, as in mergedNear.)
        auto inside = [](const QRect& a, const QRect& b) {
            return bool(int(a.left() >= b.left()) & int(a.right() <= b.right()) & int(a.top() >= b.top()) &
                        int(a.bottom() <= b.bottom()));
        };
        thread_local std::vector<QRect> pieces;
        pieces.clear();
        for (const auto& o : order)
            if (const QRect& px = covering[o.second];
                std::none_of(pieces.begin(), pieces.end(), [&](const QRect& p) { return inside(px, p); }))
                pieces.push_back(px);
        // Overlapping pieces merge where that adds nothing. Many pieces (the dots of lights come in dozens) also
        // merge with those near them where that adds little: each is a row of the clip that Qt holds every span
        // of every fill against, and hundreds of them cost more than the pixels a few larger ones add.
        constexpr size_t kManyPieces = 32;
        constexpr double kMergeSlack = 3000;  // square points
        constexpr int kMergeGap = 16;         // points
        const int whole = std::max(1, int(std::lround(scale)));
        pieces = pieces.size() > kManyPieces ? mergedNear(std::move(pieces), kMergeSlack * whole * whole, kMergeGap * whole)
                                             : mergedNear(std::move(pieces), 0, -1);
        // Pieces lie on whole points (pixelsCovering), so the clip in points covers exactly their pixels.
        thread_local std::vector<QRectF> parts;
        parts.clear();
        QRect area = moved;
        for (const QRect& px : pieces) {
            parts.push_back(QRectF(px.x() / scale, px.y() / scale, px.width() / scale, px.height() / scale));
            area |= px;
        }
        // Pieces left apart may still overlap: the pixels are those of their union.
        const QRegion pixelRegion = unionOf(pieces);
        painted = pixelRegion | moved;
        paintedAs.assign(pieces.begin(), pieces.end());
        if (!moved.isEmpty()) paintedAs.push_back(moved);
        // The same rectangles in points: their edges are pieces' edges, on whole points (at scale 1 the pixels'
        // own, shared).
        QRegion region;
        if (scale == 1) {
            region = pixelRegion;
        } else {
            thread_local std::vector<QRect> inPoints;
            inPoints.clear();
            for (const QRect& r : pixelRegion)
                inPoints.push_back(QRectF(r.x() / scale, r.y() / scale, r.width() / scale, r.height() / scale).toAlignedRect());
            region.setRects(inPoints.data(), int(inPoints.size()));
        }
        repaintedPixels = 0;
        for (const QRect& r : pixelRegion) repaintedPixels += pixelArea(r);
        clearedPixels = 0;
        // Cleared before painting, but where an opaque canvas will cover every pixel anyway.
        if (!pieces.empty()) {
            const QRegion clear = pixelRegion - g.opaqueCover(scale, pixelRegion);
            uchar* bits = image.bits();
            const qsizetype stride = image.bytesPerLine();
            for (const QRect& r : clear) {
                for (int y = r.top(); y <= r.bottom(); ++y) std::memset(bits + y * stride + r.left() * 4, 0, size_t(r.width()) * 4);
                clearedPixels += uint64_t(r.width()) * uint64_t(r.height());
            }
        }
        QPainter p(&image);
        hints(p);
        if (parts.empty()) {
            // Nothing shows a change; input and tags are still gathered.
            p.setClipRect(QRect(0, 0, 0, 0));
        } else {
            p.setClipRegion(region);
        }
        if (parts.empty())
            g.paint(p, size, scale, &parts);
        else {
            g.setPartsRegion(&region);
            g.paintKeepingUnderlay(p, image, size, scale, parts, region);
            g.setPartsRegion(nullptr);
        }
        repainted = {area.x() / scale, area.y() / scale, area.width() / scale, area.height() / scale};
    };
    auto paintAndTrim = [&] {
        paint();
        g.releaseSetAside();
        if (afterPainting) (*afterPainting)(paintedAs);
        dropIdlePictures();
    };
    // (One timeline alone, a waiting card's mascot, is painted on the painting thread as it always was: the pictures
    // it keeps are that thread's.)
    auto fewRowsOver = [&] {
        if (g.underlaysKept() == 1) return false;
        int rows = 0;
        for (const QRect& r : *over) rows += r.height();
        return rows <= kPoolRows;
    };
    // A kept frame in the layout of the one before (a window at rest, only its animations moving: the open hub's
    // header) is painted here too, however many rows it repaints, while its paintings here hand no fill to Qt's pool
    // (which would cost a hand-off each, where the painting thread costs one a frame). Whether one did shows in the
    // painting thread's processor time, as that is the pool's one thread: such frames then go to the painting thread
    // for a while, and are tried here again after.
    constexpr uint64_t kRefusedFrames = 600;
    Graph::RestingHere& resting = g.restingHereState();
    const bool sameLayout = std::exchange(resting.layout, kept ? g.layoutGeneration() : ~uint64_t(0)) ==
                            g.layoutGeneration();
    const bool restingHere = compareHere && damage && sameLayout && g.frames() >= resting.refusedUntil;
    if ((compareHere && damage && fewRows(*damage, scale, image.rect())) || (over && fewRowsOver())) {
        paintAndTrim();
    } else if (const int64_t ranBefore = restingHere ? paintThreadRunTime() : -1; ranBefore >= 0) {
        paintAndTrim();
        const bool handedOff = paintThreadRunTime() != ranBefore;
        if (handedOff) resting.refusedUntil = g.frames() + kRefusedFrames;
        g.countRestingHere(handedOff);
    } else {
        runOnPaintThread(paintAndTrim);
    }
    if (pixels) *pixels = repaintedPixels;
    if (region) *region = std::move(painted);
    g_clearedPixels.fetch_add(clearedPixels, std::memory_order_relaxed);
    return repainted;
}

ViewGraph::ViewGraph() : graph_(std::make_unique<Graph>()), buffer_(std::make_unique<Buffer>()) {}
ViewGraph::~ViewGraph() = default;

void ViewGraph::setRoot(View root) {
    graph_->root = [root] { return root; };
    graph_->invalidate();
}
void ViewGraph::setRoot(std::function<View()> root) {
    graph_->root = std::move(root);
    graph_->invalidate();
}
void ViewGraph::setEnvironment(std::function<void(Environment&)> fn) {
    graph_->envFn = std::move(fn);
    graph_->invalidate();
}
void ViewGraph::setOnInvalidate(std::function<void()> fn) {
    graph_->onInvalidate = std::move(fn);
}
void ViewGraph::setClock(std::function<double()> now) {
    graph_->clock = std::move(now);
}

void ViewGraph::draw(Size size, double scale) {
    graph_->takePictureOwnerBit();  // from its first frame's text on
    graph_->frame(size);
    int w = std::max(1, int(std::ceil(size.width * scale))), h = std::max(1, int(std::ceil(size.height * scale)));
    QImage& img = buffer_->image;
    // The picture is kept when it holds the frame just before this one at this size.
    bool kept = img.width() == w && img.height() == h && buffer_->scale == scale &&
                buffer_->frame + 1 == graph_->frames();
    if (img.width() != w || img.height() != h) img = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    buffer_->scale = scale;
    double pixels = 0;
    buffer_->repainted = paintFrame(*graph_, img, size, scale, kept, &pixels);
    buffer_->repaintedArea = pixels / (scale * scale);
    buffer_->frame = graph_->frames();
    graph_->deliverPresentations();
}

Rect ViewGraph::lastRepainted() const {
    return buffer_->repainted;
}
double ViewGraph::lastRepaintedArea() const {
    return buffer_->repaintedArea;
}


Bitmap ViewGraph::snapshot() const {
    return fromQImage(buffer_->image, buffer_->scale);
}

void ViewGraph::releasePictures() {
    releasePicturesOf(*graph_);
    buffer_->image = QImage();
    buffer_->frame = 0;
}

Bitmap ViewGraph::render(Size size, double scale) {
    draw(size, scale);
    return snapshot();
}

std::vector<TaggedFrame> ViewGraph::inspect(Size size) {
    graph_->frame(size);
    QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    Graph& g = *graph_;
    // Paint without pixels: positions, animations and tags only.
    g.gatherTags = true;
    g.paint(p, size, 1);
    g.gatherTags = false;
    g.deliverPresentations();
    return g.lastFrame()->tags;
}

bool ViewGraph::click(Point at, int clickCount) {
    return graph_->click(at, clickCount);
}
void ViewGraph::hover(std::optional<Point> at) {
    graph_->hover(at);
}
bool ViewGraph::pointerDown(Point at, int clickCount) {
    return graph_->pointerDown(at, clickCount);
}
void ViewGraph::pointerMove(Point at) {
    graph_->pointerMove(at);
}
void ViewGraph::pointerUp(Point at) {
    graph_->pointerUp(at);
}
bool ViewGraph::secondaryClick(Point at) {
    return graph_->secondaryClick(at);
}
bool ViewGraph::scroll(Point at, double dx, double dy) {
    return graph_->scroll(at, dx, dy);
}
std::string ViewGraph::tooltipAt(Point at) const {
    return graph_->tooltipAt(at);
}
bool ViewGraph::key(const KeyEvent& e) {
    return graph_->key(e);
}
void ViewGraph::insertText(const std::string& text) {
    graph_->insertText(text);
}
void ViewGraph::setPreedit(const std::string& text, int cursor) {
    graph_->setPreedit(text, cursor);
}
bool ViewGraph::hasFocusedView() const {
    return graph_->focusedId() != 0;
}
void ViewGraph::setPresenter(std::function<void(const std::vector<Presentation>&)> present) {
    graph_->presenter = std::move(present);
}
void ViewGraph::setMenuPresenter(std::function<void(const std::vector<MenuItem>&, Point)> present) {
    graph_->menuPresenter = std::move(present);
}
bool ViewGraph::needsFrame() const {
    return graph_->dirty() || graph_->nextFrameTime().has_value();
}
std::optional<double> ViewGraph::nextFrameTime() const {
    return graph_->nextFrameTime();
}
bool ViewGraph::isDirty() const {
    return graph_->dirty();
}
void ViewGraph::setRebuildOnlyWhenInvalidated(bool on) {
    graph_->rebuildOnlyWhenInvalidated = on;
}
void ViewGraph::setRepaintsWhole(bool on) {
    graph_->repaintWhole = on;
}
uint64_t ViewGraph::frameCount() const {
    return graph_->frames();
}
uint64_t ViewGraph::buildCount() const {
    return graph_->builds();
}

Bitmap renderToImage(const View& view, Size size, double scale) {
    ViewGraph g;
    g.setRoot(view);
    return g.render(size, scale);
}

std::vector<TaggedFrame> inspect(const View& view, Size size) {
    ViewGraph g;
    g.setRoot(view);
    return g.inspect(size);
}

std::optional<Rect> frameOfTag(const std::vector<TaggedFrame>& frames, const std::string& tag) {
    for (const auto& f : frames)
        if (f.tag == tag) return f.frame;
    return std::nullopt;
}

}  // namespace lf::ui
