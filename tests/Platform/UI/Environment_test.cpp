// Environment values travel down the tree: a value set or removed by a modifier reaches its subtree alone, never the
// views beside it or around it, whatever other modifiers (a font, a colour) copied the environment on the way; and
// modifiers one inside another apply from the outermost in. A text's modifiers leave the text they modify as it was.
#include <gtest/gtest.h>

#include <any>
#include <map>
#include <string>
#include <vector>

#include "Platform/UI/Render.h"

using namespace lf::ui;

namespace {

const EnvironmentKey<std::string> envShadeKey{"shade", "none"};
const EnvironmentKey<std::string> envTintKey{"tint", "none"};
using EnvReads = std::map<std::string, std::string>;
const EnvironmentKey<EnvReads*> envReadsKey{"reads", nullptr};

// Records the shade and tint it reads, by where it stands.
struct EnvProbe {
    std::string where;
    View body(Context& ctx) const {
        if (EnvReads* reads = ctx.environment(envReadsKey))
            (*reads)[where] = ctx.environment(envShadeKey) + "/" + ctx.environment(envTintKey);
        return View(Color::white()).frame(10, 10);
    }
};

View envProbe(const std::string& where) {
    return View(EnvProbe{where});
}

// Removes the shade for its content, as a modifier that takes a value away from what it wraps does.
View withoutEnvShade(View content) {
    return content.transformEnvironment([](Environment& e) { e.values.erase(envShadeKey.name); });
}

}  // namespace

TEST(Environment, CopiesOfValuesAreIndependentOnceOneIsSetOrErased) {
    EnvironmentValues a;
    EXPECT_EQ(a.count("shade"), 0u);
    a["shade"] = std::string("slate");
    a["tint"] = std::string("red");
    EnvironmentValues b = a;
    b["shade"] = std::string("teal");  // set in the copy
    EnvironmentValues c = a;
    EXPECT_EQ(c.erase("tint"), 1u);  // removed in another
    EXPECT_EQ(c.erase("tint"), 0u);
    EnvironmentValues d = b;
    d["glow"] = true;  // added in a copy of a copy

    auto text = [](const EnvironmentValues& v, const char* key) {
        auto it = v.find(key);
        return it == v.end() ? std::string("-") : std::any_cast<std::string>(it->second);
    };
    EXPECT_EQ(text(a, "shade"), "slate");
    EXPECT_EQ(text(a, "tint"), "red");
    EXPECT_EQ(text(b, "shade"), "teal");
    EXPECT_EQ(text(b, "tint"), "red");
    EXPECT_EQ(text(c, "shade"), "slate");
    EXPECT_EQ(text(c, "tint"), "-");
    EXPECT_EQ(text(d, "shade"), "teal");
    EXPECT_EQ(a.count("glow") + b.count("glow") + c.count("glow"), 0u);
    EXPECT_EQ(d.count("glow"), 1u);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(d.size(), 3u);
}

TEST(Environment, AValueSetOrRemovedReachesItsSubtreeAlone) {
    EnvReads reads;
    // Each probe after a subtree that changed the values reads what stands around it, not what that subtree set.
    View root =
        VStack({
                   envProbe("first"),
                   VStack({
                              envProbe("teal"),
                              envProbe("teal amber").environment(envTintKey, std::string("amber")),
                              envProbe("teal after amber").font(Font::system(11)),
                              withoutEnvShade(VStack({envProbe("teal unshaded"),
                                                   envProbe("teal unshaded ruby")
                                                       .environment(envShadeKey, std::string("ruby"))
                                                       .foregroundColor(Color::white())}))
                                  .font(Font::system(12)),
                              envProbe("teal after unshaded"),
                          })
                       .environment(envShadeKey, std::string("teal")),
                   envProbe("between").foregroundColor(Color::white()),
                   withoutEnvShade(envProbe("unshaded")),
                   envProbe("last"),
               })
            .font(Font::system(10))
            .environment(envShadeKey, std::string("slate"))
            .environment(envReadsKey, &reads);
    inspect(root, {200, 400});
    const EnvReads want{
        {"first", "slate/none"},
        {"teal", "teal/none"},
        {"teal amber", "teal/amber"},
        {"teal after amber", "teal/none"},
        {"teal unshaded", "none/none"},
        {"teal unshaded ruby", "ruby/none"},
        {"teal after unshaded", "teal/none"},
        {"between", "slate/none"},
        {"unshaded", "none/none"},
        {"last", "slate/none"},
    };
    EXPECT_EQ(reads, want);
}

