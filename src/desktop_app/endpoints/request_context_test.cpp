// Which requests reach the credential store, and what saves leave alone.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/app_testing.h"
#include "common/json.h"
#include "store/credential_store.h"

namespace nd {
namespace {
using testing::post;
using testing::TestServer;

// A store in memory that writes down every call as "get NAME" or
// "put NAME=VALUE".
class RecordingStore : public CredentialStore {
 public:
  struct Shared {
    std::mutex mutex;
    std::map<std::string, std::string> entries;
    std::vector<std::string> calls;
  };
  explicit RecordingStore(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::optional<std::string> get(const std::string& name) override {
    std::lock_guard lock(shared_->mutex);
    shared_->calls.push_back("get " + name);
    auto it = shared_->entries.find(name);
    if (it == shared_->entries.end()) return std::nullopt;
    return it->second;
  }
  Status put(const std::string& name, const std::string& value) override {
    std::lock_guard lock(shared_->mutex);
    shared_->calls.push_back("put " + name + "=" + value);
    if (value.empty()) {
      shared_->entries.erase(name);
    } else {
      shared_->entries[name] = value;
    }
    return {};
  }
  std::string describe() const override { return "recording store"; }

 private:
  std::shared_ptr<Shared> shared_;
};

class CredentialUse : public ::testing::Test {
 protected:
  void SetUp() override { shared_->entries = {{"api_key", "sk-0123456789abcdef"}, {"auth_token", "tok-1"}}; }
  // The calls made since the last look, then forgotten.
  std::vector<std::string> calls() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->calls, {});
  }
  std::map<std::string, std::string> entries() {
    std::lock_guard lock(shared_->mutex);
    return shared_->entries;
  }
  using Calls = std::vector<std::string>;

  std::shared_ptr<RecordingStore::Shared> shared_ = std::make_shared<RecordingStore::Shared>();
  TestServer s_{std::make_unique<RecordingStore>(shared_)};
};

TEST_F(CredentialUse, RequestsThatUseNoSecretNeverAskTheStore) {
  const std::string targets[] = {
      "/", "/static/missing.js", "/api/files/list", "/api/auth/me", "/api/graph/data", "/api/nowhere"};
  for (const auto& target : targets) {
    s_.get(target);
    EXPECT_EQ(calls(), Calls{}) << target;
  }
  EXPECT_EQ(post(s_, "/api/files/save", Json{{"path", "a.md"}, {"content", "x"}}).status, 200);
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(CredentialUse, SavesThatDidNotFetchASecretLeaveItsEntryAlone) {
  EXPECT_EQ(post(s_, "/api/desktop/set_vault", Json{{"vault_dir", s_.base_dir() + "/other"}}).status, 200);
  EXPECT_EQ(calls(), Calls{});

  // A login without a token keeps the stored token; one with a token stores it.
  EXPECT_EQ(post(s_, "/api/sync/login", Json{{"server_url", "https://h"}, {"username", "u"}}).status, 200);
  EXPECT_EQ(calls(), Calls{});
  EXPECT_EQ(
      post(s_, "/api/sync/login", Json{{"server_url", "https://h"}, {"username", "u"}, {"token", "tok-2"}}).status,
      200);
  EXPECT_EQ(calls(), Calls{"put auth_token=tok-2"});

  // The masked key sent back keeps the key; the token is not touched.
  const Json shown = Json::parse(testing::parse_answer(s_.get("/api/ai/config")).body);
  EXPECT_EQ(calls(), Calls{"get api_key"});
  const std::string masked = shown["config"]["api_key"];
  EXPECT_EQ(post(s_, "/api/ai/config", Json{{"api_key", masked}, {"model_name", "m"}}).status, 200);
  EXPECT_EQ(calls(), (Calls{"get api_key", "put api_key=sk-0123456789abcdef"}));

  const std::map<std::string, std::string> expected = {{"api_key", "sk-0123456789abcdef"}, {"auth_token", "tok-2"}};
  EXPECT_EQ(entries(), expected);
}

TEST_F(CredentialUse, AnEmptyKeyFromTheSettingsFormClearsTheKeyOnly) {
  EXPECT_EQ(post(s_, "/api/ai/config", Json{{"api_key", ""}}).status, 200);
  EXPECT_EQ(calls(), (Calls{"get api_key", "put api_key="}));
  const std::map<std::string, std::string> expected = {{"auth_token", "tok-1"}};
  EXPECT_EQ(entries(), expected);
  // Without a key the task endpoints refuse after one lookup.
  EXPECT_EQ(post(s_, "/api/ai/polish", Json{{"text", "x"}}).status, 400);
  EXPECT_EQ(calls(), Calls{"get api_key"});
}

}  // namespace
}  // namespace nd
