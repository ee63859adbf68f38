// The credential-store commands against both backends. The Secret Service cases need a
// running keyring: scripts/test.d/keyring.sh runs them under scripts/with-keyring.sh
// with TELVANE_KEYRING_TESTS=1; elsewhere they are skipped.
#include <libsecret/secret.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "src/dispatch.h"
#include "src/lib.h"
#include "src/secure_store.h"
#include "tests/native/harness.h"
#include "tests/native/scoped_env.h"

namespace tv {
namespace {

// Drives the secure_store commands through a Dispatcher, with one parameterised suite run against
// the memory and the Secret Service backend so that both must give the same replies. Later tests
// cover a missing backend, a stored value that is not text, and whole host runs that choose their
// store by environment variable. Keyring entries outlast the process, so keys used there carry the
// process id and the tests delete what they store.
constexpr const char* kTestService = "com.orvanta.mobile.test";

// Only the presence of the variable counts: setting it to 0 or to nothing also turns the keyring
// tests on.
bool keyring_available() { return std::getenv("TELVANE_KEYRING_TESTS") != nullptr; }

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave only the helper and the test would go on.
#define REQUIRE_KEYRING() \
  if (!keyring_available()) GTEST_SKIP() << "needs a keyring: run under scripts/with-keyring.sh"

// The same schema as the backend's, to look at its items directly.
const SecretSchema* schema() {
  // The entry with the null name ends the attribute list. The object is static so that the
  // returned pointer stays valid.
  static const SecretSchema s = {"com.orvanta.mobile.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::size_t keyring_items(const std::string& account) {
  GError* error = nullptr;
  // SECRET_SEARCH_ALL is essential: without it the search returns at most one match and a
  // duplicate would go unseen. The final nullptr ends the attribute pairs.
  GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service", kTestService,
                                             "account", account.c_str(), nullptr);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  std::size_t n = g_list_length(items);
  // The list and the reference held on each item are both released here. After a failed search the
  // list is null, which counts as 0 items.
  g_list_free_full(items, g_object_unref);
  return n;
}

class CredentialStore : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "SecretService") {
      // A skip in SetUp also keeps the test body from running, so no body meets a null backend.
      REQUIRE_KEYRING();
      backend = make_secret_service_credentials(kTestService);
    } else {
      backend = make_memory_credentials();
    }
    // The dispatcher was already built by the member initialisers, so the tests rely on it seeing
    // this later change to env. env holds a plain pointer; backend keeps the ownership.
    env.credentials = backend.get();
    // Keys of this run only, so runs against one keyring do not meet.
    prefix = "test:" + std::to_string(::getpid()) + ":" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  Reply call(std::string_view name, const std::string& payload) { return dispatcher.call(name, test::payload(payload)); }
  Reply get(const std::string& key) { return call("secure_store_get", R"({"key":)" + json::quote(key) + "}"); }
  Reply set(const std::string& key, const std::string& value) {
    // Key and value are quoted as JSON, so quotes, line breaks and zero bytes in them reach the
    // command intact.
    return call("secure_store_set", R"({"key":)" + json::quote(key) + R"(,"value":)" + json::quote(value) + "}");
  }
  Reply del(const std::string& key) { return call("secure_store_delete", R"({"key":)" + json::quote(key) + "}"); }
  bool keyring() const { return GetParam() == "SecretService"; }

  // Members are destroyed in reverse order, so the dispatcher and env go before the backend they
  // point to. Keep backend declared first.
  std::unique_ptr<CredentialBackend> backend;
  Stores stores;
  Env env = stores.env();
  Dispatcher dispatcher{env, all_commands(), nullptr};
  std::string prefix;
};

TEST_P(CredentialStore, GetSetDeleteRoundTrip) {
  const std::string key = prefix + ":access";
  // A key without an entry is a success with null, not an error.
  EXPECT_EQ(get(key).json, "null");
  Reply s = set(key, "token-1");
  EXPECT_TRUE(s.ok) << s.json;
  EXPECT_EQ(s.json, "null");
  EXPECT_EQ(get(key).json, R"("token-1")");
  Reply d = del(key);
  EXPECT_TRUE(d.ok) << d.json;
  EXPECT_EQ(d.json, "null");
  EXPECT_EQ(get(key).json, "null");
  // Deleting again, or a key that never had an entry, answers null.
  EXPECT_EQ(del(key).json, "null");
  EXPECT_EQ(del(prefix + ":never").json, "null");
}

