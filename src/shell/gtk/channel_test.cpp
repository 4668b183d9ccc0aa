/*
 * Pins how a call's origin is judged, first from the page address alone, then from page and
 * calling frame together. The last test feeds such origins to the permission check, where a local
 * page may run a command that a remote one may not. The tests open no window: addresses and
 * headers are plain values.
 */
#include <gtest/gtest.h>

#include "shell/gtk/gtk_internal_linux.h"

namespace lumenark::shell::gtk {
namespace {

TEST(CallOrigin, OnlyOurOwnPagesAreLocal) {
  using Kind = config::CallContext::Kind;
  struct Case {
    const char* page;
    Kind kind;
  };
  for (const Case& c : {Case{"lumenark://localhost/index.html", Kind::kLocal},
                        Case{"lumenark://localhost/?mode=stage&screen=stage-2", Kind::kLocal},
                        Case{"lumenark://localhost/", Kind::kLocal},
                        Case{"lumenark://localhost", Kind::kRemote},
                        Case{"lumenark://localhost.evil.example/index.html", Kind::kRemote},
                        Case{"lumenark://other/index.html", Kind::kRemote},
                        Case{"LUMENARK://localhost/index.html", Kind::kRemote},
                        Case{"https://lumenark.app/", Kind::kRemote},
                        Case{"http://localhost/lumenark://localhost/", Kind::kRemote},
                        Case{"about:blank", Kind::kRemote},
                        Case{"", Kind::kRemote}}) {
    config::CallOrigin origin = origin_of_page(c.page);
    EXPECT_EQ(origin.kind, c.kind) << c.page;
    // A remote origin carries the page address unchanged, even when that is empty.
    if (c.kind == Kind::kRemote) EXPECT_EQ(origin.url, c.page);
  }
  // A null address must give a remote origin rather than crash.
  EXPECT_EQ(origin_of_page(nullptr).kind, Kind::kRemote);
}

TEST(CallOrigin, LocalOnlyWhenTheCallingFrameIsOursToo) {
  using Kind = config::CallContext::Kind;
  struct Case {
    const char* page;
    Headers headers;
    Kind kind;
    std::string url;
  };
  const char* own = "lumenark://localhost/index.html";
  // The expected url shows which address decided: the foreign referer, the foreign origin header
  // when the referer is ours, or the top page when that is already foreign. The text "null" counts
  // as a foreign origin. Local origins leave the url empty.
  for (const Case& c : {
           Case{own, {{"referer", "lumenark://localhost/index.html"}}, Kind::kLocal, ""},
           Case{own, {{"referer", "lumenark://localhost/?mode=stage"}, {"origin", "lumenark://localhost"}}, Kind::kLocal, ""},
           // A frame of an outside page inside our own console.
           Case{own, {{"referer", "http://127.0.0.1:8080/frame.html"}}, Kind::kRemote, "http://127.0.0.1:8080/frame.html"},
           Case{own, {{"referer", "lumenark://localhost/x"}, {"origin", "https://evil.example"}}, Kind::kRemote,
                "https://evil.example"},
           Case{own, {{"referer", "lumenark://localhost/x"}, {"origin", "null"}}, Kind::kRemote, "null"},
           // A frame that sent no referrer names no frame of ours.
           Case{own, {}, Kind::kRemote, ""},
           // An outside top page stays remote whatever its frames say.
           Case{"https://evil.example/", {{"referer", "lumenark://localhost/index.html"}}, Kind::kRemote,
                "https://evil.example/"},
       }) {
    config::CallOrigin origin = origin_of_call(c.page, c.headers);
    EXPECT_EQ(origin.kind, c.kind) << c.page << " " << c.url;
    EXPECT_EQ(origin.url, c.url) << c.page;
  }
}

TEST(CallOrigin, RemotePagesAreRefusedEveryCommand) {
  config::PermissionTable table = config::build_permission_table();
  auto origin = origin_of_page("https://lumenark.app/index.html");
  // The same command and window are used for both origins, so only the origin can explain the
  // different answers.
  auto refused = config::check_call(table, "init_index", "main", "main", origin);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Command init_index not allowed by ACL");
  EXPECT_TRUE(config::check_call(table, "init_index", "main", "main", origin_of_page("lumenark://localhost/")).ok());
}

}  // namespace
}  // namespace lumenark::shell::gtk
