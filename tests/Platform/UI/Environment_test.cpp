// Environment values travel down the tree: a value set or removed by a modifier reaches its subtree alone, never the
// views beside it or around it, whatever other modifiers (a font, a colour) copied the environment on the way.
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
