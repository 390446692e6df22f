/*
 * Keeps one MySQL client connection to database "orvela5", opened lazily by EnsureOpen and shared
 * by Query, Execute and Escape under one mutex. Both statement methods go through RunLocked, which
 * retries once on a fresh connection when the query fails with one of two connection-loss codes.
 * Failures leave their text in lastError_, which LastError returns.
 */
#include "standin/orvela/orvela_db.h"

namespace standin {

OrvelaDb::OrvelaDb(std::string host, unsigned port, std::string user, std::string password)
    : host_(std::move(host)), user_(std::move(user)), password_(std::move(password)), port_(port) {}

OrvelaDb::~OrvelaDb() {
  if (conn_) mysql_close(conn_);
}

// Opens only when no connection is held. A failed connect frees the handle and leaves conn_ null,
// so the next call tries again from scratch.
bool OrvelaDb::EnsureOpen() {
  if (conn_) return true;
  conn_ = mysql_init(nullptr);
  if (!conn_) {
    lastError_ = "mysql_init failed";
    return false;
  }
  mysql_options(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(conn_, host_.c_str(), user_.c_str(), password_.c_str(), "orvela5", port_,
                          nullptr, 0)) {
    lastError_ = mysql_error(conn_);
    mysql_close(conn_);
    conn_ = nullptr;
    return false;
  }
  return true;
}

// The caller must hold mutex_. There are at most two attempts, and any error other than the two
// codes below returns false at once with its text kept.
bool OrvelaDb::RunLocked(const std::string& sql) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!EnsureOpen()) return false;
    if (mysql_real_query(conn_, sql.data(), sql.size()) == 0) return true;
    const unsigned err = mysql_errno(conn_);
    lastError_ = mysql_error(conn_);
    if (err != 2006 && err != 2013) return false;
    mysql_close(conn_);  // dropped by the server: reopen once
    conn_ = nullptr;
  }
  return false;
}

std::optional<std::vector<OrvelaDb::Row>> OrvelaDb::Query(const std::string& sql) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!RunLocked(sql)) return std::nullopt;
  MYSQL_RES* res = mysql_store_result(conn_);
  std::vector<Row> rows;
  // No result set with a field count of zero means the statement returns no rows, which gives an
  // empty vector; a nonzero count means fetching the rows failed.
  if (!res) {
    if (mysql_field_count(conn_) != 0) {
      lastError_ = mysql_error(conn_);
      return std::nullopt;
    }
    return rows;
  }
  const unsigned n = mysql_num_fields(res);
  while (MYSQL_ROW r = mysql_fetch_row(res)) {
    unsigned long* len = mysql_fetch_lengths(res);
    Row row;
    row.reserve(n);
    for (unsigned i = 0; i < n; ++i)
      row.push_back(r[i] ? std::optional<std::string>(std::string(r[i], len[i])) : std::nullopt);
    rows.push_back(std::move(row));
  }
  mysql_free_result(res);
  return rows;
}

std::optional<unsigned long long> OrvelaDb::Execute(const std::string& sql) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!RunLocked(sql)) return std::nullopt;
  // Any result set is freed so that the connection can take the next statement.
  if (MYSQL_RES* res = mysql_store_result(conn_)) mysql_free_result(res);
  return static_cast<unsigned long long>(mysql_insert_id(conn_));
}

std::string OrvelaDb::Escape(const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // 2n+1 bytes is the most escaping can produce. Without a connection, escaping ignores the
  // connection's character set, and a -1 result yields an empty string.
  std::string out(value.size() * 2 + 1, '\0');
  unsigned long n;
  if (EnsureOpen())
    n = mysql_real_escape_string(conn_, out.data(), value.data(), value.size());
  else
    n = mysql_escape_string(out.data(), value.data(), value.size());
  out.resize(n == static_cast<unsigned long>(-1) ? 0 : n);
  return out;
}

std::string OrvelaDb::LastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

}  // namespace standin
