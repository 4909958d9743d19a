#pragma once
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "Platform/Foundation/Published.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Path.h"

namespace lf::ui {

namespace detail {
class Node;
class Graph;
struct BuildCtx;
uint64_t hashString(std::string_view s);
}  // namespace detail

class View;
class Context;

// A value with equality, type-erased (onChange and value-keyed animations compare these).
class AnyValue {
  public:
    AnyValue() = default;
    template <class T>
    AnyValue(const T& v)
        : ptr_(std::make_shared<T>(v)),
          type_(&typeid(T)),
          eq_([](const void* a, const void* b) { return *static_cast<const T*>(a) == *static_cast<const T*>(b); }) {}
    bool operator==(const AnyValue& o) const {
        if (!ptr_ || !o.ptr_) return !ptr_ && !o.ptr_;
        return *type_ == *o.type_ && eq_(ptr_.get(), o.ptr_.get());
    }
    template <class T>
    const T* get() const {
        return ptr_ && *type_ == typeid(T) ? static_cast<const T*>(ptr_.get()) : nullptr;
    }

  private:
    std::shared_ptr<const void> ptr_;
    const std::type_info* type_ = nullptr;
    bool (*eq_)(const void*, const void*) = nullptr;
};

// Hashes an identity value (ForEach ids, .id()).
template <class T>
uint64_t identityHash(const T& v) {
    if constexpr (std::is_convertible_v<T, std::string_view>)
        return detail::hashString(std::string_view(v));
    else
        return uint64_t(std::hash<T>{}(v)) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
}

// Typed environment keys; values travel down the tree and any view can override them for its subtree.
template <class T>
struct EnvironmentKey {
    const char* name;
    T defaultValue;
};

enum class TextAlignment { leading, center, trailing };
enum class TruncationMode { head, middle, tail };
enum class ColorScheme { light, dark };

// The values an environment holds by key, shared by its copies until one of them sets or removes one: an environment
// is copied at each modifier that changes it, and most change only its font or colour.
class EnvironmentValues {
  public:
    using Map = std::map<std::string, std::any, std::less<>>;
    using const_iterator = Map::const_iterator;
    const_iterator find(std::string_view key) const { return map().find(key); }
    const_iterator begin() const { return map().begin(); }
    const_iterator end() const { return map().end(); }
    size_t count(std::string_view key) const { return map().count(key); }
    size_t size() const { return map().size(); }
    std::any& operator[](std::string_view key) { return own().try_emplace(std::string(key)).first->second; }
    size_t erase(std::string_view key) {
        if (!count(key)) return 0;
        Map& m = own();
        m.erase(m.find(key));
        return 1;
    }

  private:
    const Map& map() const {
        static const Map none;
        return map_ ? *map_ : none;
    }
    // This copy's own map, copied from the one it shares first.
    Map& own() {
        if (!map_)
            map_ = std::make_shared<Map>();
        else if (map_.use_count() > 1)
            map_ = std::make_shared<Map>(*map_);
        return *map_;
    }
    std::shared_ptr<Map> map_;
};

struct Environment {
    Font font = Font::body();
    ShapeStyle foreground = Color::primary();
    std::optional<int> lineLimit;
    TextAlignment multilineTextAlignment = TextAlignment::leading;
    TruncationMode truncationMode = TruncationMode::tail;
    double minimumScaleFactor = 1;
    double lineSpacing = 0;
    bool isEnabled = true;
    ColorScheme colorScheme = ColorScheme::dark;
    EnvironmentValues values;

    template <class T>
    T operator[](const EnvironmentKey<T>& key) const {
        auto it = values.find(key.name);
        if (it == values.end()) return key.defaultValue;
        if (auto p = std::any_cast<T>(&it->second)) return *p;
        return key.defaultValue;
    }
};

// A read-write reference to a value owned elsewhere (view state, a model's field).
template <class T>
class Binding {
  public:
    Binding() = default;
    Binding(std::function<T()> get, std::function<void(T)> set) : get_(std::move(get)), set_(std::move(set)) {}
    static Binding constant(T v) {
        return Binding([v] { return v; }, [](T) {});
    }
    T get() const { return get_ ? get_() : T{}; }
    T operator*() const { return get(); }
    void set(T v) const {
        if (set_) set_(std::move(v));
    }
    explicit operator bool() const { return bool(get_); }