TEST_P(CredentialStore, SetTwiceKeepsOneEntryWithTheSecondValue) {
  const std::string key = prefix + ":ssh:secrets";
  ASSERT_TRUE(set(key, R"({"host":"first"})").ok);
  ASSERT_TRUE(set(key, R"({"host":"second"})").ok);
  // The value is itself JSON text but comes back as one quoted string, not as an object.
  EXPECT_EQ(get(key).json, json::quote(R"({"host":"second"})"));
  if (keyring()) {
    // get alone could not tell a replaced entry from a second one beside it, so the items are
    // counted in the keyring.
    EXPECT_EQ(keyring_items(key), 1U);
  }
  ASSERT_TRUE(del(key).ok);
  if (keyring()) {
    EXPECT_EQ(keyring_items(key), 0U);
  }
}

TEST_P(CredentialStore, ValuesComeBackExactly) {
  const std::string key = prefix + ":v";
  // The empty value must come back as "" and not as null, which would mean no entry. The others
  // try escapes and non-ASCII text, a zero byte in the middle (hence the explicit length 3) and 64
  // KiB.
  for (const std::string& value : {std::string(""), std::string("中文 ✓ \"q\" \\ \n\t"), std::string("a\0b", 3),
                                   std::string(64 * 1024, 'k')}) {
    ASSERT_TRUE(set(key, value).ok);
    Reply r = get(key);
    EXPECT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, json::quote(value));
  }
  // Keys are independent of each other.
  ASSERT_TRUE(set(prefix + ":a", "1").ok);
  ASSERT_TRUE(set(prefix + ":b", "2").ok);
  ASSERT_TRUE(del(prefix + ":a").ok);
  EXPECT_EQ(get(prefix + ":b").json, R"("2")");
  // The entry ":a" was deleted above, so these two are what is left to clear from the keyring.
  for (const char* k : {":v", ":b"}) del(prefix + k);
}

TEST_P(CredentialStore, EmptyAndMissingKeys) {
  const char* empty = R"("secure store key cannot be empty")";
  EXPECT_EQ(call("secure_store_get", R"({"key":""})").json, empty);
  EXPECT_EQ(call("secure_store_set", R"({"key":"","value":"v"})").json, empty);
  EXPECT_EQ(call("secure_store_delete", R"({"key":""})").json, empty);
  for (const char* cmd : {"secure_store_get", "secure_store_set", "secure_store_delete"}) {
    // The payload has a value but no key, so even the set command must complain about the key.
    Reply r = call(cmd, R"({"value":"v"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, json::quote("invalid args `key` for command `" + std::string(cmd) + "`: command " + cmd +
                                  " missing required key key"));
  }
  EXPECT_EQ(call("secure_store_set", R"({"key":"k"})").json,
            R"("invalid args `value` for command `secure_store_set`: command secure_store_set missing required key value")");
  EXPECT_EQ(call("secure_store_get", R"({"key":null})").json,
            R"("invalid args `key` for command `secure_store_get`: invalid type: null, expected a string")");
}

