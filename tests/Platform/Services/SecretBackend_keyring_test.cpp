// Runs through tests/support/with-keyring.sh, which gives it a private session bus and keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Services/SecretBackend.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {

// One static schema serves every call. SECRET_SCHEMA_NONE keeps libsecret matching on the schema
// name as well as the attributes, so an item stored under another schema with the same account
// isn't returned. The attribute entries left out of the initialiser are zero, and libsecret takes
// the first null name as the end of the list.
const SecretSchema* appSchema() {
    static const SecretSchema s = {
        "fr.vaskeldrune.LedgeFinch",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &s;
}

struct FoundItem {
    std::string label;
    std::map<std::string, std::string> attributes;
};

// Every item of the app's schema for `account`, as another Secret Service client sees them.
std::vector<FoundItem> itemsFor(const std::string& account) {
    // The table has no destroy functions, so it only borrows both strings: account must outlive
    // the search, and the casts just satisfy a non-const signature. The service attribute isn't
    // given, so an item with the right account but a wrong service would still turn up.
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    // SECRET_SEARCH_ALL asks for every match. Without it libsecret returns at most one, and a
    // duplicate left by a second save would go unnoticed. No match is a null list without an
    // error, which ends as an empty vector.
    GList* found = secret_password_searchv_sync(appSchema(), query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    std::vector<FoundItem> items;
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return items;
    }
    for (GList* l = found; l; l = l->next) {
        auto* retrievable = static_cast<SecretRetrievable*>(l->data);
        FoundItem item;
        // The label is a fresh allocation that the caller frees, and it may be null, which
        // std::string can't be built from.
        gchar* label = secret_retrievable_get_label(retrievable);
        item.label = label ? label : "";
        g_free(label);
        GHashTable* attributes = secret_retrievable_get_attributes(retrievable);
        GHashTableIter it;
        gpointer key, value;
        g_hash_table_iter_init(&it, attributes);
        while (g_hash_table_iter_next(&it, &key, &value))
            item.attributes[static_cast<char*>(key)] = static_cast<char*>(value);
        // Keys and values were copied into std::string above, since they may die with this
        // reference.
        g_hash_table_unref(attributes);
        items.push_back(std::move(item));
    }
    // Frees the list nodes and drops the reference held on each item.
    g_list_free_full(found, g_object_unref);
    return items;
}

// Plants bytes the way another program might, bypassing the app's UTF-8 check.
void storeRawBytes(const std::string& account, const std::string& bytes) {
    // The explicit length lets any bytes through, a NUL included.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean ok =
        secret_password_store_binary_sync(appSchema(), SECRET_COLLECTION_DEFAULT, "planted", value, nullptr, &error,
                                          "service", "fr.vaskeldrune.LedgeFinch", "account", account.c_str(), nullptr);
    secret_value_unref(value);
    // The error's message is recorded first, because the assertion below would only say that ok
    // was false. That assertion leaves just this helper, so the calling test still runs on.
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    ASSERT_TRUE(ok);
}

// Each file is read whole before the search, so a match can't be split between two reads. The
// error_code overloads keep an unreadable folder from throwing; such an error ends the walk, and
// false then means no match in what was read up to there.
bool anyFileContains(const fs::path& root, const std::string& needle) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str().find(needle) != std::string::npos) return true;
    }
    return false;
}

class SecretServiceTest : public testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running. The variable is checked before anything
    // contacts the service, so a run outside the script stops without reaching the desktop's
    // keyring. Unset and empty are treated alike.
    void SetUp() override {
        const std::string keyring = std::getenv("LF_PRIVATE_KEYRING") ? std::getenv("LF_PRIVATE_KEYRING") : "";
        if (keyring == "missing")
            GTEST_SKIP() << "with-keyring.sh found no dbus-run-session or gnome-keyring-daemon to start a private "
                            "Secret Service";
        if (keyring != "1")
            GTEST_SKIP() << "needs the private keyring of tests/support/with-keyring.sh; the session's own keyring "
                            "is never touched";
        if (!secretServiceAvailable())
            GTEST_SKIP() << "no Secret Service answered on the private session bus (is gnome-keyring installed?)";
    }
};

}  // namespace