  private:
    std::function<T()> get_;
    std::function<void(T)> set_;
};

// View-local state: lives as long as the identity of the view that declared it. Copies share the value; setting
// it re-renders the windows showing it, with the animation of the enclosing withAnimation.
template <class T>
class State {
  public:
    struct Slot {
        T value;
        std::function<void()> invalidate;
    };
    State() = default;
    explicit State(std::shared_ptr<Slot> s) : slot_(std::move(s)) {}
    const T& get() const { return slot_->value; }
    const T& operator*() const { return slot_->value; }
    const T* operator->() const { return &slot_->value; }
    void set(T v) const {
        slot_->value = std::move(v);
        if (slot_->invalidate) slot_->invalidate();
    }
    template <class F>
    void mutate(F&& fn) const {
        fn(slot_->value);
        if (slot_->invalidate) slot_->invalidate();
    }
    Binding<T> binding() const {
        auto slot = slot_;
        return Binding<T>([slot] { return slot->value; },
                          [slot](T v) {
                              slot->value = std::move(v);
                              if (slot->invalidate) slot->invalidate();
                          });
    }

  private:
    std::shared_ptr<Slot> slot_;
};

// What a component's body receives: its state, the environment, observation and the view layer's clock.
class Context {
  public:
    template <class T>
    State<T> state(T initial) {
        auto& slot = stateSlot(typeid(State<T>));
        if (!slot) slot = std::make_shared<typename State<T>::Slot>(typename State<T>::Slot{std::move(initial), {}});
        auto s = std::static_pointer_cast<typename State<T>::Slot>(slot);
        s->invalidate = invalidator();
        return State<T>(s);
    }
    const Environment& environment() const;
    template <class T>
    T environment(const EnvironmentKey<T>& key) const {
        return environment()[key];
    }
    // Re-renders when the object announces a change.
    void observe(ObservableObject& object);
    // Re-renders when the object announces a change that changes what `key` returns (compared once the change is
    // made, before the next frame): for a body that reads the object only through what the key covers, so a change
    // of something it does not show builds nothing. The key's value needs ==.
    template <class F>
    void observe(ObservableObject& object, F key) {
        observeKeyed(object, [key] { return AnyValue(key()); });
    }
    // The display clock of this frame (seconds, monotonic).
    double now() const;

    explicit Context(detail::BuildCtx& b, uint64_t id) : b_(b), id_(id) {}