namespace {

// What a view reads of the environment's fields.
struct EnvFieldsProbe {
    std::string where;
    std::map<std::string, std::string>* reads;
    View body(Context& ctx) const {
        const Environment& e = ctx.environment();
        const Color* c = std::get_if<Color>(&e.foreground);
        (*reads)[where] = std::to_string(int(e.font.size)) + (e.font.weight == Weight::bold ? " bold" : " regular") +
                          (c && c->red == 1 && c->green == 0 ? " red" : " other") +
                          (e.lineLimit ? " lines " + std::to_string(*e.lineLimit) : std::string(" no limit")) +
                          (e.isEnabled ? " enabled" : " disabled") + " " + e[envShadeKey];
        return View(Color::white()).frame(10, 10);
    }
};

}  // namespace

// Modifiers of the environment one right inside another apply from the outermost in, whatever field each changes: the
// inner one's value is the one its content reads.
TEST(Environment, ModifiersOneInsideAnotherApplyFromTheOutermostIn) {
    std::map<std::string, std::string> reads;
    auto p = [&reads](const std::string& where) { return View(EnvFieldsProbe{where, &reads}); };
    const Color red{1, 0, 0, 1};
    View root = VStack({
        p("font inside weight").font(Font::system(20)).fontWeight(Weight::bold),
        p("weight inside font").fontWeight(Weight::bold).font(Font::system(20)),
        p("chain").lineLimit(2).foregroundColor(red).environment(envShadeKey, std::string("teal")).font(Font::system(9)),
        p("inner wins").lineLimit(1).lineLimit(3).environment(envShadeKey, std::string("amber"))
            .environment(envShadeKey, std::string("ruby")),
        p("disabled inside").disabled(true).font(Font::system(14)).disabled(false),
        p("beside"),
    });
    inspect(root.font(Font::system(11)).lineLimit(4), {200, 400});
    const std::map<std::string, std::string> want{
        {"font inside weight", "20 regular other lines 4 enabled none"},
        {"weight inside font", "20 bold other lines 4 enabled none"},
        {"chain", "9 regular red lines 2 enabled teal"},
        {"inner wins", "11 regular other lines 1 enabled amber"},
        {"disabled inside", "14 regular other lines 4 disabled none"},
        {"beside", "11 regular other lines 4 enabled none"},
    };
    EXPECT_EQ(reads, want);
}

// A text's modifiers leave the text they modify as it was: each draws its own runs.
TEST(TextModifiers, ATextModifiedDrawsAsBeforeAndItsModificationAsMadeAnew) {
    const Text plain = Text::verbatim("Shared runs, one copy each");
    const Text bold = plain.bold().foregroundColor(Color{1, 0.4, 0, 1});
    const Text joined = plain + bold.italic();
    const Size size{320, 24};
    auto draw = [&size](const View& v) { return renderToImage(v.frame(size.width, size.height), size, 2); };
    const Bitmap plainNow = draw(plain), boldNow = draw(bold), joinedNow = draw(joined);
    EXPECT_EQ(plain.runs().size(), 1u);
    EXPECT_FALSE(plain.runs()[0].weight.has_value());
    EXPECT_TRUE(bold.runs()[0].weight.has_value());
    EXPECT_EQ(joined.runs().size(), 2u);
    EXPECT_EQ(plainNow.rgba, draw(Text::verbatim("Shared runs, one copy each")).rgba);
    EXPECT_EQ(boldNow.rgba,
              draw(Text::verbatim("Shared runs, one copy each").bold().foregroundColor(Color{1, 0.4, 0, 1})).rgba);
    EXPECT_EQ(joinedNow.rgba, draw(Text::verbatim("Shared runs, one copy each") +
                                   Text::verbatim("Shared runs, one copy each")
                                       .bold()
                                       .foregroundColor(Color{1, 0.4, 0, 1})
                                       .italic())
                                  .rgba);
    EXPECT_NE(plainNow.rgba, boldNow.rgba);
}
