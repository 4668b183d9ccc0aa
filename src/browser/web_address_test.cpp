#include "browser/web_address.h"

#include <gtest/gtest.h>

namespace lumenark::browser {
namespace {

TEST(ParseWebAddress, AcceptsHttpAndHttpsAndWritesTheSerialization) {
  struct Case {
    const char* text;
    const char* serialized;
  };
  const Case cases[] = {
      {"http://example.com", "http://example.com/"},
      {"HTTP://Example.COM/Path", "http://example.com/Path"},
      {"  https://example.com/a b?c d#e f \n", "https://example.com/a%20b?c%20d#e%20f"},
      {"https://example.com:443/", "https://example.com/"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"http:example.com", "http://example.com/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/a/..", "http://example.com/"},
      {"http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:80/", "http://[::1]/"},
      {"http://bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://ex\tam\nple.com/", "http://example.com/"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_web_address(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.serialized) << c.text;
  }
}

TEST(ParseWebAddress, RefusesOtherSchemesAndBrokenAddresses) {
  const char* refused[] = {
      "example.com",        "ftp://example.com/",    "file:///etc/passwd", "javascript:alert(1)",
      "data:text/html,hi",  "lumenark://localhost/", "http://",            "http://exa mple.com/",
      "http://host:99999/", "http://host:12a/",      "http://1.2.3.256/",  "http://[::1/",
      "",                   "://example.com",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_web_address(text).has_value()) << text;
}

}  // namespace
}  // namespace lumenark::browser