TEST_F(SecretServiceTest, FactoryPicksLibsecretAndItemsRoundTrip) {
    auto backend = makeSystemSecretBackend();
    ASSERT_NE(dynamic_cast<LibsecretSecretBackend*>(backend.get()), nullptr);

    // Mixes ASCII with characters of two, three and four UTF-8 bytes, so a store that cut or
    // re-encoded the text would fail the comparison below.
    const std::string secret = "ghp_t\xC3\xB6k\xE2\x82\xAC\xF0\x9F\x98\x80-roundtrip";
    EXPECT_EQ(backend->load("github-token").status, SecretStatus::notFound);
    ASSERT_EQ(backend->save("github-token", secret), SecretStatus::success);
    SecretLoadResult loaded = backend->load("github-token");
    EXPECT_EQ(loaded.status, SecretStatus::success);
    EXPECT_EQ(loaded.value, secret);

    // A second save replaces the item's value in place: still one item, with the app's label and attributes.
    ASSERT_EQ(backend->save("github-token", "second"), SecretStatus::success);
    EXPECT_EQ(backend->load("github-token").value, "second");
    auto items = itemsFor("github-token");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "LedgeFinch: github-token");
    // The whole map is compared, so an extra attribute fails as well as a missing one. The test's
    // schema declares only two; libsecret adds xdg:schema itself from the schema's name.
    EXPECT_EQ(items[0].attributes, (std::map<std::string, std::string>{{"service", "fr.vaskeldrune.LedgeFinch"},
                                                                       {"account", "github-token"},
                                                                       {"xdg:schema", "fr.vaskeldrune.LedgeFinch"}}));

    // An empty text is a present item.
    ASSERT_EQ(backend->save("resend-from", ""), SecretStatus::success);
    loaded = backend->load("resend-from");
    EXPECT_EQ(loaded.status, SecretStatus::success);
    EXPECT_EQ(loaded.value, "");

    // 0xC3 announces a second byte, but 0x28 is a plain "(". The search then shows that the
    // refused save left no item behind.
    EXPECT_EQ(backend->save("n8n-url", "\xC3\x28"), SecretStatus::failure);
    EXPECT_TRUE(itemsFor("n8n-url").empty());

    EXPECT_EQ(backend->remove("github-token"), SecretStatus::success);
    EXPECT_EQ(backend->load("github-token").status, SecretStatus::notFound);
    EXPECT_EQ(backend->remove("github-token"), SecretStatus::notFound);
    EXPECT_TRUE(itemsFor("github-token").empty());
    EXPECT_EQ(backend->remove("resend-from"), SecretStatus::success);
}

TEST_F(SecretServiceTest, StorePreloadsWhatItWroteAndSkipsUnreadableData) {
    // Shared ownership lets both stores and the test use one backend, which the test needs to
    // clean up behind the stores.
    auto backend = std::shared_ptr<SecretBackend>(makeSystemSecretBackend());
    // Planted before a store exists, so both stores meet unreadable bytes from their start and
    // must still serve the other accounts.
    storeRawBytes("notion-api-key", "not \xFF utf-8");
    {
        // The first store ends with this scope. The second has seen none of its calls, so what it
        // returns has to come from the keyring.
        KeychainStore store(backend);
        EXPECT_EQ(store.get("notion-api-key"), std::nullopt);
        ASSERT_TRUE(store.set("vercel-token", "vercel-plaintext-probe"));
        ASSERT_TRUE(store.set("whatsapp-webhook-secret", "webhook-plaintext-probe"));
        ASSERT_TRUE(store.remove("whatsapp-webhook-secret"));
    }
    KeychainStore next(backend);
    EXPECT_EQ(next.get("vercel-token"), "vercel-plaintext-probe");
    EXPECT_EQ(next.get("whatsapp-webhook-secret"), std::nullopt);
    EXPECT_EQ(next.get("notion-api-key"), std::nullopt);

    // Neither the app's folders nor the keyring's files hold the value as plain text.
    EXPECT_FALSE(anyFileContains(Paths::home(), "vercel-plaintext-probe"));
    // The keyring's folder is searched only when the script names it; the check of the app's
    // folders runs regardless.
    if (const char* keyringRoot = std::getenv("LF_KEYRING_ROOT")) {
        EXPECT_FALSE(anyFileContains(keyringRoot, "vercel-plaintext-probe"));
    }
    ASSERT_TRUE(next.remove("vercel-token"));
    // Goes through the backend, and success here also proves that the unreadable item was still in
    // the keyring: reading it as absent didn't delete it.
    EXPECT_EQ(backend->remove("notion-api-key"), SecretStatus::success);
}
