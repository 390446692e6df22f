// Look-ups of the caller pop-up and the main window on the Orvela database through the run-time
// bound client library: the windows' session (mysql_use_result) and TMysqlComponent
// (mysql_store_result) side by side. Needs scripts/services; "start bench" loads one million
// more patients, which is the set the figures in bench/README.md were taken on.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "navigator/mysql_component.h"
#include "navigator/mysql_session.h"
#include "standin/orvela/service_env.h"

namespace {

using navigator::MysqlSession;
using navigator::TMysqlComponent;

// Caller numbers: the fixed patient, a client's mobile, and one that matches nobody.
const char* kNumbers[] = {"0612345678", "0611223344", "0999999999"};

std::string PatientSql(MysqlSession& s, const std::string& n) {
  const std::string e = s.Escape(n);
  return "SELECT nom,prenom,tel,fax,adresse,id FROM patients where tel='" + e + "' or fax='" + e + "'";
}

void BM_SessionPatientLookup(benchmark::State& state) {
  MysqlSession s;
  if (!s.Open(standin::DbHost())) return state.SkipWithError("no MariaDB (scripts/services start bench)");
  size_t i = 0, rows = 0;
  for (auto _ : state) {
    auto r = s.Query(PatientSql(s, kNumbers[i++ % 3]));
    rows += r.rows.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows/lookup"] = benchmark::Counter(static_cast<double>(rows) / state.iterations());
}
BENCHMARK(BM_SessionPatientLookup);

// The pop-up's whole look-up: patients first, then clients when no patient matched.
void BM_SessionCallerLookup(benchmark::State& state) {
  MysqlSession s;
  if (!s.Open(standin::DbHost())) return state.SkipWithError("no MariaDB (scripts/services start bench)");
  size_t i = 0;
  for (auto _ : state) {
    const std::string n = kNumbers[i++ % 3];
    auto r = s.Query(PatientSql(s, n));
    if (r.rows.empty()) {
      const std::string e = s.Escape(n);
      r = s.Query("SELECT nom   FROM clients where tel='" + e + "' or teldom='" + e + "' or gsm='" + e + "'");
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SessionCallerLookup);

void BM_SessionDirectDialLookup(benchmark::State& state) {
  MysqlSession s;
  if (!s.Open(standin::DbHost())) return state.SkipWithError("no MariaDB (scripts/services start bench)");
  for (auto _ : state) {
    auto r = s.Query("select nom,tel from clients  where sda=0556990001");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SessionDirectDialLookup);

// Streaming a large result row by row (the main window's client list, the guide).
void BM_SessionStreamPatients(benchmark::State& state) {
  MysqlSession s;
  if (!s.Open(standin::DbHost())) return state.SkipWithError("no MariaDB (scripts/services start bench)");
  const std::string sql = "SELECT nom,prenom,tel,fax,adresse,id FROM patients LIMIT " + std::to_string(state.range(0));
  int64_t rows = 0;
  for (auto _ : state) {
    s.Query(sql, [&](const MysqlSession::Row& r) { rows += !r.empty(); });
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_SessionStreamPatients)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ComponentPatientLookup(benchmark::State& state) {
  TMysqlComponent c;
  c.SetHost(standin::DbHost());
  c.SetDatabase("orvela5");
  if (c.Connect() != 0) return state.SkipWithError("no MariaDB (scripts/services start bench)");
  size_t i = 0;
  for (auto _ : state) {
    const std::string n = kNumbers[i++ % 3];
    std::vector<std::string> names;
    c.FillStrings([&](const std::string& v) { names.push_back(v); },
                  c.Query("SELECT nom,prenom,tel,fax,adresse,id FROM patients where tel='" + n + "' or fax='" + n + "'"));
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_ComponentPatientLookup);

void BM_Escape(benchmark::State& state) {
  MysqlSession s;
  if (!s.Open(standin::DbHost())) return state.SkipWithError("no MariaDB (scripts/services start bench)");
  const std::string v = "Conduite à tenir en cas d'urgence";
  for (auto _ : state) benchmark::DoNotOptimize(s.Escape(v));
}
BENCHMARK(BM_Escape);

}  // namespace

BENCHMARK_MAIN();
