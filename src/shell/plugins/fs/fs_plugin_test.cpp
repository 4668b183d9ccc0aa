#include "shell/plugins/fs/fs_plugin.h"

#include <gtest/gtest.h>

namespace lumenark::shell::plugins {
namespace {

TEST(FsScope, ProgramScopeAllowsNoPath) {
  config::PermissionTable table = config::build_permission_table();
  const config::ScopeLists& scope = table.global_scopes.at("fs");
  for (const char* path : {"/", "/etc/passwd", "/home/operator/.local/share/com.lumenark.app/x", ""}) {
    EXPECT_FALSE(path_in_scope(scope, path)) << path;
  }
}

TEST(FsScope, DenyWinsOverAllow) {
  config::ScopeLists scope;
  scope.allow.push_back(config::ScopeValue{{"path", "/data/*"}});
  scope.allow.push_back(config::ScopeValue("/songs/*"));
  scope.deny.push_back(config::ScopeValue{{"path", "/data/private/*"}});
  EXPECT_TRUE(path_in_scope(scope, "/data/a.json"));
  EXPECT_TRUE(path_in_scope(scope, "/songs/b.json"));
  EXPECT_FALSE(path_in_scope(scope, "/data/private/key"));
  EXPECT_FALSE(path_in_scope(scope, "/other/a.json"));
  EXPECT_FALSE(path_in_scope(scope, "/data"));
}

}  // namespace
}  // namespace lumenark::shell::plugins
