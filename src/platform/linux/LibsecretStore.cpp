/*
 * Reads, writes, deletes and locks secrets through blocking libsecret calls on one SecretService
 * that Impl owns. Each public operation takes the mutex, resolves the query's collection to a
 * referenced object, and then works on that collection; read, write and remove first turn a locked
 * one away. Impl's helpers take no lock themselves, because the mutex is not recursive and their
 * callers already hold it. GLib objects and errors are released by hand or by the small owners
 * below, so an early return must come after the release or under an owner.
 */
#include "platform/linux/LibsecretStore.h"

#include <libsecret/secret.h>

#include <utility>

namespace ambervale::platform {
namespace {

// One static schema serves searches and stores alike, so what write saves is what read looks for.
// The zeroed remainder of the attribute array ends the list for libsecret.
const SecretSchema* schema() {
    static const SecretSchema generic = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        // Items match on their attributes alone, so one saved under another schema name with the
        // same service and account is found too.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &generic;
}

// Takes ownership of the error and frees it once its text is copied; callers must not touch it
// afterwards. A null error leaves just the given text.
Error fromGError(const char* what, GError* error) {
    std::string message = what;
    if (error) {
        message += ": ";
        message += error->message;
        g_error_free(error);
    }
    return Error(std::move(message), "secretService");
}

Error lockedError() {
    return Error("The keyring is locked. Unlock it and try again.", "locked");
}

// The table borrows the query's strings and has no free functions, so the query must outlive it
// and its strings must not change meanwhile.
struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    explicit Attributes(const SecretQuery& q) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(q.service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(q.account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

// Owns a list of SecretItem references; moves, never copies.
struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(ItemList&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
    ItemList& operator=(ItemList&& other) noexcept {
        // Swapping hands the old list to the other object, whose destructor frees it.
        std::swap(items, other.items);
        return *this;
    }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// "login" becomes "/org/freedesktop/secrets/collection/login"; the name is matched as an object
// path, not as the label a user sees.
std::string collectionPath(const std::string& name) {
    return "/org/freedesktop/secrets/collection/" + name;
}

} // namespace

struct LibsecretStore::Impl {
    SecretService* service = nullptr;
    ~Impl() {
        if (service)
            g_object_unref(service);
    }

    // The collection a query means, with a reference the caller drops; none when it does not exist.
    Result<SecretCollection*> collection(const std::optional<std::string>& name) {
        // Three outcomes have to be told apart: an Error when the service fails, a null pointer
        // when the alias names no collection, and otherwise a reference the caller owns.
        if (!name) {
            GError* error = nullptr;
            SecretCollection* c =
                secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
            if (error)
                return fromGError("The Secret Service did not answer", error);
            return c;
        }
        std::string path = collectionPath(*name);
        GList* all = secret_service_get_collections(service);
        SecretCollection* found = nullptr;
        for (GList* l = all; l; l = l->next) {
            auto* c = static_cast<SecretCollection*>(l->data);
            // The match needs a reference of its own, since freeing the list below drops the one
            // the list holds.
            if (!found && path == g_dbus_proxy_get_object_path(G_DBUS_PROXY(c)))
                found = static_cast<SecretCollection*>(g_object_ref(c));
        }
        g_list_free_full(all, g_object_unref);
        return found;
    }

    // Returns every match, not just the first, so remove can delete duplicates. Loading the
    // secrets along with the items spares read a second request; remove leaves them unloaded.
    Result<ItemList> search(SecretCollection* c, const SecretQuery& q, bool loadSecrets) {
        Attributes attributes(q);
        GError* error = nullptr;
        int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
        ItemList list;
        list.items = secret_collection_search_sync(c, schema(), attributes.table, static_cast<SecretSearchFlags>(flags),
                                                   nullptr, &error);
        if (error)
            return fromGError("The Secret Service could not search", error);
        return list;
    }
};

LibsecretStore::LibsecretStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LibsecretStore::~LibsecretStore() = default;

Result<std::unique_ptr<LibsecretStore>> LibsecretStore::open() {
    GError* error = nullptr;
    // The session is what secrets are transferred over, and the loaded collections are what
    // secret_service_get_collections lists; without them a named collection would not be found.
    auto flags = static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS);
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, flags, nullptr, &error);
    if (!service)
        return fromGError("No Secret Service answered", error);
    auto impl = std::make_unique<Impl>();
    // Impl takes over the reference from the open call and drops it in its destructor.
    impl->service = service;
    return std::unique_ptr<LibsecretStore>(new LibsecretStore(std::move(impl)));
}

bool LibsecretStore::hasDefaultCollection() {
    std::lock_guard lock(mutex_);
    // A service failure and a missing collection both answer false here; read and write keep the
    // two apart.
    auto c = impl_->collection(std::nullopt);
    if (!c || !*c)
        return false;
    g_object_unref(*c);
    return true;
}

bool LibsecretStore::hasCollection(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto c = impl_->collection(name);
    if (!c || !*c)
        return false;
    g_object_unref(*c);
    return true;
}

Result<std::optional<std::string>> LibsecretStore::read(const SecretQuery& query) {
    std::lock_guard lock(mutex_);
    auto c = impl_->collection(query.collection);
    if (!c)
        return c.error();
    // A missing collection means no such secret, which is an empty optional and not an error.
    if (!*c)
        return std::optional<std::string>();
    std::unique_ptr<SecretCollection, void (*)(SecretCollection*)> collection(
        *c, [](SecretCollection* p) { g_object_unref(p); });
    // A locked collection may hide its items; it is no empty one.
    if (secret_collection_get_locked(collection.get()))
        return lockedError();
    auto found = impl_->search(collection.get(), query, true);
    if (!found)
        return found.error();
    // The first item decides the result, as each path through the body returns; the loop ends
    // normally only when nothing matched.
    for (GList* l = found->items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item))
            return lockedError();
        SecretValue* value = secret_item_get_secret(item);
        if (!value)
            return Error("The Secret Service gave an item without its secret.", "secretService");
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        // Built from pointer and length, so a secret with zero bytes inside is kept whole; the
        // copy must come before the unref that may free the bytes.
        std::string text(bytes, size);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(text));
    }
    return std::optional<std::string>();
}