  private:
    void observeKeyed(ObservableObject& object, std::function<AnyValue()> key);
    std::shared_ptr<void>& stateSlot(const std::type_info& type);
    std::function<void()> invalidator() const;
    detail::BuildCtx& b_;
    uint64_t id_;
    size_t next_ = 0;
};

template <class T>
concept Component = requires(const T& t, Context& c) {
    { t.body(c) } -> std::convertible_to<View>;
};

struct Transition;
enum class BlendMode {
    normal,
    multiply,
    screen,
    overlay,
    darken,
    lighten,
    colorDodge,
    colorBurn,
    softLight,
    hardLight,
    difference,
    exclusion,
    plusLighter,
    plusDarker,
    destinationOver,
    destinationOut,
    sourceAtop
};
enum class ContentMode { fit, fill };
enum class ButtonStyle { automatic, plain, borderless, bordered, borderedProminent };

// Keys as the view layer sees them: named keys, or a character with its text.
enum class Key { character, returnKey, escape, tab, backspace, deleteForward, left, right, up, down, home, end, space };
struct Modifiers {
    bool shift = false, control = false, option = false, command = false;
    bool operator==(const Modifiers&) const = default;
    bool none() const { return !shift && !control && !option && !command; }
};
struct KeyEvent {
    Key key = Key::character;
    std::string text;  // the typed text, for characters
    Modifiers modifiers;
    // The key itself as the desktop names it (an X11 keysym), also for keys that type nothing (function keys,
    // keypad keys); 0 when unknown.
    std::uint32_t keysym = 0;
};
// What a key handler says about a key press.
enum class KeyPressResult { handled, ignored };
// A keyboard shortcut: a character key or the default (Return) or cancel (Escape) action.
struct KeyboardShortcut {
    Key key = Key::character;
    std::string character;
    Modifiers modifiers;
    static KeyboardShortcut defaultAction() { return {Key::returnKey, "", {}}; }
    static KeyboardShortcut cancelAction() { return {Key::escape, "", {}}; }
    static KeyboardShortcut character_(std::string c, Modifiers m = {}) { return {Key::character, std::move(c), m}; }
};

struct DragValue {
    Point startLocation, location;
    double translationWidth() const { return location.x - startLocation.x; }
    double translationHeight() const { return location.y - startLocation.y; }
};

// Drags from other windows and applications: what is dragged and where (the receiving view's points).
enum class DropType { fileURL, text };
struct DropInfo {
    Point location;
    std::vector<std::string> fileURLs;  // "file://" URLs of local files
    std::optional<std::string> text;
    bool hasItemsConforming(const std::vector<DropType>& types) const {
        for (DropType t : types)
            if ((t == DropType::fileURL && !fileURLs.empty()) || (t == DropType::text && text)) return true;
        return false;
    }
};
// A drop target's callbacks, each optional. A drag that validates is answered with the copy operation.
struct DropDelegate {
    std::function<bool(const DropInfo&)> validateDrop;  // none: any drag of the accepted types
    std::function<void(const DropInfo&)> dropEntered;
    std::function<void(const DropInfo&)> dropUpdated;
    std::function<void(const DropInfo&)> dropExited;
    std::function<bool(const DropInfo&)> performDrop;  // true when the drop was taken
};

// Menus: items, dividers and submenus, presented by the host (context menus, menu buttons, menu pickers).
struct MenuItem {
    enum class Kind { action, divider, submenu };
    Kind kind = Kind::action;
    std::string title;
    std::function<void()> action;
    bool destructive = false, disabled = false, checked = false;
    std::vector<MenuItem> children;
    static MenuItem button(std::string title, std::function<void()> action) {
        MenuItem m;
        m.title = std::move(title);
        m.action = std::move(action);
        return m;
    }
    static MenuItem divider() {
        MenuItem m;
        m.kind = Kind::divider;
        return m;
    }
    static MenuItem submenu(std::string title, std::vector<MenuItem> items) {
        MenuItem m;
        m.kind = Kind::submenu;
        m.title = std::move(title);
        m.children = std::move(items);
        return m;
    }
    MenuItem destructiveRole() const {
        MenuItem m = *this;
        m.destructive = true;
        return m;
    }
    MenuItem disabledIf(bool d) const {
        MenuItem m = *this;
        m.disabled = d;
        return m;
    }
};

struct ButtonConfiguration;
using CustomButtonStyle = std::function<View(const ButtonConfiguration&)>;

// Limits of a flexible frame; unspecified limits leave the child's own size.
struct FrameLimits {
    std::optional<double> minWidth, idealWidth, maxWidth, minHeight, idealHeight, maxHeight;
    Alignment alignment = Alignment::center();
};

struct ShadowStyle {
    Color color = Color::black().opacity(0.33);
    double radius = 0, x = 0, y = 0;
};

// A cheap handle to an immutable view description.
class View {
  public:
    View();  // an empty view
    View(Shape shape);
    View(Color color);
    View(LinearGradient g);
    View(RadialGradient g);
    View(AngularGradient g);
    template <Component T>
    View(T component)
        : View(makeComponent(typeid(T), [c = std::move(component)](Context& ctx) -> View { return c.body(ctx); })) {}
    explicit View(std::shared_ptr<const detail::Node> node) : node_(std::move(node)) {}

    const std::shared_ptr<const detail::Node>& node() const { return node_; }
    bool isEmpty() const;

