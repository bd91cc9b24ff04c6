// The registry calls over a per-user SQLite hive. Each handle owns its own
// connection and each set is one short write transaction, so runs at once
// serialise through SQLite's file locks.
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "platform/windows_api.h"
#include "platform/linux/desktop_key_handoff.h"
#include "platform/linux/registry_testing.h"

struct HKEY__ {
  sqlite3* db;
  std::string path;  // spelt as the hive stores it
  REGSAM access;
};

namespace tapestrel {
namespace {

constexpr LONG kErrorLockViolation = 33;
constexpr LONG kErrorDiskFull = 112;
constexpr LONG kErrorBadDb = 1009;
constexpr LONG kErrorKeyDeleted = 1018;

constexpr char kRootName[] = "HKEY_CURRENT_USER";
constexpr REGSAM kWriteAccess =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

// The schema and the keys of a new user profile that the program relies on.
constexpr char kCreateHive[] = R"sql(
CREATE TABLE key   (path TEXT PRIMARY KEY COLLATE NOCASE);
CREATE TABLE value (key  TEXT NOT NULL COLLATE NOCASE REFERENCES key(path),
                    name TEXT NOT NULL COLLATE NOCASE,
                    type INTEGER NOT NULL,
                    data BLOB NOT NULL,
                    PRIMARY KEY (key, name));
INSERT INTO key (path) VALUES
  ('HKEY_CURRENT_USER'),
  ('HKEY_CURRENT_USER\Control Panel'),
  ('HKEY_CURRENT_USER\Control Panel\Desktop');
)sql";

std::atomic<int> busy_timeout_ms{5000};

// Handles now open, so a stale or foreign handle is refused, never followed.
struct LiveHandles {
  std::mutex mutex;
  std::unordered_set<HKEY> handles;
};

LiveHandles& Live() {
  static auto* live = new LiveHandles;
  return *live;
}

bool IsLive(HKEY key) {
  std::lock_guard lock(Live().mutex);
  return Live().handles.count(key) != 0;
}

// One prepared statement; binds in order and keeps the first error.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql)
      : rc_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Text(const std::string& text) {
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_text(stmt_, ++bound_, text.data(),
                              static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& Integer(sqlite3_int64 number) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, ++bound_, number);
    return *this;
  }
  // A null pointer would bind SQL NULL; an empty value is a zero-length blob.
  Statement& Blob(const void* data, int size) {
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_blob(stmt_, ++bound_, data ? data : "", size,
                              SQLITE_STATIC);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or the first error.
  int Step() {
    if (rc_ == SQLITE_OK || rc_ == SQLITE_ROW) rc_ = sqlite3_step(stmt_);
    return rc_;
  }
  std::string Column(int i) const {
    auto* text = sqlite3_column_text(stmt_, i);
    return text ? reinterpret_cast<const char*>(text) : "";
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
  int bound_ = 0;
};

int Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Ends a transaction that did not commit; SQLite keeps one open after some
// failures (a busy COMMIT) and none after others.
void RollBack(sqlite3* db) {
  if (!sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
}

LONG StatusOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kErrorLockViolation;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kErrorBadDb;
    case SQLITE_FULL:
      return kErrorDiskFull;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

std::optional<std::string> HivePath() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as for unset.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/')
    return std::string(xdg) + "/tapestrel/registry.sqlite";
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir) {
    home = user->pw_dir;
  }
  if (home.empty()) return std::nullopt;
  return home + "/.config/tapestrel/registry.sqlite";
}

// Creates each missing folder on the way to `folder`, private to the user.
bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);;
       slash = folder.find('/', slash + 1)) {
    std::string prefix = folder.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

std::optional<off_t> FileSize(const std::string& file) {
  struct stat info;
  if (lstat(file.c_str(), &info) != 0) return std::nullopt;
  return info.st_size;
}

// A file that was not empty must already be a sound hive: our schema is
// never written over somebody else's bytes.
int CheckHive(sqlite3* db) {
  Statement tables(db,
                   "SELECT count(*) FROM sqlite_schema "
                   "WHERE type = 'table' AND name IN ('key', 'value')");
  int rc = tables.Step();
  if (rc != SQLITE_ROW) return rc;
  if (tables.Column(0) != "2") return SQLITE_NOTADB;
  Statement check(db, "PRAGMA quick_check");
  rc = check.Step();
  if (rc != SQLITE_ROW) return rc;
  return check.Column(0) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
}

// Inside one transaction: creates the hive if its file is empty, else checks
// it, then finds `path`. The commit writes nothing unless it created.
int PrepareAndFind(sqlite3* db, const std::string& file, bool writable,
                   const std::string& path, std::string* stored) {
  int rc = Exec(db, writable ? "BEGIN IMMEDIATE" : "BEGIN");
  if (rc != SQLITE_OK) return rc;
  // Under the write lock the size cannot change, so only one run creates.
  if (writable && FileSize(file) == 0) {
    rc = Exec(db, kCreateHive);
  } else {
    rc = CheckHive(db);
  }
  if (rc == SQLITE_OK) {
    Statement find(db, "SELECT path FROM key WHERE path = ?1");
    rc = find.Text(path).Step();
    if (rc == SQLITE_ROW) {
      *stored = find.Column(0);
      rc = SQLITE_OK;
    }
  }
  if (rc == SQLITE_OK || rc == SQLITE_DONE) {
    int commit = Exec(db, "COMMIT");
    if (commit != SQLITE_OK) rc = commit;
  }
  RollBack(db);
  return rc;
}

sqlite3* Connect(const std::string& file, int flags, int* rc) {
  sqlite3* db = nullptr;
  *rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // SQLite quietly falls back to reading when the file is not writable.
  if (*rc == SQLITE_OK && (flags & SQLITE_OPEN_READWRITE) &&
      sqlite3_db_readonly(db, "main") != 0)
    *rc = SQLITE_READONLY;
  if (*rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, busy_timeout_ms.load());
    // A hive is data: nothing in its schema may run or rewrite it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    *rc = Exec(db, "PRAGMA synchronous = FULL");
  }
  if (*rc != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// The hive as the run finds it: never through a link, only a regular file
// of the user's own, and for writing one whose owner may write it, a refusal
// its mode gives even to root. A missing hive is made here, empty and 0600
// whatever the folder's mode, so that SQLite opens only a file that is
// already the user's and creates nothing beside a link's target. Closed
// again before SQLite opens it, as closing a descriptor of the hive later
// would drop SQLite's locks.
bool ExamineHive(const std::string& file, bool writable, struct stat* found) {
  constexpr int kFlags =
      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(file.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && writable) {
    fd = open(file.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
      fd = open(file.c_str(), kFlags);  // another run made it first
    } else if (fd >= 0 && fchmod(fd, 0600) != 0) {
      close(fd);
      return false;
    }
  }
  if (fd < 0) return false;
  const bool sound = fstat(fd, found) == 0 && S_ISREG(found->st_mode) &&
                     found->st_uid == geteuid() &&
                     (!writable || (found->st_mode & S_IWUSR));
  close(fd);
  return sound;
}

// Whether `file` still names what ExamineHive found, now that SQLite has
// opened it (and, told not to follow a link, opened no link).
bool StillTheHive(const std::string& file, const struct stat& examined) {
  struct stat now;
  return lstat(file.c_str(), &now) == 0 && now.st_dev == examined.st_dev &&
         now.st_ino == examined.st_ino;
}

// Opens the key at `path` for `access`, creating the hive on first use.
LONG OpenKey(const std::string& path, REGSAM access, HKEY* result) {
  std::optional<std::string> file = HivePath();
  if (!file) return ERROR_ACCESS_DENIED;
  std::string folder = file->substr(0, file->rfind('/'));

  struct stat info;
  bool exists = lstat(file->c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return ERROR_ACCESS_DENIED;
  if (!exists && !MakeFolders(folder)) return ERROR_ACCESS_DENIED;

  bool writable = (access & kWriteAccess) || !exists || info.st_size == 0;
  // Writing needs the folder too, for the rollback journal.
  if (writable && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS))
    return ERROR_ACCESS_DENIED;
  if (!ExamineHive(*file, writable, &info)) return ERROR_ACCESS_DENIED;
  int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  flags |= SQLITE_OPEN_NOFOLLOW;

  int rc;
  sqlite3* db = Connect(*file, flags, &rc);
  if (db && !StillTheHive(*file, info)) {
    sqlite3_close(db);
    return ERROR_ACCESS_DENIED;
  }
  std::string stored;
  if (db) rc = PrepareAndFind(db, *file, writable, path, &stored);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    LONG status = StatusOf(rc);
    return status == kErrorLockViolation ? status : ERROR_ACCESS_DENIED;
  }
  auto* key = new HKEY__{db, stored, access};
  {
    std::lock_guard lock(Live().mutex);
    Live().handles.insert(key);
  }
  *result = key;
  return ERROR_SUCCESS;
}

LONG StoreValue(HKEY key, const std::string& name, DWORD type, const BYTE* data,
                DWORD size) {
  int rc = Exec(key->db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return StatusOf(rc);
  Statement find(key->db, "SELECT 1 FROM key WHERE path = ?1");
  rc = find.Text(key->path).Step();
  // The key went away under us (another run's doing): nothing to write to.
  LONG status = rc == SQLITE_DONE ? kErrorKeyDeleted : StatusOf(rc);
  if (rc == SQLITE_ROW) {
    Statement upsert(key->db,
                     "INSERT INTO value (key, name, type, data) "
                     "VALUES (?1, ?2, ?3, ?4) "
                     "ON CONFLICT (key, name) DO UPDATE "
                     "SET type = excluded.type, data = excluded.data");
    rc = upsert.Text(key->path)
             .Text(name)
             .Integer(type)
             .Blob(data, static_cast<int>(size))
             .Step();
    if (rc == SQLITE_DONE) rc = Exec(key->db, "COMMIT");
    status = StatusOf(rc);
  }
  RollBack(key->db);
  return status;
}

}  // namespace

int SetRegistryBusyTimeoutForTesting(int milliseconds) {
  return busy_timeout_ms.exchange(milliseconds);
}

}  // namespace tapestrel

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD /*options*/,
                      REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  if (key != HKEY_CURRENT_USER) return ERROR_INVALID_HANDLE;
  std::string path = tapestrel::kRootName;
  if (sub_key && *sub_key) path = path + '\\' + sub_key;
  return tapestrel::OpenKey(path, access, result);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD /*reserved*/,
                       DWORD type, const BYTE* data, DWORD size) {
  if (!tapestrel::IsLive(key)) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if ((data == nullptr && size != 0) || size > INT_MAX)
    return ERROR_INVALID_PARAMETER;
  std::string name = value_name ? value_name : "";
  LSTATUS status = tapestrel::StoreValue(key, name, type, data, size);
  if (status == ERROR_SUCCESS)
    tapestrel::NoteStoredValue(key, key->path, name, type, data, size);
  return status;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  {
    std::lock_guard lock(tapestrel::Live().mutex);
    if (tapestrel::Live().handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  sqlite3_close(key->db);
  tapestrel::NoteClosedKey(key);
  delete key;
  return ERROR_SUCCESS;
}
