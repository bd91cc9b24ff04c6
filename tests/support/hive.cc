#include "support/hive.h"

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tapestrel::test {
namespace {

// Independent of the program's code on purpose: a test that read the hive
// through the code under test would agree with any mistake it makes.
class Db {
 public:
  Db(const std::string& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK)
      Fail("open " + path);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail(sql);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
      Fail(sql);
    return stmt;
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("hive: " + what + ": " + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string ColumnBytes(sqlite3_stmt* stmt, int i) {
  const void* bytes = sqlite3_column_blob(stmt, i);
  int size = sqlite3_column_bytes(stmt, i);
  return bytes ? std::string(static_cast<const char*>(bytes), size) : "";
}

std::string ColumnText(sqlite3_stmt* stmt, int i) {
  auto* text = sqlite3_column_text(stmt, i);
  return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

std::string HivePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/')
    return std::string(xdg) + "/tapestrel/registry.sqlite";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* user = getpwuid(geteuid());
    home = user ? user->pw_dir : "";
  }
  return std::string(home) + "/.config/tapestrel/registry.sqlite";
}

std::optional<std::string> ReadHiveValue(const std::string& hive,
                                         const std::string& key,
                                         const std::string& name) {
  Db db(hive, SQLITE_OPEN_READONLY);
  sqlite3_stmt* stmt =
      db.Prepare("SELECT data FROM value WHERE key = ?1 AND name = ?2");
  sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<std::string> data;
  if (sqlite3_step(stmt) == SQLITE_ROW) data = ColumnBytes(stmt, 0);
  sqlite3_finalize(stmt);
  return data;
}

void CreateHive(const std::string& hive, bool with_desktop_key) {
  std::filesystem::create_directories(
      std::filesystem::path(hive).parent_path());
  Db db(hive, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  db.Exec(R"sql(
CREATE TABLE key   (path TEXT PRIMARY KEY COLLATE NOCASE);
CREATE TABLE value (key  TEXT NOT NULL COLLATE NOCASE REFERENCES key(path),
                    name TEXT NOT NULL COLLATE NOCASE,
                    type INTEGER NOT NULL,
                    data BLOB NOT NULL,
                    PRIMARY KEY (key, name));
INSERT INTO key VALUES ('HKEY_CURRENT_USER'), ('HKEY_CURRENT_USER\Control Panel');
)sql");
  if (with_desktop_key)
    db.Exec(
        R"(INSERT INTO key VALUES ('HKEY_CURRENT_USER\Control Panel\Desktop'))");
}

void PutHiveKey(const std::string& hive, const std::string& key) {
  Db db(hive, SQLITE_OPEN_READWRITE);
  sqlite3_stmt* stmt = db.Prepare("INSERT INTO key VALUES (?1)");
  sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) db.Fail("put key " + key);
}

void PutHiveValue(const std::string& hive, const std::string& key,
                  const std::string& name, uint32_t type,
                  const std::string& data) {
  Db db(hive, SQLITE_OPEN_READWRITE);
  sqlite3_stmt* stmt = db.Prepare("INSERT INTO value VALUES (?1, ?2, ?3, ?4)");
  sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 3, type);
  sqlite3_bind_blob(stmt, 4, data.data(), static_cast<int>(data.size()),
                    SQLITE_TRANSIENT);
  int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) db.Fail("put value " + name);
}

HiveContents DumpHive(const std::string& hive) {
  Db db(hive, SQLITE_OPEN_READONLY);
  HiveContents contents;
  sqlite3_stmt* keys = db.Prepare("SELECT path FROM key");
  while (sqlite3_step(keys) == SQLITE_ROW)
    contents.keys.insert(ColumnText(keys, 0));
  sqlite3_finalize(keys);
  sqlite3_stmt* values = db.Prepare("SELECT key, name, type, data FROM value");
  while (sqlite3_step(values) == SQLITE_ROW)
    contents.values[{ColumnText(values, 0), ColumnText(values, 1)}] =
        HiveValue{sqlite3_column_int64(values, 2), ColumnBytes(values, 3)};
  sqlite3_finalize(values);
  return contents;
}

std::string CheckHiveIntegrity(const std::string& hive) {
  Db db(hive, SQLITE_OPEN_READONLY);
  sqlite3_stmt* stmt = db.Prepare("PRAGMA integrity_check");
  std::string result;
  while (sqlite3_step(stmt) == SQLITE_ROW) result += ColumnText(stmt, 0);
  sqlite3_finalize(stmt);
  return result;
}

ScopedConfigHome::ScopedConfigHome() : config_home_(root_ / "config") {
  if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
  setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
}

ScopedConfigHome::~ScopedConfigHome() {
  if (saved_) {
    setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace tapestrel::test
