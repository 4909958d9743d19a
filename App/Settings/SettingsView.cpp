/*
 * Draws the settings from a session that holds what must survive a redraw. The chosen section
 * lives in the defaults, and the session holds the status line and the sections' models. A change
 * is announced through objectWillChange, which the body observes; the body then reads the key
 * again, settles which section can be shown and calls its blocks. The same body serves the window
 * with its sidebar and a host that embeds one section.
 */
#include "App/Settings/SettingsView.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {
constexpr const char* kSectionKey = "settingsSection";
// Compared as a prefix of UTF-8 bytes, so a message with the mark further along does not count as
// a failure.
constexpr const char* kFailureMark = "\u274C";
}  // namespace

// Both are kept as references, so the defaults and the registry must outlive the session.
SettingsSession::SettingsSession(Defaults& defaults, const SettingsSections& sections)
    : defaults_(defaults), sections_(sections) {}

// Members go in reverse order of declaration: the lifetime token expires before the slots are
// destroyed, so a model being torn down already finds the session marked as gone.
SettingsSession::~SettingsSession() = default;

// The change is announced before the members are written, as the signal's name says. The stored
// section is noted along with the text so that the body can hide the line once another section is
// in force.
void SettingsSession::setStatus(std::string message) {
    objectWillChange().send();
    status_ = std::move(message);
    statusSection_ = storedSection();
}

bool SettingsSession::isFailure(const std::string& message) {
    return message.rfind(kFailureMark, 0) == 0;
}

// Read from the defaults on each call and not cached. A key stored by other code therefore takes
// effect at the next draw, which is what SettingsWindow::show relies on when the window is already
// open.
std::string SettingsSession::storedSection() const {
    return defaults_.stringValue(kSectionKey, "general");
}

// An empty key changes nothing, not even the status line. Picking the section already stored still
// clears the line.
void SettingsSession::selectSection(const std::string& key) {
    if (key.empty()) return;
    objectWillChange().send();
    defaults_.setString(kSectionKey, key);
    status_.clear();
}

// Only chooses what to draw; the stored key is left alone, so the user's choice takes effect again
// once its section has a block. With "voice" stored but no voice block, this gives "general" if
// that has one, else the first sidebar row. With no blocks at all it still gives "general", whose
// content is then empty.
std::string SettingsSession::shownSection(const std::string& key) const {
    if (sections_.isVisible(key)) return key;
    if (sections_.isVisible("general")) return "general";
    auto rows = sections_.visible();
    return rows.empty() ? std::string("general") : rows.front().key;
}

std::string SettingsSession::titleFor(const std::string& key) const {
    const SettingsSectionRow* row = sections_.isVisible(key) ? sections_.row(key) : nullptr;
    return L(row ? row->title : std::string("General"));
}

namespace settings_style {

ui::Color secondary() {
    return ui::Color::hex("#8E939C");
}
ui::Color primary() {
    return ui::Color::hex("#F1F2F4");
}
ui::Color windowBackground() {
    return ui::Color::hex("#141518");
}
ui::Color sidebarBackground() {
    return ui::Color::hex("#1B1C20");
}

View captionVerbatim(const std::string& text) {
    return Text::verbatim(text).font(Font::system(11)).foregroundColor(secondary()).fixedSize(false, true);
}

View caption(const std::string& key) {
    return captionVerbatim(L(key));
}

// The unlimited width inside the box makes it fill the column, so boxes with short rows line up
// with those that have long ones.
View groupBox(const std::string& titleKey, std::vector<View> rows, double spacing) {
    return GroupBox(VStack(spacing, HAlign::leading, std::move(rows)).padding(6).frame(
                        FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}),
                    Text::verbatim(L(titleKey)));
}

}  // namespace settings_style

namespace {

using namespace settings_style;

// A sidebar row: the title beside its symbol, white on a small rounded square of the section's colour.
View sidebarRow(const SettingsSectionRow& row) {
    return HStack(8, VAlign::center,
                  {
                      Image::systemName(row.icon)
                          .font(Font::system(11, Weight::semibold))
                          .foregroundColor(ui::Color::white())
                          .frame(20, 20)
                          .background(RoundedRectangle(5, RoundedCornerStyle::continuous).fill(ui::Color::hex(row.color))),
                      Text::verbatim(L(row.title)).font(Font::system(13)).foregroundColor(primary()),
                      Spacer(),
                  })
        .padding(Edges::vertical, 2)
        .testTag("sidebar." + row.key);
}

View header() {
    std::string version = Bundle::version();
    return HStack(10, VAlign::center,
                  {
                      Image::file(Bundle::resource("Images/AppIcon.png").string()).resizable().frame(32, 32),
                      VStack(1, HAlign::leading,
                             {
                                 Text::verbatim(L("Yarvo")).font(Font::system(13, Weight::semibold)),
                                 Text::verbatim(version).font(Font::system(11)).foregroundColor(secondary()),
                             }),
                      Spacer(),
                  })
        .padding(EdgeInsets{16, 16, 10, 16});
}

}  // namespace

