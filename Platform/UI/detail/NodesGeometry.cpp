/*
 * Builds and lays out three containers: one whose content is a function of its size, one driven by
 * a Layout object, and a column grid. The functions at the end store their arguments in a shared
 * node; building that node creates an element in the frame and copies the settings into it. The
 * element answers a size for a proposal and later places its children inside the final size. The
 * reader departs from this order: its content is built during placement, from a build context kept
 * until then.
 */
#include "Platform/UI/detail/NodesShared.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lf::ui::detail {

// ---- Geometry reader, custom layouts, grids --------------------------------------------------------------------

namespace {

struct GeometryElement : Element {
    std::function<View(const GeometryProxy&)> content;
    KeptBuildCtx ctx;
    Element* child = nullptr;
    // The content can't be asked for its size because it is not built yet, so the element claims
    // whatever is proposed.
    Size measure(const ProposedSize& p) override { return p.replacingUnspecified(); }
    void placeChildren(Size s) override {
        GeometryProxy proxy{s, {absOrigin.x, absOrigin.y, s.width, s.height}};
        BuildCtx c = *ctx;
        child = buildSingle(content(proxy), c);
        Size cs = child->sizeThatFits(s);
        // The content sits at the top left corner in its own size, which may be smaller or larger
        // than the reader.
        child->place({0, 0, cs.width, cs.height});
    }
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    void paint(PaintCtx& c, Size) override {
        if (child) paintChild(child, c);
    }
    void children(std::vector<Element*>& out) const override {
        if (child) out.push_back(child);
    }
};

class GeometryNode : public Node {
  public:
    std::function<View(const GeometryProxy&)> content;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<GeometryElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->content = content;
        BuildCtx c = ctx.child(0x6E0);
        // The content does not stand directly in the surrounding stack, so it must not take over
        // that stack's axis.
        c.stackAxis.reset();
        e->ctx = c;
        out.push_back(e);
    }
};

struct LayoutElement : Element {
    std::shared_ptr<const Layout> layout;
    std::vector<Element*> kids;
    // The handles are made anew for each call and follow the order of kids, so a Layout can rely
    // on the same index in measuring and placing.
    LayoutSubviews subviews() const {
        LayoutSubviews s;
        for (auto* k : kids) s.emplace_back(k);
        return s;
    }
    Size measure(const ProposedSize& p) override { return layout->sizeThatFits(p, subviews()); }
    void placeChildren(Size s) override {
        layout->placeSubviews({0, 0, s.width, s.height}, ProposedSize(s), subviews());
    }
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    void paint(PaintCtx& c, Size) override {
        for (auto* k : kids) paintChild(k, c);
    }
    void children(std::vector<Element*>& out) const override { out.insert(out.end(), kids.begin(), kids.end()); }
};

class LayoutNode : public Node {
  public:
    std::shared_ptr<const Layout> layout;
    std::vector<View> kids;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<LayoutElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->layout = layout;
        for (size_t i = 0; i < kids.size(); ++i) {
            // The index is the salt of the child's context, so a child's identity follows its
            // position in the list. One view may append several elements, so the element's kids
            // need not match these indexes.
            BuildCtx c = ctx.child(i);
            c.stackAxis.reset();
            buildView(kids[i], c, e->kids);
        }
        out.push_back(e);
    }
};

struct GridElement : Element {
    std::vector<GridItem> columns;
    HAlign alignment = HAlign::center;
    std::optional<double> spacing;
    std::vector<Element*> kids;

