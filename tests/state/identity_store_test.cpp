#include "state/identity_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/fake/fake_secret_store.h"
#include "state/random.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}
Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
Bytes secret_of(const Identity& id) { return Bytes(id.secret.begin(), id.secret.end()); }

class IdentityStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("mirovane-id-" + random_hex(6)) / "data";
        key_file_ = dir_ / "identity.key";
    }
    void TearDown() override { fs::remove_all(dir_.parent_path()); }
    Result<Identity> try_load(bool may_prompt = false, std::stop_token stop = {}) {
        return load_identity(dir_, store_, {.may_prompt = may_prompt, .stop = stop, .report = [this](std::string_view line) {
                                                lines_.emplace_back(line);
                                            }});
    }
    Identity load() { return try_load().expect("load_identity"); }
    std::optional<Bytes> stored() const { return store_.get("com.tolvery.mirovane.helper", "helper-identity"); }

    FakeSecretStore store_;
    fs::path dir_, key_file_;
    std::vector<std::string> lines_;
};

TEST_F(IdentityStoreTest, RfcVectorFromAFileMovesIntoTheStore) {
    // RFC 7748 section 6.1, Alice's key (unclamped as stored).
    const Bytes secret = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Bytes pub = from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    fs::create_directories(dir_);
    write_bytes(key_file_, secret);
    Identity id = load();
    EXPECT_EQ(secret_of(id), secret);
    EXPECT_EQ(Bytes(id.public_key.begin(), id.public_key.end()), pub);
    EXPECT_EQ(stored(), secret);
    EXPECT_EQ(store_.last_label(), "helper-identity.com.tolvery.mirovane.helper");
    EXPECT_FALSE(fs::exists(key_file_));
    EXPECT_TRUE(lines_.empty());
}

TEST_F(IdentityStoreTest, CreatedOnceThenReadBack) {
    Identity first = load();
    ASSERT_TRUE(stored());
    EXPECT_EQ(*stored(), secret_of(first));
    EXPECT_FALSE(fs::exists(key_file_));
    Identity second = load();
    EXPECT_EQ(secret_of(second), secret_of(first));
    EXPECT_EQ(second.public_key, first.public_key);
    EXPECT_EQ(store_.writes(), 1);
    EXPECT_TRUE(lines_.empty());
}