Result<void> LibsecretStore::write(const SecretQuery& query, std::string_view secret) {
    std::lock_guard lock(mutex_);
    auto c = impl_->collection(query.collection);
    if (!c)
        return c.error();
    if (!*c)
        return Error("The keyring " + query.collection.value_or("default") + " does not exist.", "noCollection");
    // The path belongs to the proxy, so it is copied, and the lock state read, before the
    // reference is dropped. From here the store call needs only the path.
    std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(*c));
    bool locked = secret_collection_get_locked(*c);
    g_object_unref(*c);
    if (locked)
        return lockedError();
    Attributes attributes(query);
    // The length is passed explicitly because a string_view need not end in a zero byte.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::string label = query.service + ": " + query.account;
    GError* error = nullptr;
    // An item with the same attributes in the collection is updated in place, in one step.
    gboolean stored = secret_service_store_sync(impl_->service, schema(), attributes.table, path.c_str(), label.c_str(),
                                                value, nullptr, &error);
    // Released before the result is looked at, so success and failure both free it.
    secret_value_unref(value);
    if (!stored)
        return fromGError("The Secret Service could not store the secret", error);
    return success();
}

Result<void> LibsecretStore::remove(const SecretQuery& query) {
    std::lock_guard lock(mutex_);
    auto c = impl_->collection(query.collection);
    if (!c)
        return c.error();
    // With no collection there is nothing to delete, so removing an absent secret succeeds, as it
    // does when the search finds no item.
    if (!*c)
        return success();
    std::unique_ptr<SecretCollection, void (*)(SecretCollection*)> collection(
        *c, [](SecretCollection* p) { g_object_unref(p); });
    if (secret_collection_get_locked(collection.get()))
        return lockedError();
    auto found = impl_->search(collection.get(), query, false);
    if (!found)
        return found.error();
    // The first failure ends the loop; items deleted before it stay deleted.
    for (GList* l = found->items; l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
            return fromGError("The Secret Service could not delete the secret", error);
    }
    return success();
}

Result<void> LibsecretStore::lock(const std::optional<std::string>& name) {
    std::lock_guard lock(mutex_);
    auto c = impl_->collection(name);
    if (!c)
        return c.error();
    if (!*c)
        return Error("No such keyring.", "noCollection");
    // A one-element list on the stack that borrows the collection, so only the collection's
    // reference needs dropping after the call.
    GList objects{*c, nullptr, nullptr};
    GError* error = nullptr;
    secret_service_lock_sync(impl_->service, &objects, nullptr, nullptr, &error);
    g_object_unref(*c);
    if (error)
        return fromGError("The Secret Service could not lock the keyring", error);
    return success();
}

} // namespace ambervale::platform