    // Fixed columns take their minimum as width; the others share what is left after the gaps. For
    // a width of 320 and one adaptive item with minimum 100 and spacing 8, floor(328 / 108) gives
    // 3 columns, 2 gaps leave 304, and each column gets about 101.3 if its maximum allows.
    std::vector<double> columnWidths(std::optional<double> width, std::vector<double>& gaps) const {
        // Adaptive items expand into as many columns as fit.
        std::vector<GridItem> cols;
        double avail = width.value_or(0);
        for (const auto& c : columns) {
            if (c.kind != GridItem::Kind::adaptive) {
                cols.push_back(c);
                continue;
            }
            double sp = c.spacing.value_or(8);
            // n columns need n minimums and n - 1 gaps, hence the one spacing added to the width.
            // One column remains even when a single minimum does not fit or no width is known.
            int n = std::max(1, int(std::floor((avail + sp) / (c.minimum + sp))));
            for (int i = 0; i < n; ++i) cols.push_back(GridItem::flexible(c.minimum, c.maximum, c.spacing));
        }
        gaps.clear();
        double remaining = avail;
        for (size_t i = 0; i + 1 < cols.size(); ++i) {
            gaps.push_back(cols[i].spacing.value_or(8));
            remaining -= gaps.back();
        }
        std::vector<double> widths(cols.size(), 0);
        size_t flexible = 0;
        for (size_t i = 0; i < cols.size(); ++i) {
            if (cols[i].kind == GridItem::Kind::fixed)
                widths[i] = cols[i].minimum, remaining -= widths[i];
            else
                ++flexible;
        }
        // The share is worked out again for each column, so what a clamped column leaves goes to
        // the later ones: with 300 left for two columns and a maximum of 100 on the first, the
        // first gets 100 and the second is offered 200.
        for (size_t i = 0; i < cols.size(); ++i) {
            if (cols[i].kind == GridItem::Kind::fixed) continue;
            double share = width ? remaining / double(flexible) : cols[i].minimum;
            // std::clamp needs its lower bound not above its upper one, so a maximum below the
            // minimum is raised to it.
            widths[i] = std::clamp(share, cols[i].minimum, std::max(cols[i].minimum, cols[i].maximum));
            remaining -= widths[i];
            --flexible;
        }
        return widths;
    }
    // Measuring and placing share this pass so that both arrive at the same rows; the kids are
    // moved only with place set.
    Size layoutRows(std::optional<double> width, bool place) {
        std::vector<double> gaps;
        auto widths = columnWidths(width, gaps);
        // Without columns the step would be zero and the row loop would not advance.
        size_t n = std::max<size_t>(1, widths.size());
        double y = 0, rowSpacing = spacing.value_or(8), totalW = 0;
        for (size_t i = 0; i < widths.size(); ++i) totalW += widths[i] + (i < gaps.size() ? gaps[i] : 0);
        double x0 = width ? alignX(alignment, *width, totalW) : 0;
        for (size_t start = 0; start < kids.size(); start += n) {
            double rowH = 0;
            std::vector<Size> sizes;
            for (size_t j = 0; j < n && start + j < kids.size(); ++j) {
                // The open height lets a kid answer the height it wants at its column's width; the
                // tallest one sets the row.
                Size s = kids[start + j]->sizeThatFits(
                    {widths.empty() ? std::nullopt : std::optional(widths[j]), std::nullopt});
                sizes.push_back(s);
                rowH = std::max(rowH, s.height);
            }
            if (place) {
                double x = x0;
                for (size_t j = 0; j < sizes.size(); ++j) {
                    double cw = widths.empty() ? sizes[j].width : widths[j];
                    HAlign ha = j < columns.size() ? columns[j].alignment : HAlign::center;
                    kids[start + j]->place({x + alignX(ha, cw, sizes[j].width), y + (rowH - sizes[j].height) / 2,
                                            sizes[j].width, sizes[j].height});
                    x += cw + (j < gaps.size() ? gaps[j] : 0);
                }
            }
            y += rowH + rowSpacing;
        }
        // The last row has added one gap too many: rows of 20 and 30 with spacing 8 end at 66 and
        // become 58.
        if (!kids.empty()) y -= rowSpacing;
        return {width.value_or(totalW), y};
    }
    Size measure(const ProposedSize& p) override {
        std::optional<double> w = p.width;
        // An infinite width can't be divided into columns, so it counts as unspecified and
        // flexible columns fall back to their minimums.
        if (w && std::isinf(*w)) w.reset();
        return layoutRows(w, false);
    }
    void placeChildren(Size s) override { layoutRows(s.width, true); }
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    OwnDrawing ownDrawing() const override { return {OwnDrawing::Kind::nothing, {}}; }
    bool laysOutLike(const Element& old) const override {
        const auto& o = static_cast<const GridElement&>(old);
        return alignment == o.alignment && spacing == o.spacing &&
               std::equal(columns.begin(), columns.end(), o.columns.begin(), o.columns.end(),
                          [](const GridItem& a, const GridItem& b) {
                              return a.kind == b.kind && a.minimum == b.minimum && a.maximum == b.maximum &&
                                     a.spacing == b.spacing && a.alignment == b.alignment;
                          });
    }
    void paint(PaintCtx& c, Size) override {
        for (auto* k : kids) paintChild(k, c);
    }
    void children(std::vector<Element*>& out) const override { out.insert(out.end(), kids.begin(), kids.end()); }
};

class GridNode : public Node {
  public:
    std::vector<GridItem> columns;
    HAlign alignment;
    std::optional<double> spacing;
    std::vector<View> kids;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<GridElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->columns = columns, e->alignment = alignment, e->spacing = spacing;
        for (size_t i = 0; i < kids.size(); ++i) {
            BuildCtx c = ctx.child(i);
            c.stackAxis.reset();
            buildView(kids[i], c, e->kids);
        }
        out.push_back(e);
    }
};

}  // namespace

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

// The content is only stored here; it runs in placeChildren, once the size is known.
View GeometryReader(std::function<View(const GeometryProxy&)> content) {
    auto n = std::make_shared<GeometryNode>();
    n->content = std::move(content);
    return View(n);
}
View LayoutView(std::shared_ptr<const Layout> layout, std::vector<View> children) {
    auto n = std::make_shared<LayoutNode>();
    n->layout = std::move(layout);
    n->kids = std::move(children);
    return View(n);
}
View LazyVGrid(std::vector<GridItem> columns, HAlign alignment, std::optional<double> spacing,
               std::vector<View> children) {
    auto n = std::make_shared<GridNode>();
    n->columns = std::move(columns), n->alignment = alignment, n->spacing = spacing, n->kids = std::move(children);
    return View(n);
}

}  // namespace lf::ui