    // Layout.
    View padding(double all = 16) const;
    View padding(Edges edges, double amount = 16) const;
    View padding(EdgeInsets insets) const;
    View frame(std::optional<double> width, std::optional<double> height = std::nullopt,
               Alignment alignment = Alignment::center()) const;
    View frame(FrameLimits limits) const;
    View fixedSize(bool horizontal = true, bool vertical = true) const;
    View layoutPriority(double priority) const;
    View overlay(View content, Alignment alignment = Alignment::center()) const;
    View background(View content, Alignment alignment = Alignment::center()) const;
    View background(ShapeStyle style, Shape in) const;
    View offset(double x, double y) const;
    View position(double x, double y) const;
    View aspectRatio(std::optional<double> ratio, ContentMode mode) const;
    View scaledToFit() const { return aspectRatio(std::nullopt, ContentMode::fit); }
    View scaledToFill() const { return aspectRatio(std::nullopt, ContentMode::fill); }

    // Drawing.
    View opacity(double value) const;
    View scaleEffect(double s, UnitPoint anchor = UnitPoint::center()) const;
    View scaleEffect(double x, double y, UnitPoint anchor = UnitPoint::center()) const;
    // A scale that an animation moves in steps of `step` from its target (the text under it drawn at a few sizes
    // rather than a new one at every frame, whose glyphs are then rasterised once each).
    View scaleEffect(double s, UnitPoint anchor, double step) const;
    View rotationEffect(Angle angle, UnitPoint anchor = UnitPoint::center()) const;
    View brightness(double amount) const;
    View saturation(double amount) const;
    View blur(double radius) const;
    View shadow(Color color, double radius, double x = 0, double y = 0) const;
    View clipShape(Shape shape) const;
    View clipped() const;
    View mask(View mask) const;
    View blendMode(BlendMode mode) const;
    View compositingGroup() const;
    View drawingGroup() const { return compositingGroup(); }
    View hidden() const;

    // Environment.
    View font(Font font) const;
    View fontWeight(Weight weight) const;
    View foregroundColor(Color color) const;
    View foregroundStyle(ShapeStyle style) const;
    View lineLimit(std::optional<int> lines) const;
    View multilineTextAlignment(TextAlignment alignment) const;
    View truncationMode(TruncationMode mode) const;
    View minimumScaleFactor(double factor) const;
    View lineSpacing(double spacing) const;
    View disabled(bool disabled = true) const;
    template <class T>
    View environment(const EnvironmentKey<T>& key, T value) const {
        return environmentValue(key.name, std::any(std::move(value)));
    }
    View transformEnvironment(std::function<void(Environment&)> fn) const;

    // Identity, lifecycle, animation.
    template <class T>
    View id(const T& value) const {
        return idHash(identityHash(value));
    }
    View testTag(std::string tag) const;
    View onAppear(std::function<void()> action) const;
    View onDisappear(std::function<void()> action) const;
    template <class T>
    View onChange(const T& value, std::function<void(const T& oldValue, const T& newValue)> action) const {
        return onChangeAny(AnyValue(value), [action = std::move(action)](const AnyValue& o, const AnyValue& n) {
            action(*o.get<T>(), *n.get<T>());
        });
    }
    template <class T>
    View animation(std::optional<Animation> animation, const T& value) const {
        return animationAny(std::move(animation), AnyValue(value));
    }
    // Replaces the animation of every change in this subtree (nullopt: no animation).
    View transaction(std::function<void(std::optional<Animation>&)> fn) const;
    View transition(const Transition& t) const;

