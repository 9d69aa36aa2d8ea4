// Names against vectors rclone produced, and every refusal of a name.
#include "crypt/crypt_names.h"

#include <gtest/gtest.h>

#include <string>

namespace nd::crypt {
namespace {

const Keys& keys_for(const std::string& salt) {
  static Keys plain_salt, pepper;
  static const bool ready =
      derive_keys("pass word", "", plain_salt).ok() && derive_keys("pass word", "pepper", pepper).ok();
  EXPECT_TRUE(ready);
  return salt.empty() ? plain_salt : pepper;
}

const std::string LONG_NAME = "Meeting notes 会议记录 with a rather long name that spans several cipher blocks.md";

struct Vector {
  std::string salt, plain, encrypted;
};

// Produced by `rclone cryptdecode --reverse` with the password "pass word":
// one block, a name that fills its block (a whole block of padding), several
// blocks, a path; with rclone's built-in salt and with a second password.
const Vector VECTORS[] = {
    {"", "hello", "svmfglr5o25h1f3160atgbbveo"},
    {"", "0123456789abcdef", "rh1u6oo1prqs3krsek1ptp882l1h6u2cm2df8rr247ebsr72jaqg"},
    {"", "中文", "79mt67ro63lob9a337c0imrook"},
    {"", LONG_NAME,
     "lh0nni8qh2g4rqs0194gbb17q2u4a7nofqv3nnqdrqsdulq1cf6lsd4e0q70oddtu8vr3u6temmi8i3o39g6av8cmuipaq5jsj863pn2c0v7dq"
     "83909nhakh9s47ii9enmip7q7540hbiunc7sco2t1nh8"},
    {"", "a b/c", "eah4bbtc4m0md94d1e1pa3e800/mdm96vj9gsnng0dj01numont40"},
    {"pepper", "hello", "jkj5evoudlone1397ge2crv1ps"},
    {"pepper", "0123456789abcdef", "6bujrbhbn51791itrs0783u67sjaakfm24nuqbnj49o80eo7nr60"},
    {"pepper", LONG_NAME,
     "n9sgldkgdak79f6vrfojhflkp3ev14npdl4g5jro72pqo7uis6i9uj2c5hhugh3flbfl5c3ald3munelbqan62um64tfh27j8mmk9580vuk0mh"
     "62fl15fu7rqmsu7kgqdjjqvghr3aavuu1nlfk7f4qt4c"},
};

TEST(CryptNames, MatchVectorsOfRcloneBothWays) {
  for (const Vector& v : VECTORS) {
    SCOPED_TRACE(v.salt + " " + v.plain);
    const Keys& keys = keys_for(v.salt);
    std::string out;
    ASSERT_TRUE(encrypt_path(keys, v.plain, out).ok());
    EXPECT_EQ(out, v.encrypted);
    ASSERT_TRUE(decrypt_path(keys, v.encrypted, out).ok());
    EXPECT_EQ(out, v.plain);
  }
}

TEST(CryptNames, PathsKeepTheirSlashesAndEmptySegments) {
  const Keys& keys = keys_for("");
  std::string out;
  ASSERT_TRUE(encrypt_path(keys, "/hello//hello/", out).ok());
  EXPECT_EQ(out, "/svmfglr5o25h1f3160atgbbveo//svmfglr5o25h1f3160atgbbveo/");
  ASSERT_TRUE(decrypt_path(keys, out, out).ok());
  EXPECT_EQ(out, "/hello//hello/");
  // Upper case letters decode too.
  ASSERT_TRUE(decrypt_name(keys, "SVMFGLR5O25H1F3160ATGBBVEO", out).ok());
  EXPECT_EQ(out, "hello");
}

TEST(CryptNames, LengthLimitIsOnTheEncryptedForm) {
  const Keys& keys = keys_for("");
  std::string out;
  ASSERT_TRUE(encrypt_name(keys, std::string(MAX_PLAIN_NAME, 'n'), out).ok());
  EXPECT_EQ(out.size(), 231u);
  // 47 Chinese characters are 141 bytes.
  std::string chinese;
  for (int i = 0; i < 47; ++i) chinese += "记";
  ASSERT_TRUE(encrypt_name(keys, chinese, out).ok());
  EXPECT_LE(out.size(), MAX_ENCRYPTED_NAME);

  out = "unchanged";
  EXPECT_EQ(encrypt_name(keys, std::string(MAX_PLAIN_NAME + 1, 'n'), out).code(), StatusCode::too_long);
  EXPECT_EQ(encrypt_path(keys, "ok/" + chinese + "记", out).code(), StatusCode::too_long);
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(encrypt_name(keys, "a/b", out).code(), StatusCode::invalid_argument);
  for (std::string bad : {std::string("a\0b", 3), std::string("."), std::string("..")})
    EXPECT_EQ(encrypt_name(keys, bad, out).code(), StatusCode::invalid_argument) << bad;
}

TEST(CryptNames, DecryptionChecksEveryStep) {
  const Keys& keys = keys_for("");
  const Keys& other = keys_for("pepper");
  struct Case {
    std::string name;
    const Keys* keys;
  } cases[] = {
      {"svmfglr5o25h1f3160atgbbve", &keys},    // 25 characters: no byte string encodes to that
      {"svmfglr5o25h1f3160atgbbvew", &keys},   // 'w' is outside base32hex
      {"svmfglr5o25h1f3160atgbbveo=", &keys},  // padding is not written
      {"svmfglr5o25h1f3160atgbbv", &keys},     // 15 bytes: not a whole block
      {"svmfglr5", &keys},                     // 5 bytes
      {std::string(3448, '0'), &keys},         // 129 blocks: past the wide-block mode
      {"svmfglr5o25h1f3160atgbbveo", &other},  // the wrong keys: the padding does not check
      {"rh1u6oo1prqs3krsek1ptp882l1h6u2cm2df8rr247ebsr72jaqg", &other},
      {"h8bb4ft97jkgp47shlqi232fuk", &keys},  // rclone's encryption of ".."
      {"qt0ig3koeu8vgloobfmh9528l4", &keys},  // and of "."
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "unchanged";
    EXPECT_EQ(decrypt_name(*c.keys, c.name, out).code(), StatusCode::bad_format);
    EXPECT_EQ(out, "unchanged");
  }
  std::string out;
  EXPECT_EQ(decrypt_path(keys, "svmfglr5o25h1f3160atgbbveo/nonsense", out).code(), StatusCode::bad_format);
}

TEST(CryptKeys, RefuseAnEmptyPassphrase) {
  Keys keys;
  EXPECT_EQ(derive_keys("", "salt", keys).code(), StatusCode::invalid_argument);
}

}  // namespace
}  // namespace nd::crypt