TEST_F(IdentityStoreTest, WrongLengthCredentialOrFileGivesANewKey) {
    struct Case {
        const char* name;
        std::optional<Bytes> credential;
        std::optional<Bytes> file;
    };
    const Case cases[] = {
        {"16-byte credential, no file", Bytes(16, 7), std::nullopt},
        {"31-byte file", std::nullopt, Bytes(31, 7)},
        {"33-byte file", std::nullopt, Bytes(33, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        store_.clear();
        if (c.credential) store_.put("com.tolvery.mirovane.helper", "helper-identity", *c.credential);
        if (c.file) {
            fs::create_directories(dir_);
            write_bytes(key_file_, *c.file);
        }
        Identity id = load();
        ASSERT_TRUE(stored());
        EXPECT_EQ(stored()->size(), 32u);
        EXPECT_EQ(*stored(), secret_of(id));
        EXPECT_NE(secret_of(id), Bytes(32, 7));
        EXPECT_FALSE(fs::exists(key_file_));
    }
}

TEST_F(IdentityStoreTest, UnavailableStoreKeepsTheKeyInAPrivateFile) {
    store_.set_read_error("Cannot autolaunch D-Bus without X11 $DISPLAY");
    Identity first = load();
    const std::string line = "OS key store unavailable, keeping the key in " + key_file_.string() + "\n";
    ASSERT_EQ(lines_, std::vector<std::string>{line});
    EXPECT_EQ(read_bytes(key_file_), secret_of(first));
    struct stat st {};
    ASSERT_EQ(::stat(key_file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(store_.writes(), 0);

    Identity second = load();
    EXPECT_EQ(secret_of(second), secret_of(first));
    EXPECT_EQ(lines_.size(), 2u);

    // The store works again: the file's key moves in and the file goes.
    store_.set_read_error(std::nullopt);
    Identity third = load();
    EXPECT_EQ(secret_of(third), secret_of(first));
    EXPECT_EQ(stored(), secret_of(first));
    EXPECT_FALSE(fs::exists(key_file_));
}

TEST_F(IdentityStoreTest, StoreErrorOtherThanNotFoundNeverReplacesTheStoredKey) {
    Identity original = load();
    // A locked keyring: reading fails with an error that is not "not found".
    store_.set_read_error("Cannot unlock the keyring");
    Identity during = load();
    EXPECT_EQ(store_.writes(), 1);  // nothing written over the stored item
    EXPECT_EQ(lines_.size(), 1u);
    store_.set_read_error(std::nullopt);
    // The stored key wins over the temporary one; the temporary file is removed.
    Identity after = load();
    EXPECT_EQ(secret_of(after), secret_of(original));
    EXPECT_NE(secret_of(during), secret_of(original));
    EXPECT_FALSE(fs::exists(key_file_));
}

// A stored key that is locked is never replaced: the store is asked to unlock it, where
// its prompt can show, and when it stays locked the load fails with the line that ends the
// start. Nothing is written, neither into the store nor into a key file.
TEST_F(IdentityStoreTest, ALockedKeyIsUnlockedOrEndsTheStartWithoutBeingReplaced) {
    using Answer = FakeSecretStore::PromptAnswer;
    struct Case {
        const char* name;
        bool may_prompt;
        Answer answer;
        int prompts;
        const char* error;  // none: the stored key is loaded
    };
    const Case cases[] = {
        {"no display", false, Answer(true), 0,
         "The keyring that holds the helper's key is locked, and without a display it cannot ask for its "
         "password. Unlock it and start the helper again."},
        {"prompt dismissed", true, Answer(false), 1,
         "The keyring that holds the helper's key stayed locked. Unlock it and start the helper again."},
        {"prompt failed", true, Answer(err("no prompter")), 1,
         "The keyring that holds the helper's key could not be unlocked: no prompter. Unlock it and start the "
         "helper again."},
        {"unlocked", true, Answer(true), 1, nullptr},
    };
    const Bytes original(32, 0x5a);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_.clear();
        lines_.clear();
        fs::remove_all(dir_);
        store_.put("com.tolvery.mirovane.helper", "helper-identity", original);
        store_.set_locked(true, c.answer);
        const int writes = store_.writes(), prompts = store_.prompts();
        auto loaded = try_load(c.may_prompt);
        EXPECT_EQ(store_.prompts() - prompts, c.prompts);
        if (c.error) {
            ASSERT_FALSE(loaded.ok());
            EXPECT_EQ(loaded.error(), c.error);
        } else {
            ASSERT_TRUE(loaded.ok()) << loaded.error();
            EXPECT_EQ(secret_of(*loaded), original);
        }
        EXPECT_EQ(store_.writes(), writes);
        EXPECT_EQ(stored(), original);
        EXPECT_FALSE(fs::exists(key_file_));
        EXPECT_TRUE(lines_.empty());
    }
}

TEST_F(IdentityStoreTest, AStopEndsTheWaitOnTheUnlockPrompt) {
    store_.put("com.tolvery.mirovane.helper", "helper-identity", Bytes(32, 1));
    store_.set_locked(true);  // the prompt waits for an answer that never comes
    std::stop_source stop;
    std::thread stopper([&] {
        store_.wait_for_prompt();
        stop.request_stop();
    });
    auto loaded = try_load(true, stop.get_token());
    stopper.join();
    EXPECT_FALSE(loaded.ok());
    EXPECT_EQ(store_.writes(), 0);
    EXPECT_FALSE(fs::exists(key_file_));
}

TEST_F(IdentityStoreTest, FailedStoreWriteFallsBackToTheFile) {
    store_.set_write_error("prompt dismissed");
    Identity id = load();
    EXPECT_EQ(lines_.size(), 1u);
    EXPECT_EQ(read_bytes(key_file_), secret_of(id));
}

}  // namespace
}  // namespace mirovane