    // Input.
    View onTapGesture(std::function<void()> action) const { return onTapGesture(1, std::move(action)); }
    View onTapGesture(int count, std::function<void()> action) const;
    View onTapGestureAt(std::function<void(Point)> action) const;
    View onHover(std::function<void(bool)> action) const;
    View allowsHitTesting(bool enabled) const;
    View contentShape(Shape shape) const;
    View buttonStyle(ButtonStyle style) const;
    View buttonStyle(CustomButtonStyle style) const;
    View onContinuousHover(std::function<void(std::optional<Point>)> action) const;
    View onDragGesture(std::function<void(const DragValue&)> changed, std::function<void(const DragValue&)> ended,
                       double minimumDistance = 10) const;
    View onSecondaryClick(std::function<void(Point)> action) const;
    View contextMenu(std::vector<MenuItem> items) const;
    // Takes drags of these types over this view; the innermost target under the pointer gets them.
    View onDrop(std::vector<DropType> types, DropDelegate delegate) const;
    View onDrop(std::vector<DropType> types, Binding<bool> isTargeted,
                std::function<bool(const DropInfo&)> perform) const;
    View help(std::string tooltip) const;
    // Keyboard.
    View onSubmit(std::function<void()> action) const;
    View onExitCommand(std::function<void()> action) const;
    View onKeyPress(std::function<KeyPressResult(const KeyEvent&)> action) const;
    View keyboardShortcut(KeyboardShortcut shortcut) const;
    View focused(Binding<bool> isFocused) const;
    // Lets the user select text in this view for copying: a drag selects a range of a text, a double click a word
    // and a triple click a line; Ctrl+A selects the whole text, Ctrl+C (or the context menu's Copy) copies the
    // selection, and Escape or a click elsewhere ends it.
    View textSelection(bool enabled = true) const;
    // Names the first control inside for assistive technology (a slider beside its own label, an icon button).
    View accessibilityLabel(std::string label) const;

  private:
    static View makeComponent(const std::type_info& type, std::function<View(Context&)> body);
    View environmentValue(const char* name, std::any value) const;
    View idHash(uint64_t hash) const;
    View onChangeAny(AnyValue value, std::function<void(const AnyValue&, const AnyValue&)> action) const;
    View animationAny(std::optional<Animation> animation, AnyValue value) const;
    std::shared_ptr<const detail::Node> node_;
};

// What a custom button style draws from: the button's label and whether it is pressed now.
struct ButtonConfiguration {
    View label;
    bool isPressed = false;
};

// Transitions for inserted and removed views: each is a set of effects at the removed end.
struct Transition {
    struct Effects {
        double opacity = 1;
        double scale = 1;
        UnitPoint scaleAnchor = UnitPoint::center();
        double offsetX = 0, offsetY = 0;
        std::optional<Edges> moveEdge;
    };
    Effects insertion, removal;
    static Transition identity() { return {}; }
    static Transition opacity() { return {{0}, {0}}; }
    static Transition scale(double s = 0, UnitPoint anchor = UnitPoint::center()) {
        Effects e;
        e.scale = s;
        e.scaleAnchor = anchor;
        return {e, e};
    }
    static Transition offset(double x, double y) {
        Effects e;
        e.offsetX = x, e.offsetY = y;
        return {e, e};
    }
    static Transition move(Edges edge) {
        Effects e;
        e.moveEdge = edge;
        return {e, e};
    }
    static Transition asymmetric(const Transition& insertion, const Transition& removal) {
        return {insertion.insertion, removal.removal};
    }
    Transition combined(const Transition& other) const;
};

// Text: localized keys or verbatim strings, made of runs that may carry their own font and style.
class Text : public View {
  public:
    struct Run {
        std::string text;
        std::optional<Font> font;
        std::optional<Weight> weight;
        std::optional<ShapeStyle> style;
        bool italic = false, underline = false, strikethrough = false, monospacedDigit = false;
        std::optional<double> tracking;
        std::optional<Color> decorationColor;
        bool markdown = false;    // inline markdown of a localized key
        bool monospaced = false;  // code: the environment's font size in the monospaced design
        std::string link;         // a link run: underlined, and a click on it reports this URL (see OpenURL.h)
    };
    // A string literal is a localization key (inline markdown allowed); a std::string is shown as is.
    Text(const char* key);
    Text(std::string verbatim);
    static Text key(std::string key);
    static Text verbatim(std::string text);

