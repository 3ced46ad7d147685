#include "engine/report/substring_index.h"

#include <gtest/gtest.h>

#include <random>

namespace ledgerloom {
namespace {

// Skips empty keys as keys_within does, since find() would report them inside any text.
std::vector<std::size_t> scan_within(const std::vector<std::string>& keys, std::string_view text) {
  std::vector<std::size_t> found;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!keys[k].empty() && text.find(keys[k]) != std::string_view::npos) found.push_back(k);
  }
  return found;
}

// Scans in ascending order, so stopping at the limit keeps the lowest positions.
std::vector<std::size_t> scan_containing(const std::vector<std::string>& keys,
                                         std::string_view text, std::size_t limit) {
  std::vector<std::size_t> found;
  for (std::size_t k = 0; k < keys.size() && found.size() < limit; ++k) {
    if (keys[k].find(text) != std::string::npos) found.push_back(k);
  }
  return found;
}

// The views live only during construction; the index copies the bytes, so it may outlive both them
// and `keys`.
SubstringIndex make_index(const std::vector<std::string>& keys) {
  std::vector<std::string_view> views(keys.begin(), keys.end());
  return SubstringIndex(views);
}

TEST(SubstringIndex, FindsKeysInsideATextAndKeysHoldingIt) {
  const std::vector<std::string> keys = {"al", "walter", "walter jones", "", "al", "t", "jo"};
  const SubstringIndex index = make_index(keys);
  // Position 3, the empty key, is left out, while the equal keys at 0 and 4 are both listed.
  EXPECT_EQ(index.keys_within("walter jones"), (std::vector<std::size_t>{0, 1, 2, 4, 5, 6}));
  EXPECT_EQ(index.keys_within(""), std::vector<std::size_t>{});
  EXPECT_EQ(index.keys_containing("al"), (std::vector<std::size_t>{0, 1, 2, 4}));
  // Longer than three bytes, so this goes through the rarest gram and a comparison of the text
  // itself.
  EXPECT_EQ(index.keys_containing("alter j"), (std::vector<std::size_t>{2}));
  EXPECT_EQ(index.keys_containing("al", 2), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(index.keys_containing("", 3), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(index.keys_containing("xyz"), std::vector<std::size_t>{});
  EXPECT_EQ(index.key(2), "walter jones");

  const SubstringIndex empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(empty.keys_within("abc").empty());
  EXPECT_TRUE(empty.keys_containing("abc").empty());
}

// Keys are looked up by their first four bytes, and shorter keys apart: keys of one to five
// bytes, keys that share four bytes and part after them, keys at the edges of words and inside
// longer words, bytes outside ASCII, and texts shorter than four bytes or running across the end
// of one key into the next.
TEST(SubstringIndex, AgreesWithAPlainScanAroundTheLengthOfItsLookups) {
  const std::vector<std::string> keys = {
      "a",        "al",     "ali",       "alic",     "alice",        "alice smith",
      "alice sm", "alicia", "smith",     "smithson", "mith",         "ith",
      "jo",       "joe",    "joel",      "joel ann", "ann",          "anna",
      "Ã©",       "josÃ©",  "josÃ© lee", "lee",      "e l",          "h jo",
      "son joe",  "al",     "smith",     "walter",   "walter jones", "t j"};
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "al",
                                          "ali",
                                          "alic",
                                          "alice",
                                          "alicia smith",
                                          "alice smithson",
                                          "walter jones",
                                          "waltersmith",
                                          "smithsonjoe",
                                          "son joe",
                                          "nson jo",
                                          "joel anna",
                                          "josÃ© lee",
                                          "Ã©",
                                          "jos",
                                          "h",
                                          "th",
                                          "ith",
                                          "mith",
                                          "ice smi",
                                          "e smithson joel",
                                          "alicejoel",
                                          "annalicia",
                                          "xyz",
                                          "leealice",
                                          "t jones",
                                          "zzzz alice"};
  const SubstringIndex index = make_index(keys);
  for (const std::string& text : texts) {
    EXPECT_EQ(index.keys_within(text), scan_within(keys, text)) << text;
    EXPECT_EQ(index.keys_containing(text), scan_containing(keys, text, SIZE_MAX)) << text;
    EXPECT_EQ(index.keys_containing(text, 2), scan_containing(keys, text, 2)) << text;
  }
  // Each key as a text finds itself among the keys inside it and among those holding it, and the
  // keys' order numbers follow their byte order.
  for (std::size_t a = 0; a < keys.size(); ++a) {
    EXPECT_EQ(index.keys_within(keys[a]), scan_within(keys, keys[a])) << keys[a];
    EXPECT_EQ(index.keys_containing(keys[a]), scan_containing(keys, keys[a], SIZE_MAX)) << keys[a];
    for (std::size_t b = 0; b < keys.size(); ++b) {
      EXPECT_EQ(index.order(a) < index.order(b), keys[a] < keys[b]) << keys[a] << " | " << keys[b];
    }
  }
}

// Keys and texts over a tiny alphabet, so that overlaps, shared prefixes and suffix chains abound;
// multi-byte letters and bytes of invalid UTF-8 take part as well.
TEST(SubstringIndex, AgreesWithAPlainScanOnRandomTexts) {
  const std::vector<std::string> alphabet = {"a", "b", " ", "\xC3\xA9", "\xFF"};
  // A fixed seed gives the same keys and queries on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  auto random_text = [&](std::size_t max_length) {
    std::string text;
    const std::size_t length = random() % (max_length + 1);
    // The length counts letters, not bytes, as one of them is two bytes long.
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> keys;
    const std::size_t count = 1 + random() % 60;
    for (std::size_t k = 0; k < count; ++k) keys.push_back(random_text(6));
    const SubstringIndex index = make_index(keys);
    for (int query = 0; query < 200; ++query) {
      const std::string text = random_text(12);
      // Every third query is cut off at one to three keys; the others ask for all of them.
      const std::size_t limit = query % 3 == 0 ? 1 + random() % 3 : SIZE_MAX;
      ASSERT_EQ(index.keys_within(text), scan_within(keys, text)) << text;
      ASSERT_EQ(index.keys_containing(text, limit), scan_containing(keys, text, limit)) << text;
    }
  }
}