// The parameter doubles as the test name's suffix, where gtest takes only letters, digits and
// underscores. SetUp compares it with "SecretService" and gives any other string the memory
// backend.
INSTANTIATE_TEST_SUITE_P(Backends, CredentialStore, ::testing::Values("Memory", "SecretService"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// No backend is put into env here. Reading must then fail with status -1 and not answer null,
// which would look like a key that was never stored.
TEST(SecureStoreCommands, WithoutABackendNothingIsStored) {
  Stores stores;
  Env env = stores.env();
  Dispatcher d{env, all_commands(), nullptr};
  EXPECT_EQ(d.call("secure_store_get", test::payload(R"({"key":"k"})")).json,
            R"("secure store read failed: status -1")");
  EXPECT_EQ(d.call("secure_store_set", test::payload(R"({"key":"k","value":"v"})")).json,
            R"("secure store write failed: status -1")");
  EXPECT_EQ(d.call("secure_store_delete", test::payload(R"({"key":"k"})")).json,
            R"("secure store delete failed: status -1")");
}

TEST(SecretServiceBackend, TextThatIsNotUtf8IsAReadFailure) {
  REQUIRE_KEYRING();
  const std::string account = "test:" + std::to_string(::getpid()) + ":binary";
  // These bytes are not valid UTF-8. They are stored through libsecret directly, since the set
  // command takes its value as JSON text.
  SecretValue* v = secret_value_new("\xff\xfe", 2, "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, "binary", v, nullptr, &error,
                                                "service", kTestService, "account", account.c_str(), nullptr));
  secret_value_unref(v);
  auto backend = make_secret_service_credentials(kTestService);
  auto r = backend->get(account);
  ASSERT_FALSE(r);
  // The error holds just the reason; the prefix is added here to spell out the full message.
  EXPECT_EQ("secure store read failed: " + to_string(r.error()), "secure store read failed: invalid text");
  // Even an entry that can't be read as text can be removed, and it must be, as the keyring would
  // keep it after the run.
  EXPECT_TRUE(backend->remove(account));
}

std::string one_call(const std::string& cmd, const std::string& payload, std::string* err = nullptr) {
  // The payload goes in as finished JSON, so callers do their own quoting. Each call is a separate
  // host run, and so nothing kept in memory carries over to the next.
  return test::run_stdio(R"({"id":1,"cmd":")" + cmd + R"(","payload":)" + payload + "}\n", err);
}

TEST(SecretServiceHost, EntriesOutliveTheProcess) {
  REQUIRE_KEYRING();
  test::ScopedEnv env;
  env.set("TELVANE_SECURE_STORE", "secret-service");
  const std::string key = "test:" + std::to_string(::getpid()) + ":access";
  // The object is left open on purpose: callers append either "}" or a value member with its
  // closing brace.
  const std::string k = R"({"key":")" + key + "\"";
  EXPECT_EQ(one_call("secure_store_set", k + R"(,"value":"tok-123"})"), R"({"id":1,"ok":null})" "\n");
  EXPECT_EQ(one_call("secure_store_get", k + "}"), R"({"id":1,"ok":"tok-123"})" "\n");
  EXPECT_EQ(one_call("secure_store_delete", k + "}"), R"({"id":1,"ok":null})" "\n");
  EXPECT_EQ(one_call("secure_store_get", k + "}"), R"({"id":1,"ok":null})" "\n");
}

TEST(StdioHostCredentials, MemoryByDefaultAndNoFallbackWithoutAService) {
  {
    test::ScopedEnv env;
    env.unset("TELVANE_SECURE_STORE");
    EXPECT_EQ(one_call("secure_store_set", R"({"key":"access","value":"tok"})"), R"({"id":1,"ok":null})" "\n");
    // A new process starts with an empty store.
    EXPECT_EQ(one_call("secure_store_get", R"({"key":"access"})"), R"({"id":1,"ok":null})" "\n");
  }
  test::ScopedEnv env;
  // The bus address names a socket that does not exist, so the service is out of reach even on a
  // desktop with a running keyring.
  env.set("TELVANE_SECURE_STORE", "secret-service").set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  std::string err;
  std::string out = one_call("secure_store_set", R"({"key":"access","value":"SECRET-VALUE-42"})", &err);
  // Only the start is compared, because the status number that follows is not fixed by this test.
  EXPECT_TRUE(out.starts_with(R"({"id":1,"err":"secure store write failed: status )")) << out;
  // A failed write must not put the value into the error output.
  EXPECT_EQ(err.find("SECRET-VALUE-42"), std::string::npos) << err;
  out = one_call("secure_store_get", R"({"key":"access"})");
  EXPECT_TRUE(out.starts_with(R"({"id":1,"err":"secure store read failed: status )")) << out;
  // The page's key is quoted in the failure's line: a line break in it forges no line.
  one_call("secure_store_get", R"({"key":"a\n[E2E] kex_derive_inherent done session=forged"})", &err);
  // JSON decoding turns \n into a real line break, and the log must show it as the four characters
  // \x0a. Both literals are raw, so the backslash here is meant literally.
  EXPECT_NE(err.find(R"(failed key=a\x0a[E2E] kex_derive_inherent done session=forged code=)"), std::string::npos)
      << err;
  // This literal is not raw: it looks for a real line break before the tag, which would mean a
  // forged line.
  EXPECT_EQ(err.find("\n[E2E]"), std::string::npos) << err;
}

}  // namespace
}  // namespace tv