    Text font(Font f) const;
    Text fontWeight(Weight w) const;
    Text bold() const { return fontWeight(Weight::bold); }
    Text italic() const;
    Text monospacedDigit() const;
    Text foregroundColor(Color c) const;
    Text foregroundStyle(ShapeStyle s) const;
    Text tracking(double t) const;
    Text kerning(double k) const { return tracking(k); }
    Text underline(bool on = true, std::optional<Color> color = std::nullopt) const;
    Text strikethrough(bool on = true, std::optional<Color> color = std::nullopt) const;
    // Code: monospaced at the size the text is shown at.
    Text monospaced() const;
    // Makes the runs that are not links yet link to `url`; a click on them reports it to the environment's
    // kOpenURL action, and the pointer shows a hand over them.
    Text link(std::string url) const;
    Text operator+(const Text& other) const;

    const std::vector<Run>& runs() const {
        static const std::vector<Run> none;
        return runs_ ? *runs_ : none;
    }

  private:
    Text() = default;
    explicit Text(std::vector<Run> runs);
    explicit Text(std::shared_ptr<const std::vector<Run>> runs);
    Text modified(const std::function<void(Run&)>& fn) const;
    // Shared with the text's node, which builds from them: each modifier of a text makes one copy of its runs.
    std::shared_ptr<const std::vector<Run>> runs_;
};

// Looks up localization keys: the app's string tables (L) unless another lookup is installed (nullptr restores
// the tables).
void setLocalizer(std::function<std::string(const std::string&)> lookup);
std::string localized(const std::string& key);

// Builders.
View EmptyView();
View HStack(std::optional<double> spacing, VAlign alignment, std::vector<View> children);
inline View HStack(std::vector<View> children) {
    return HStack(std::nullopt, VAlign::center, std::move(children));
}
inline View HStack(double spacing, std::vector<View> children) {
    return HStack(spacing, VAlign::center, std::move(children));
}
inline View HStack(VAlign alignment, std::vector<View> children) {
    return HStack(std::nullopt, alignment, std::move(children));
}
View VStack(std::optional<double> spacing, HAlign alignment, std::vector<View> children);
inline View VStack(std::vector<View> children) {
    return VStack(std::nullopt, HAlign::center, std::move(children));
}
inline View VStack(double spacing, std::vector<View> children) {
    return VStack(spacing, HAlign::center, std::move(children));
}
inline View VStack(HAlign alignment, std::vector<View> children) {
    return VStack(std::nullopt, alignment, std::move(children));
}
View ZStack(Alignment alignment, std::vector<View> children);
inline View ZStack(std::vector<View> children) {
    return ZStack(Alignment::center(), std::move(children));
}
View Group(std::vector<View> children);
View Spacer(std::optional<double> minLength = std::nullopt);
View Divider();

// Children with explicit identities.
View ForEachIdentified(std::vector<std::pair<uint64_t, View>> children);
template <class C, class IdFn, class F>
View ForEach(const C& items, IdFn idOf, F make) {
    std::vector<std::pair<uint64_t, View>> children;
    for (const auto& item : items) children.emplace_back(identityHash(std::invoke(idOf, item)), View(make(item)));
    return ForEachIdentified(std::move(children));
}
// Integers from `begin` to `end` (exclusive), each its own id.
template <class F>
View ForEach(int begin, int end, F make) {
    std::vector<std::pair<uint64_t, View>> children;
    for (int i = begin; i < end; ++i) children.emplace_back(identityHash(i), View(make(i)));
    return ForEachIdentified(std::move(children));
}

struct GeometryProxy {
    Size size;
    Rect frameInRoot;  // the reader's frame in the root view's coordinates
};
View GeometryReader(std::function<View(const GeometryProxy&)> content);

// The custom layout protocol.
class LayoutSubview {
  public:
    Size sizeThatFits(ProposedSize proposal) const;
    void place(Point at, UnitPoint anchor = UnitPoint::topLeading(),
               ProposedSize proposal = ProposedSize::unspecified()) const;
    double priority() const;
    explicit LayoutSubview(void* element) : element_(element) {}