// Lists large enough that a common text is found by trying keys in order and a rare one through
// the places it occurs, with the bytes 0x00 and 0xFF at either end of the byte order, keys that
// are prefixes of one another, repeated keys, and texts that run across the end of one key into
// the next (which hold no match, though the keys are stored one after the other).
TEST(SubstringIndex, AgreesWithAPlainScanOnLargeListsOfRelatedKeys) {
  const std::vector<std::string> alphabet = {"a", "b", std::string(1, '\0'), "\xFF"};
  std::mt19937 random(7);
  auto random_text = [&](std::size_t max_length) {
    std::string text;
    const std::size_t length = random() % (max_length + 1);
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 12; ++round) {
    std::vector<std::string> keys;
    const std::size_t count = 1 + random() % 400;
    for (std::size_t k = 0; k < count; ++k) {
      if (k > 0 && random() % 4 == 0) {
        const std::string& earlier = keys[random() % k];  // a prefix, an extension or a repeat
        keys.push_back(random() % 2 ? earlier.substr(0, random() % (earlier.size() + 1))
                                    : earlier + random_text(3));
      } else {
        keys.push_back(random_text(round % 2 ? 24 : 4));
      }
    }
    std::string joined;
    for (const std::string& key : keys) joined += key;
    const SubstringIndex index = make_index(keys);
    for (int query = 0; query < 300; ++query) {
      std::string text;
      if (query % 3 == 0 && joined.size() > 1) {  // a piece of the stored bytes
        const std::size_t at = random() % joined.size();
        text = joined.substr(at, 1 + random() % 10);
      } else {
        text = random_text(query % 2 ? 3 : 30);
      }
      const std::size_t limit = query % 4 == 0 ? SIZE_MAX : 1 + random() % 4;
      ASSERT_EQ(index.keys_within(text), scan_within(keys, text)) << round << " " << query;
      ASSERT_EQ(index.keys_containing(text, limit), scan_containing(keys, text, limit))
          << round << " " << query;
    }
  }
}

}  // namespace
}  // namespace ledgerloom
