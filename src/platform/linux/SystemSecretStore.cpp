#include "platform/linux/SystemSecretStore.h"

#include "core/common/FileIO.h"
#include "core/common/Log.h"
#include "core/common/Text.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/linux/LibsecretStore.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

namespace ambervale::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* secretsName = "org.freedesktop.secrets";
// What every operation of a recorded keyring that does not answer says. The files are not asked:
// they hold none of this computer's secrets.
constexpr const char* unreachableText =
    "The keyring that holds this computer's relay secrets isn't answering, so nothing was read or changed. "
    "Make sure the keyring (the Secret Service) is running and unlocked, then try again.";
constexpr const char* unreachableCode = "keyringUnreachable";

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// A method of the bus itself; the reply, or none (the error dropped) when the call failed.
GVariant* busCall(GDBusConnection* bus, const char* method, GVariant* args, const GVariantType* reply, int timeoutMs,
                  GError** error) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, reply, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, error);
}

bool nameHasOwner(GDBusConnection* bus, int timeoutMs) {
    GError* error = nullptr;
    GVariant* reply =
        busCall(bus, "NameHasOwner", g_variant_new("(s)", secretsName), G_VARIANT_TYPE("(b)"), timeoutMs, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

enum class Activation { started, unknown, failed };

// Asks the bus to start the Secret Service and waits for it, at most `timeoutMs`.
Activation activate(GDBusConnection* bus, int timeoutMs) {
    GError* error = nullptr;
    GVariant* reply = busCall(bus, "StartServiceByName", g_variant_new("(su)", secretsName, 0u), G_VARIANT_TYPE("(u)"),
                              timeoutMs, &error);
    if (reply) {
        g_variant_unref(reply);
        return Activation::started; // started now, or already running
    }
    bool unknown = false;
    if (g_dbus_error_is_remote_error(error)) {
        gchar* name = g_dbus_error_get_remote_error(error);
        unknown = name && std::string_view(name) == "org.freedesktop.DBus.Error.ServiceUnknown";
        g_free(name);
    }
    g_clear_error(&error);
    return unknown ? Activation::unknown : Activation::failed;
}

std::string secondsText(milliseconds wait) {
    char out[32];
    std::snprintf(out, sizeof out, "%.1f", double(wait.count()) / 1000.0);
    return out;
}

} // namespace

Result<void> waitForSecretService(milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string why = error ? error->message : "no session bus";
        g_clear_error(&error);
        return Error("No Secret Service answered: there is no session bus (" + why + ").", "secretService");
    }
    bool tryActivation = true;
    bool ready = false;
    for (;;) {
        int left = remainingMs(deadline);
        if (nameHasOwner(bus, std::max(left, 1000))) {
            ready = true;
            break;
        }
        // Activation is asked for once: a bus that cannot start one (no service file, or a start that
        // failed) leaves waiting for a daemon the session starts by itself.
        if (tryActivation && left > 0) {
            tryActivation = false;
            Activation started = activate(bus, left);
            if (started == Activation::started) {
                ready = true;
                break;
            }
        }
        if (remainingMs(deadline) == 0)
            break;
        std::this_thread::sleep_for(std::min(milliseconds(100), milliseconds(remainingMs(deadline))));
    }
    g_object_unref(bus);
    if (!ready)
        return Error("No Secret Service answered within " + secondsText(wait) + " s.", "secretService");
    return success();
}

Result<std::unique_ptr<SecretStore>> connectKeyring(milliseconds wait) {
    if (auto answered = waitForSecretService(wait); !answered)
        return answered.error();
    auto opened = LibsecretStore::open();
    if (!opened)
        return opened.error();
    return std::unique_ptr<SecretStore>(std::move(*opened));
}

std::optional<SecretHome> readSecretHome(const std::filesystem::path& record) {
    auto text = readFile(record, ReadOptions{.maxBytes = 64});
    if (!text)
        return std::nullopt;
    std::string word = trimWhitespace(*text);
    if (word == "keyring")
        return SecretHome::keyring;
    if (word == "files")
        return SecretHome::files;
    return std::nullopt;
}