  private:
    void* element_;
};
using LayoutSubviews = std::vector<LayoutSubview>;

class Layout {
  public:
    virtual ~Layout() = default;
    virtual Size sizeThatFits(ProposedSize proposal, const LayoutSubviews& subviews) const = 0;
    virtual void placeSubviews(Rect bounds, ProposedSize proposal, const LayoutSubviews& subviews) const = 0;
};
View LayoutView(std::shared_ptr<const Layout> layout, std::vector<View> children);

struct GridItem {
    enum class Kind { fixed, flexible, adaptive };
    Kind kind = Kind::flexible;
    double minimum = 10, maximum = infinity;
    std::optional<double> spacing;
    HAlign alignment = HAlign::center;
    static GridItem fixed(double size, std::optional<double> spacing = std::nullopt) {
        return {Kind::fixed, size, size, spacing};
    }
    static GridItem flexible(double minimum = 10, double maximum = infinity,
                             std::optional<double> spacing = std::nullopt) {
        return {Kind::flexible, minimum, maximum, spacing};
    }
    static GridItem adaptive(double minimum, double maximum = infinity, std::optional<double> spacing = std::nullopt) {
        return {Kind::adaptive, minimum, maximum, spacing};
    }
};
View LazyVGrid(std::vector<GridItem> columns, HAlign alignment, std::optional<double> spacing,
               std::vector<View> children);
// Lazy stacks build only the rows that a scroll view shows; rows of any length are measured as they show (estimated
// before), and the row at the top of the viewport stays put when rows above it change length.
View LazyVStack(std::optional<double> spacing, HAlign alignment, std::vector<View> children);
View LazyHStack(std::optional<double> spacing, VAlign alignment, std::vector<View> children);

// A scrolling viewport on its content, scrolled by the wheel, the touchpad and scrollTo.
enum class ScrollAxes { vertical, horizontal, both };
View ScrollView(ScrollAxes axes, bool showsIndicators, View content);
inline View ScrollView(View content) {
    return ScrollView(ScrollAxes::vertical, true, std::move(content));
}
// Scrolls the enclosing scroll views so that the view with an id shows, aligned at an anchor (none: nearest edge).
class ScrollViewProxy {
  public:
    template <class T>
    void scrollTo(const T& id, std::optional<UnitPoint> anchor = std::nullopt) const {
        scrollToHash(identityHash(id), anchor);
    }
    explicit ScrollViewProxy(detail::Graph* g) : graph_(g) {}

  private:
    void scrollToHash(uint64_t id, std::optional<UnitPoint> anchor) const;
    detail::Graph* graph_;
};
View ScrollViewReader(std::function<View(ScrollViewProxy)> content);

// Images: bitmaps from files or memory, and symbol images by name.
struct Bitmap;
class Image : public View {
  public:
    static Image systemName(const std::string& name);
    static Image file(const std::string& path);
    static Image bitmap(std::shared_ptr<const Bitmap> bitmap, double scale = 1);
    // Encoded image bytes (PNG, JPEG, WebP; the first frame of a GIF): artwork, avatars, attachments. Bytes that
    // are no image show nothing. Decodes are shared through a bounded cache; a view that keeps the bytes for
    // long may rather keep `decode`'s bitmap.
    static Image fromData(std::string_view bytes, double scale = 1);
    // The decoded bitmap, or null when the bytes are no image this build can read.
    static std::shared_ptr<const Bitmap> decode(std::string_view bytes);
    enum class Interpolation { none, low, medium, high };
    Image resizable() const;
    Image interpolation(Interpolation i) const;
    Image renderingModeTemplate(bool templated = true) const;

    struct Data {
        std::string symbol;
        std::shared_ptr<const Bitmap> bitmap;
        double scale = 1;
        bool resizable = false, templated = false;
        Interpolation interpolation = Interpolation::high;
    };
    const Data& data() const { return data_; }

  private:
    explicit Image(Data d);
    Data data_;
};
// Whether a symbol name is in the symbol table.
bool hasSymbol(const std::string& name);

// A button: the label runs the action on a click.
View Button(std::function<void()> action, View label);
View Button(const char* titleKey, std::function<void()> action);

}  // namespace lf::ui