// The session must not be null and must outlive the view, because the closures made here keep a
// plain pointer to it. Two keys are in play: the one in force, used for the title, the status line
// and the selection, and the one shown, used for the content.
View SettingsView::body(Context& ctx) const {
    SettingsSession* s = session;
    ctx.observe(*s);
    const SettingsSections& sections = s->sections();
    const bool embedded = embeddedSection.has_value();
    const std::string key = embedded ? *embeddedSection : s->storedSection();
    const std::string shown = s->shownSection(key);

    std::vector<View> content;
    // Blocks run again on each draw, so anything they must keep belongs in a session slot.
    for (const SettingsBlock& block : sections.blocks(shown)) content.push_back(block(*s));

    // An embedded section has no title above it and so brings its own 20 points at the top; in the
    // window the title's padding gives that space.
    const EdgeInsets inset = embedded ? EdgeInsets{20, 28, 16, 28} : EdgeInsets{0, 20, 16, 20};
    std::vector<View> detail;
    if (!embedded)
        detail.push_back(Text::verbatim(s->titleFor(key))
                             .font(Font::system(17, Weight::semibold))
                             .foregroundColor(primary())
                             .padding(EdgeInsets{20, 20, 12, 20})
                             .testTag("settings.title"));
    // The inner frame limits an embedded section to 1100 points and the outer one fills the host:
    // at 1400 points the content keeps to the leading side and 300 stay empty. The id follows the
    // section shown, so a switch gives a different scroll view identity.
    detail.push_back(
        ScrollView(ScrollAxes::vertical, true,
                   VStack(18, HAlign::leading, std::move(content))
                       .padding(inset)
                       .frame(FrameLimits{.maxWidth = embedded ? 1100.0 : infinity, .alignment = Alignment::leading()})
                       .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}))
            .id(shown)
            .testTag("settings.content"));
    // A section opened from elsewhere (a card's Settings…) does not show the line another section left.
    const std::string& status = s->statusMessage();
    // Compared with the key in force, not the section shown: if "voice" is stored but "general" is
    // drawn in its place, a status set there is noted under "voice" and still appears. An embedded
    // view skips the test, as the stored key says nothing about the section it shows.
    if (!status.empty() && (embedded || s->statusSection() == key)) {
        detail.push_back(Divider());
        detail.push_back(Text::verbatim(status)
                             .font(Font::system(12))
                             .foregroundColor(SettingsSession::isFailure(status) ? ui::Color::red_() : secondary())
                             .padding(EdgeInsets{8, 20, 8, 20})
                             .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                             .testTag("settings.status"));
    }
    View detailView = VStack(0, HAlign::leading, std::move(detail))
                          .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity,
                                             .alignment = Alignment::topLeading()});

    View root = detailView;
    if (!embedded) {
        std::vector<SettingsSectionRow> rows = sections.visible();
        Binding<std::optional<std::string>> selection(
            [s, key] {
                // A stored key without a visible row selects nothing in the list, even though a
                // fallback section is being drawn.
                return s->sections().isVisible(key) ? std::optional<std::string>(key) : std::nullopt;
            },
            [s](std::optional<std::string> picked) {
                // A cleared selection is ignored, so the stored section stays.
                if (picked) s->selectSection(*picked);
            });
        View list = List(rows, &SettingsSectionRow::key, selection, sidebarRow).testTag("settings.sidebar");
        View sidebar = VStack(0, HAlign::leading, {header(), Divider(), list})
                           .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity,
                                              .alignment = Alignment::topLeading()})
                           .background(View(sidebarBackground()));
        root = NavigationSplitView(sidebar, detailView, SidebarColumn::fixed(200));
    }
    SettingsSession* appearing = s;
    return root.foregroundColor(primary())
        .background(View(windowBackground()))
        .onAppear([appearing] {
            // Looked up when the view appears, so a handler set on the session after this draw is
            // still run.
            if (appearing->onAppear) appearing->onAppear();
        });
}

}  // namespace lf