Result<void> writeSecretHome(const std::filesystem::path& record, SecretHome home) {
    if (auto folder = createDirectories(record.parent_path(), 0700); !folder)
        return folder;
    return writeFileAtomic(record, home == SecretHome::keyring ? "keyring\n" : "files\n",
                           WriteOptions{.newFileMode = 0600, .forceMode = 0600, .followLinks = false});
}

SecretMove moveFileSecrets(const std::filesystem::path& folder, const std::string& service, SecretStore& target,
                           const std::function<Result<void>()>& beforeDelete) {
    SecretMove outcome;
    FileSecretStore files(folder, service);
    std::error_code ec;
    std::vector<std::string> accounts =
        std::filesystem::is_directory(folder, ec) ? files.accounts() : std::vector<std::string>{};
    std::optional<std::string> collection;
    if (!target.hasDefaultCollection()) {
        if (!target.hasCollection("login")) {
            outcome.failed = int(accounts.size());
            return outcome;
        }
        collection = "login";
    }
    // Copied and checked first, every one; nothing is deleted until all are in the keyring.
    std::vector<std::string> copied;
    for (const auto& account : accounts) {
        SecretQuery inFile{.service = service, .account = account, .collection = std::nullopt};
        SecretQuery inStore{.service = service, .account = account, .collection = collection};
        auto secret = files.read(inFile);
        if (!secret || !*secret) {
            ++outcome.failed;
            continue;
        }
        auto present = target.read(inStore);
        if (!present) {
            ++outcome.failed;
            continue;
        }
        if (*present && **present != **secret) {
            // Both stores made this item (a run that wrongly chose the files): the keyring's is the
            // one the record names from now on; the file stays where it was.
            log::warning("The keyring already holds a different " + account + "; the file of that name in " +
                         folder.string() + " is kept and no longer read.");
            ++outcome.kept;
            continue;
        }
        if (!*present && !target.write(inStore, **secret)) {
            ++outcome.failed;
            continue;
        }
        auto back = target.read(inStore);
        if (!back || *back != *secret) {
            ++outcome.failed;
            continue;
        }
        copied.push_back(account);
    }
    if (outcome.failed > 0)
        return outcome;
    if (beforeDelete)
        if (auto recorded = beforeDelete(); !recorded) {
            outcome.failed = int(copied.size());
            return outcome;
        }
    for (const auto& account : copied)
        if (files.remove({.service = service, .account = account, .collection = std::nullopt}))
            ++outcome.moved;
    return outcome;
}

namespace {

class SystemSecretStore final : public SecretStore {
public:
    SystemSecretStore(SystemSecretOptions options, KeyringConnector connect)
        : options_(std::move(options)), connect_(std::move(connect)), files_(options_.folder, options_.service) {
        if (options_.record.empty())
            options_.record = options_.folder.parent_path() / "secret-store";
    }

    bool hasDefaultCollection() override {
        std::lock_guard lock(mutex_);
        auto store = current();
        return store && (*store)->hasDefaultCollection();
    }
    bool hasCollection(const std::string& name) override {
        std::lock_guard lock(mutex_);
        auto store = current();
        return store && (*store)->hasCollection(name);
    }
    Result<std::optional<std::string>> read(const SecretQuery& query) override {
        std::lock_guard lock(mutex_);
        auto store = current();
        if (!store)
            return store.error();
        return checked((*store)->read(query));
    }
    Result<void> write(const SecretQuery& query, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        auto store = current();
        if (!store)
            return store.error();
        return checked((*store)->write(query, secret));
    }
    Result<void> remove(const SecretQuery& query) override {
        std::lock_guard lock(mutex_);
        auto store = current();
        if (!store)
            return store.error();
        return checked((*store)->remove(query));
    }

private:
    // The chosen store, choosing it first when this is the first operation.
    Result<SecretStore*> current() {
        bool fresh = !home_;
        if (fresh)
            choose();
        if (*home_ == SecretHome::files)
            return static_cast<SecretStore*>(&files_);
        if (!keyring_) {
            // Choosing has just waited the long while, and a failed connection is not tried again
            // at once: the operations meanwhile fail without waiting.
            if (fresh || Clock::now() < retryAt_)
                return Error(unreachableText, unreachableCode);
            auto connected = connect_(options_.reconnectWait);
            if (!connected) {
                retryAt_ = Clock::now() + options_.retryAfter;
                return Error(unreachableText, unreachableCode);
            }
            keyring_ = std::move(*connected);
            tidyFiles();
        }
        return keyring_.get();
    }

