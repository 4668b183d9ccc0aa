/*
 * Tests the file plugin at two levels. The FsScope tests call path_in_scope directly, on the
 * program's own permission table and on a hand-made scope. The FsCommands test builds a shell with
 * the plugin, sends commands as a page would and then checks the files on disk, so decoding, scope
 * check and file access are tried together.
 */
#include "shell/plugins/fs/fs_plugin.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/app_context.h"
#include "shell/testing/test_backend.h"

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
  // A bare string counts as a path pattern too, just like an object with "path".
  scope.allow.push_back(config::ScopeValue("/songs/*"));
  scope.deny.push_back(config::ScopeValue{{"path", "/data/private/*"}});
  EXPECT_TRUE(path_in_scope(scope, "/data/a.json"));
  EXPECT_TRUE(path_in_scope(scope, "/songs/b.json"));
  EXPECT_FALSE(path_in_scope(scope, "/data/private/key"));
  EXPECT_FALSE(path_in_scope(scope, "/other/a.json"));
  EXPECT_FALSE(path_in_scope(scope, "/data"));
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Paths as a page sends them, in a percent-encoded header or in JSON, against a scope with a hole in it.
TEST(FsCommands, PathsFromPagesCannotCrashOrSlipPastTheScope) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  fs::path folder = fs::path(::testing::TempDir()) / ("fs_plugin_paths_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // any command runs.
    std::ofstream(folder / "secret") << "kept";
  }
  config::ScopeLists scope;
  scope.allow.push_back(config::ScopeValue{{"path", folder.string() + "/*"}});
  scope.deny.push_back(config::ScopeValue{{"path", folder.string() + "/secret"}});

  auto shell = testing::TestShell::create();
  Builder builder(shell->backend());
  builder.plugin(make_fs_plugin(scope));
  auto app = builder.build(std::make_shared<config::AppContext>());
  ASSERT_TRUE(app.ok()) << app.message();

  Bytes data = {'n', 'e', 'w'};
  // Sends the path in a header and the file content as the raw body, then waits for the answer.
  auto write = [&](const std::string& path_header) {
    auto answer = shell->invoke_bytes("plugin:fs|write_file", data, {{"path", path_header}});
    return shell->wait(answer);
  };
  // Escapes that are not two hex digits stand for themselves.
  for (const char* name : {"a%zz", "b%4", "c%"}) {
    InvokeResponse answer = write(folder.string() + "/" + name);
    EXPECT_EQ(answer.kind, InvokeResponse::Kind::kJson) << name << ": " << answer.error;
    EXPECT_EQ(read_all(folder / name), "new") << name;
  }
  // "%2E" is an escaped ".", so the file must appear as "d.json" and not under the escaped name.
  InvokeResponse decoded = write(folder.string() + "/d%2Ejson");
  EXPECT_EQ(decoded.kind, InvokeResponse::Kind::kJson) << decoded.error;
  EXPECT_EQ(read_all(folder / "d.json"), "new");

  // A NUL byte would cut the path short at the denied file.
  InvokeResponse cut = write(folder.string() + "/secret%00.txt");
  EXPECT_EQ(cut.kind, InvokeResponse::Kind::kError);
  // The NUL is added as a one-character std::string, because a C string literal would end at it.
  std::string cut_path = folder.string() + "/secret" + std::string(1, '\0') + "x";
  auto json_read = shell->invoke("plugin:fs|read_text_file", {{"path", cut_path}});
  EXPECT_EQ(shell->wait(json_read).kind, InvokeResponse::Kind::kError);
  // The error answers alone would not prove that nothing was written, so the denied file's content
  // is compared as well.
  EXPECT_EQ(read_all(folder / "secret"), "kept");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace lumenark::shell::plugins
