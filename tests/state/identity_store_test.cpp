#include "state/identity_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/fake/fake_secret_store.h"
#include "state/random.h"
#include "support/read_file.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::read_bytes;

Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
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
    // A start with `phones` paired, waiting at most `patience` for the store.
    Result<Identity> try_load_paired(std::size_t phones, std::chrono::milliseconds patience = std::chrono::milliseconds(300)) {
        return load_identity(dir_, store_,
                             {.report = [this](std::string_view line) { lines_.emplace_back(line); },
                              .paired_phones = phones,
                              .patience = patience,
                              .retry_every = std::chrono::milliseconds(20)});
    }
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
    // A key of the wrong length is unusable, whoever was paired with what it once held.
    struct Case {
        const char* name;
        std::optional<Bytes> credential;
        std::optional<Bytes> file;
        std::size_t paired = 0;
    };
    const Case cases[] = {
        {"16-byte credential, no file", Bytes(16, 7), std::nullopt},
        {"16-byte credential, a phone paired", Bytes(16, 7), std::nullopt, 1},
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
        Identity id = try_load_paired(c.paired).expect("load_identity");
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

// The phones paired at start know the stored key: a store that fails in any other way than
// "not found" is waited for, and then the start ends with its line. Nothing is made or
// written meanwhile, and the stored key serves again once the store answers.
TEST_F(IdentityStoreTest, StoreErrorOtherThanNotFoundNeverReplacesTheStoredKey) {
    Identity original = load();
    store_.set_read_error("Cannot autolaunch D-Bus without X11 $DISPLAY");
    auto during = try_load_paired(2);
    ASSERT_FALSE(during.ok());
    EXPECT_EQ(during.error(),
              "The keyring that holds the helper's key cannot be reached (Cannot autolaunch D-Bus without X11 "
              "$DISPLAY), and the 2 paired phones need that key. Make sure the keyring runs, then start the helper "
              "again.");
    EXPECT_GT(store_.reads(), 2);  // asked again while it waited
    EXPECT_EQ(store_.writes(), 1);
    EXPECT_FALSE(fs::exists(key_file_));
    EXPECT_TRUE(lines_.empty());
    store_.set_read_error(std::nullopt);
    Identity after = try_load_paired(2).expect("load_identity");
    EXPECT_EQ(secret_of(after), secret_of(original));
    EXPECT_EQ(stored(), secret_of(original));
}

// A keyring that a login is still starting: it answers within the wait, and the start goes
// on with the stored key.
TEST_F(IdentityStoreTest, AStoreThatAnswersWithinTheWaitGivesTheStoredKey) {
    store_.put("com.tolvery.mirovane.helper", "helper-identity", Bytes(32, 0x42));
    store_.set_read_error("Timeout was reached");
    std::thread login([&] {
        (void)store_.wait_for_reads(3);
        store_.set_read_error(std::nullopt);
    });
    auto loaded = try_load_paired(1, std::chrono::seconds(20));
    login.join();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(secret_of(*loaded), Bytes(32, 0x42));
    EXPECT_EQ(store_.writes(), 0);
    EXPECT_FALSE(fs::exists(key_file_));
    EXPECT_TRUE(lines_.empty());
}

// A store that answers "not found" while phones are paired: the key they know may come back
// with a restored keyring, and a new one would leave them greeting a helper they cannot
// recognise. The start ends saying what to do; nothing is made.
TEST_F(IdentityStoreTest, NoStoredKeyWhilePhonesArePairedEndsTheStart) {
    auto loaded = try_load_paired(1);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "The keyring holds no key for the helper, and the paired phone needs the one they "
                              "were paired with. Restore that keyring, or delete " +
                                  (dir_ / "devices.v2.json").string() + " to pair the phones again.");
    EXPECT_EQ(store_.writes(), 0);
    EXPECT_FALSE(stored());
    EXPECT_FALSE(fs::exists(key_file_));
}

// With no phone paired nothing depends on the stored key: a key file serves while the store
// is away, and phones paired meanwhile know its key. When the store answers again that key,
// the one last used, replaces the stored one.
TEST_F(IdentityStoreTest, AKeyMadeWhileTheStoreWasAwayReplacesTheStoredOneWhenItAnswers) {
    Identity original = load();
    store_.set_read_error("The name org.freedesktop.secrets was not provided by any .service files");
    Identity during = load();
    EXPECT_NE(secret_of(during), secret_of(original));
    EXPECT_EQ(read_bytes(key_file_), secret_of(during));
    // A phone pairs with it; the next start, with the store still away, keeps it.
    EXPECT_EQ(secret_of(try_load_paired(1).expect("load_identity")), secret_of(during));
    store_.set_read_error(std::nullopt);
    EXPECT_EQ(secret_of(try_load_paired(1).expect("load_identity")), secret_of(during));
    EXPECT_EQ(stored(), secret_of(during));
    EXPECT_FALSE(fs::exists(key_file_));
    EXPECT_EQ(secret_of(try_load_paired(1).expect("load_identity")), secret_of(during));
}

// A stop (a signal) ends the wait for the store at once.
TEST_F(IdentityStoreTest, AStopEndsTheWaitForTheStore) {
    store_.set_read_error("Timeout was reached");
    std::stop_source stop;
    std::thread stopper([&] {
        (void)store_.wait_for_reads(2);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto loaded = load_identity(dir_, store_,
                                {.stop = stop.get_token(), .report = {}, .paired_phones = 1, .patience = std::chrono::minutes(5)});
    stopper.join();
    EXPECT_FALSE(loaded.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    EXPECT_FALSE(fs::exists(key_file_));
}

// A key file holds the key last used, so a locked store does not hold up the start: the
// file serves, without a prompt.
TEST_F(IdentityStoreTest, WithAKeyFileALockedStoreAsksNothing) {
    store_.put("com.tolvery.mirovane.helper", "helper-identity", Bytes(32, 1));
    store_.set_locked(true, FakeSecretStore::PromptAnswer(true));
    fs::create_directories(dir_);
    write_bytes(key_file_, Bytes(32, 2));
    auto loaded = try_load(true);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(secret_of(*loaded), Bytes(32, 2));
    EXPECT_EQ(store_.prompts(), 0);
    EXPECT_EQ(read_bytes(key_file_), Bytes(32, 2));
    EXPECT_EQ(lines_.size(), 1u);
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
