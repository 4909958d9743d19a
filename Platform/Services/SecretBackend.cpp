/*
 * Loads, saves and removes text secrets by item name in one of three interchangeable stores:
 * libsecret, a map in memory, or one that holds nothing. makeSystemSecretBackend() probes the
 * session bus and picks the first or the last, and the backend it returns does not change if a
 * service appears later. In the libsecret store a schema and an attribute table address an item,
 * and its three operations build them alike so that they reach the same one. Text is checked as
 * UTF-8 both when saved and when loaded.
 */
#include "Platform/Services/SecretBackend.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Bundle.h"

namespace lf {

namespace {

// With SECRET_SCHEMA_NONE libsecret matches the schema's name as well as the attributes, so
// changing the identifier or an attribute name would make items already stored unreachable. The
// names must equal the keys that ItemAttributes inserts.
const SecretSchema* schema() {
    static const SecretSchema s = {
        Bundle::identifier,
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &s;
}

// The attributes that address one item; borrows `item`, which must outlive the table.
class ItemAttributes {
  public:
    // The table gets no destroy functions, so it neither copies nor frees its strings; the
    // const_casts only satisfy GLib's untyped pointer parameters.
    explicit ItemAttributes(const std::string& item) : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(Bundle::identifier));
        g_hash_table_insert(table_, const_cast<char*>("account"), const_cast<char*>(item.c_str()));
    }
    ~ItemAttributes() { g_hash_table_unref(table_); }
    ItemAttributes(const ItemAttributes&) = delete;
    ItemAttributes& operator=(const ItemAttributes&) = delete;
    GHashTable* get() const { return table_; }

  private:
    GHashTable* table_;
};

// Only asks a bus the environment names, so probing never autolaunches a session bus.
bool sessionBusKnown() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ec;
    // The error_code overload answers false instead of throwing when the path is missing or cannot
    // be examined.
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

// Decodes each sequence to its code point, because a well-formed byte pattern can still spell a
// surrogate or an overlong form.
bool isValidUtf8(std::string_view bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        char32_t cp;
        // C0 and C1 could only start overlong forms and F5 upward lies above U+10FFFF, so they end
        // in the last branch together with stray continuation bytes.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        // Keeps the loop below inside the view: E2 82 at the end leaves 2 bytes where 3 are
        // needed.
        if (n - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends
            // as 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Two-byte forms need no test, as C2 already yields at least 0x80. E0 80 80 decodes to 0
        // and is refused here.
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000)) return false;  // overlong
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;                                  // surrogate
        if (cp > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

// libsecret

SecretLoadResult LibsecretSecretBackend::load(const std::string& item) {
    ItemAttributes attributes(item);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attributes.get(), nullptr, &error);
    if (error) {
        g_error_free(error);
        if (value) secret_value_unref(value);
        return {SecretStatus::failure, {}};
    }
    // No value and no error means that nothing matched, which callers can tell apart from a
    // service that failed.
    if (!value) return {SecretStatus::notFound, {}};
    gsize length = 0;
    // The bytes belong to the SecretValue, so they are copied into the result before it is
    // released.
    const gchar* data = secret_value_get(value, &length);
    SecretLoadResult result{SecretStatus::notFound, {}};
    if (data && isValidUtf8(std::string_view(data, length)))
        result = {SecretStatus::success, std::string(data, length)};
    secret_value_unref(value);
    return result;
}

SecretStatus LibsecretSecretBackend::save(const std::string& item, const std::string& value) {
    if (!isValidUtf8(value)) return SecretStatus::failure;
    ItemAttributes attributes(item);
    const std::string label = std::string(Bundle::displayName) + ": " + item;
    // The explicit length keeps text with embedded zero bytes whole.
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* error = nullptr;
    // Storing with the same attributes replaces the existing item's value, so the old secret survives a failure.
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                               label.c_str(), secret, nullptr, &error);
    secret_value_unref(secret);
    if (error) g_error_free(error);
    return stored ? SecretStatus::success : SecretStatus::failure;
}

SecretStatus LibsecretSecretBackend::remove(const std::string& item) {
    ItemAttributes attributes(item);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attributes.get(), nullptr, &error);
    // The error has to be looked at first: a false return without one only means that there was
    // nothing to remove.
    if (error) {
        g_error_free(error);
        return SecretStatus::failure;
    }
    return removed ? SecretStatus::success : SecretStatus::notFound;
}

// In memory

SecretLoadResult InMemorySecretBackend::load(const std::string& item) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(item);
    // putRawData() can plant invalid bytes; they read as absent, just as in the libsecret backend.
    if (it == items_.end() || !isValidUtf8(it->second)) return {SecretStatus::notFound, {}};
    return {SecretStatus::success, it->second};
}

SecretStatus InMemorySecretBackend::save(const std::string& item, const std::string& value) {
    if (!isValidUtf8(value)) return SecretStatus::failure;
    std::lock_guard lock(mutex_);
    items_[item] = value;
    return SecretStatus::success;
}

SecretStatus InMemorySecretBackend::remove(const std::string& item) {
    std::lock_guard lock(mutex_);
    return items_.erase(item) ? SecretStatus::success : SecretStatus::notFound;
}

void InMemorySecretBackend::putRawData(const std::string& item, std::string bytes) {
    std::lock_guard lock(mutex_);
    items_[item] = std::move(bytes);
}

bool InMemorySecretBackend::contains(const std::string& item) const {
    std::lock_guard lock(mutex_);
    return items_.count(item) != 0;
}

std::map<std::string, std::string> InMemorySecretBackend::items() const {
    std::lock_guard lock(mutex_);
    // The copy is complete before the lock is released, so later changes to the map do not reach
    // the caller.
    return items_;
}

// Unavailable

UnavailableSecretBackend::UnavailableSecretBackend() {
    static std::once_flag logged;
    std::call_once(logged, [] { appendAppLog("[Keychain] Secret Service unavailable on this platform"); });
}

SecretLoadResult UnavailableSecretBackend::load(const std::string&) {
    return {SecretStatus::notFound, {}};
}

SecretStatus UnavailableSecretBackend::save(const std::string&, const std::string&) {
    return SecretStatus::failure;
}

SecretStatus UnavailableSecretBackend::remove(const std::string&) {
    // notFound would tell the caller that the item is gone, which cannot be known without a
    // service.
    return SecretStatus::failure;
}

// Factory

bool secretServiceAvailable() {
    if (!sessionBusKnown()) return false;
    // GLib needs this to be null at the start of each call below; it stays so because a failed
    // step returns at once.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // libsecret shares this connection; losing the session bus must not end the app.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // The ping starts an activatable service and bounds the wait for one that hangs.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Gives up this function's reference only; the shared connection may have other holders.
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    // A ping shows only that the service responds; opening a session also shows that it is ready
    // to exchange secrets with libsecret.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        g_clear_error(&error);
        return false;
    }
    g_object_unref(service);
    return true;
}

// May block the calling thread, since the probe's bus calls are synchronous; the ping alone can
// wait up to 5000 ms.
std::unique_ptr<SecretBackend> makeSystemSecretBackend() {
    if (secretServiceAvailable()) return std::make_unique<LibsecretSecretBackend>();
    return std::make_unique<UnavailableSecretBackend>();
}

}  // namespace lf