    // A keyring that failed to answer is asked for afresh by the next operation (a restarted daemon
    // knows nothing of the old connection's session).
    template <typename R> R checked(R result) {
        if (!result.ok() && *home_ == SecretHome::keyring && result.error().code == "secretService") {
            keyring_.reset();
            return Error(std::string(unreachableText) + " (" + result.error().message + ")", unreachableCode);
        }
        return result;
    }

    void choose() {
        std::optional<SecretHome> recorded = readSecretHome(options_.record);
        // With the files recorded, the keyring is only a place to move to: a slow one is taken up at
        // a later start rather than waited for long now.
        auto connected = connect_(recorded == SecretHome::files ? options_.reconnectWait : options_.firstWait);
        if (!connected) {
            // A recorded keyring is waited for on every later operation, never replaced by the files.
            if (recorded == SecretHome::keyring) {
                retryAt_ = Clock::now() + options_.retryAfter;
                log::warning(std::string("The keyring that holds the relay's secrets did not answer: ") +
                             connected.error().message);
                home_ = SecretHome::keyring;
                return;
            }
            home_ = SecretHome::files;
            if (!recorded)
                if (auto written = writeSecretHome(options_.record, SecretHome::files); !written)
                    log::warning("Could not record where the relay's secrets are: " + written.error().message);
            return;
        }
        keyring_ = std::move(*connected);
        if (recorded == SecretHome::keyring) {
            home_ = SecretHome::keyring;
            tidyFiles();
            return;
        }
        SecretMove move = moveFileSecrets(options_.folder, options_.service, *keyring_,
                                          [&] { return writeSecretHome(options_.record, SecretHome::keyring); });
        if (move.failed == 0) {
            home_ = SecretHome::keyring;
            return;
        }
        // The keyring could not take them all (locked, say): the files keep holding the secrets this
        // run, and the move is tried again at the next start.
        log::warning("The relay's secrets stay in " + options_.folder.string() + ": the keyring could not take " +
                     std::to_string(move.failed) + " of them.");
        keyring_.reset();
        home_ = SecretHome::files;
        if (!recorded)
            (void)writeSecretHome(options_.record, SecretHome::files);
    }

    // Files left behind by a move that stopped after recording the keyring: deleted where the keyring
    // holds the same secret, never copied (the keyring's items are the ones in use).
    void tidyFiles() {
        std::error_code ec;
        if (!std::filesystem::is_directory(options_.folder, ec))
            return;
        for (const auto& account : files_.accounts()) {
            SecretQuery query{.service = options_.service, .account = account, .collection = std::nullopt};
            auto inFile = files_.read(query);
            if (!inFile || !*inFile)
                continue;
            for (const std::optional<std::string>& collection :
                 {std::optional<std::string>(), std::optional<std::string>("login")}) {
                SecretQuery inStore = query;
                inStore.collection = collection;
                auto held = keyring_->read(inStore);
                if (held && *held == *inFile) {
                    (void)files_.remove(query);
                    break;
                }
            }
        }
    }

    SystemSecretOptions options_;
    KeyringConnector connect_;
    FileSecretStore files_;
    std::mutex mutex_;
    std::optional<SecretHome> home_;
    std::unique_ptr<SecretStore> keyring_;
    Clock::time_point retryAt_{};
};

} // namespace

std::unique_ptr<SecretStore> openSystemSecretStore(SystemSecretOptions options, KeyringConnector connect) {
    return std::make_unique<SystemSecretStore>(std::move(options), std::move(connect));
}

} // namespace ambervale::platform
