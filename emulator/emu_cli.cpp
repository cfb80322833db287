#include "emu_cli.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace vrixemu {
namespace {

bool ToInt(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

bool ToUnsigned64(const std::string& text, std::uint64_t* out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

bool ToProbability(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
  *out = v;
  return true;
}

// "BUCKET=VALUE"; the bucket is everything before the first "=".
bool SplitAssign(const std::string& text, std::string* bucket, std::string* value) {
  std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *bucket = text.substr(0, eq);
  *value = text.substr(eq + 1);
  return true;
}

bool ParseKinds(const std::string& list, RandomFaults* rf, std::string* error) {
  rf->kinds.clear();
  rf->statuses.clear();
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string kind = list.substr(start, end - start);
    start = end + 1;
    long status = 500;
    if (kind.rfind("status", 0) == 0 && ToInt(kind.substr(6), 100, 999, &status)) {
      rf->kinds.push_back(FaultKind::kStatus);
    } else if (kind == "nonjson") {
      rf->kinds.push_back(FaultKind::kNonJson);
    } else if (kind == "code") {
      rf->kinds.push_back(FaultKind::kCode);
    } else if (kind == "drop") {
      rf->kinds.push_back(FaultKind::kDrop);
    } else if (kind == "stall") {
      rf->kinds.push_back(FaultKind::kStall);
    } else {
      *error = "unknown fault kind \"" + kind + "\"";
      return false;
    }
    rf->statuses.push_back(static_cast<int>(status));
  }
  return true;
}

bool TakesValue(const std::string& flag) {
  for (const char* known :
       {"--listen", "--port", "--port-file", "--account", "--seed", "--synthetic", "--bucket",
        "--bucket-acl", "--page-size", "--latency-ms", "--fault-rate", "--fault-kinds",
        "--fault-seed", "--fault-stall-ms", "--log", "--time-window", "--tls-cert",
        "--tls-key", "--max-request-bytes"}) {
    if (flag == known) return true;
  }
  return false;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string* error) {
  CommandLine cl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool has_value = false;
    std::size_t eq = flag.find('=');
    if (flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      has_value = true;
    }
    auto take = [&](std::string* out) {
      if (has_value) {
        *out = value;
        return true;
      }
      if (i + 1 >= args.size()) {
        *error = flag + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    auto bad = [&](const std::string& v) {
      *error = "bad value for " + flag + ": \"" + v + "\"";
      return std::nullopt;
    };
    std::string v;
    long n = 0;
    if (flag == "--help" || flag == "-h") {
      cl.help = true;
    } else if (flag == "--no-memory-log") {
      cl.options.keep_log = false;
    } else if (!TakesValue(flag)) {
      *error = flag.rfind("--", 0) == 0 ? "unknown option " + flag
                                        : "unexpected argument \"" + flag + "\"";
      return std::nullopt;
    } else if (!take(&v)) {
      return std::nullopt;
    } else if (flag == "--listen") {
      cl.options.listen = v;
    } else if (flag == "--port") {
      if (!ToInt(v, 0, 65535, &n)) return bad(v);
      cl.options.port = static_cast<int>(n);
    } else if (flag == "--port-file") {
      cl.port_file = v;
    } else if (flag == "--account") {
      // ACCESSID:SECRETKEY[:SECRETID]
      std::size_t a = v.find(':');
      if (a == std::string::npos || a == 0) return bad(v);
      std::size_t b = v.find(':', a + 1);
      CommandLine::AccountArg acc;
      acc.access_id = v.substr(0, a);
      acc.secret_key = v.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
      if (b != std::string::npos) acc.secret_id = v.substr(b + 1);
      cl.accounts.push_back(acc);
    } else if (flag == "--seed") {
      std::string bucket, dir;
      if (!SplitAssign(v, &bucket, &dir) || dir.empty()) return bad(v);
      cl.seeds.emplace_back(bucket, dir);
    } else if (flag == "--synthetic") {
      std::string bucket, shape_text;
      if (!SplitAssign(v, &bucket, &shape_text)) return bad(v);
      std::optional<SyntheticShape> shape = SyntheticShape::Parse(shape_text);
      if (!shape) return bad(v);
      cl.synthetics.emplace_back(bucket, *shape);
    } else if (flag == "--bucket") {
      if (v.empty()) return bad(v);
      cl.buckets.push_back(v);
    } else if (flag == "--bucket-acl") {
      std::string bucket, acl;
      if (!SplitAssign(v, &bucket, &acl) ||
          !ToInt(acl, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &n)) {
        return bad(v);
      }
      cl.acls.emplace_back(bucket, static_cast<int>(n));
    } else if (flag == "--page-size") {
      if (!ToInt(v, 1, 1000000, &n)) return bad(v);
      cl.options.page_size = static_cast<int>(n);
    } else if (flag == "--max-request-bytes") {
      if (!ToInt(v, 1024, 64 << 20, &n)) return bad(v);
      cl.options.max_request_head_bytes = static_cast<std::size_t>(n);
    } else if (flag == "--latency-ms") {
      if (!ToInt(v, 0, 3600 * 1000, &n)) return bad(v);
      cl.options.latency_ms = static_cast<int>(n);
    } else if (flag == "--fault-rate") {
      if (!ToProbability(v, &cl.options.random_faults.probability)) return bad(v);
    } else if (flag == "--fault-kinds") {
      if (!ParseKinds(v, &cl.options.random_faults, error)) return std::nullopt;
    } else if (flag == "--fault-seed") {
      if (!ToUnsigned64(v, &cl.options.random_faults.seed)) return bad(v);
    } else if (flag == "--fault-stall-ms") {
      if (!ToInt(v, 0, std::numeric_limits<int>::max(), &n)) return bad(v);
      cl.options.random_faults.stall_ms = static_cast<int>(n);
    } else if (flag == "--log") {
      cl.options.log_file = v;
    } else if (flag == "--time-window") {
      if (!ToInt(v, 0, std::numeric_limits<int>::max(), &n)) return bad(v);
      cl.options.time_window_seconds = static_cast<int>(n);
    } else if (flag == "--tls-cert") {
      cl.options.tls_cert_file = v;
    } else if (flag == "--tls-key") {
      cl.options.tls_key_file = v;
    }
  }
  if (cl.options.tls_cert_file.empty() != cl.options.tls_key_file.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  if (cl.options.random_faults.probability > 0 && cl.options.random_faults.kinds.empty()) {
    *error = "--fault-rate needs --fault-kinds";
    return std::nullopt;
  }
  return cl;
}

bool ApplyCommandLine(const CommandLine& cl, Emulator* emu, std::string* error) {
  for (const auto& a : cl.accounts) emu->AddAccount(a.access_id, a.secret_key, a.secret_id);
  for (const auto& [bucket, dir] : cl.seeds) {
    if (!emu->SeedFromDir(bucket, dir)) {
      *error = "cannot read seed directory " + dir;
      return false;
    }
  }
  for (const auto& [bucket, shape] : cl.synthetics) emu->AddSynthetic(bucket, shape);
  for (const std::string& bucket : cl.buckets) emu->MakeDir(bucket, "/");
  for (const auto& [bucket, acl] : cl.acls) emu->SetBucketAcl(bucket, acl);
  return true;
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program + R"( [options]
A local emulator of the storage service: the management API under /api/ and
the download host (every other path) on one HTTP/1.1 server.

Options:
  --listen ADDR            address to listen on (default 127.0.0.1)
  --port N                 port; 0 picks a free one (default 0). The bound port
                           is printed as the first line of standard output.
  --port-file FILE         also write the bound port to FILE
  --account ID:KEY[:SID]   an account: accessId, secret key, optional secretId
                           (repeatable)
  --bucket NAME            an empty bucket (repeatable)
  --seed BUCKET=DIR        a bucket mirroring the local directory tree DIR
  --synthetic BUCKET=SHAPE  a generated bucket; SHAPE is
                           fanout=F,depth=D,files=K,name=L[,leaves]: every
                           directory above depth D holds F subdirectories
                           (d0..), every directory holds K files (f0..), only
                           the deepest ones with "leaves"; names are padded to
                           L characters. Nothing is stored per entry.
  --bucket-acl BUCKET=N    the bucket's "acl" (default 1; 0 = downloads must be
                           signed)
  --page-size N            entries per listing page (default 100)
  --latency-ms N           delay added to every request
  --max-request-bytes N    request heads up to N bytes are taken (default
                           1048576); smaller makes every request cheaper
  --fault-rate P           probability (0..1) that a request meets a random fault
  --fault-kinds LIST       comma list of status500, status503 (any statusNNN),
                           nonjson, code, drop, stall
  --fault-seed S           seed of the random faults (default 1)
  --fault-stall-ms N       how long a random stall holds its reply (default 1 h)
  --time-window SECONDS    refuse an API request whose "time" is further than
                           this from the emulator's clock (default 900; 0: off)
  --tls-cert FILE --tls-key FILE
                           serve HTTPS with this PEM certificate (chain) and key
  --log FILE               append one line per request to FILE
  --no-memory-log          keep no request log in memory (GET /_emu/log is empty)
  --help                   this text

Control endpoints (not logged, never faulted):
  GET /_emu/health         200 "ok"
  GET /_emu/faults         pending scripted faults (JSON array)
  POST /_emu/faults        add a fault (JSON object) or several (array)
  DELETE /_emu/faults      remove every scripted fault
  GET /_emu/log            the request log, one line per request
  DELETE /_emu/log         empty the request log

A scripted fault, members optional:
  {"api":"/api/vrix_list_file","bucket":"b","path":"/a","marker":"x",
   "kind":"status|nonjson|code|drop|stall|dropafter","status":500,"body":"",
   "code":-1,"msg":"injected fault","stall_ms":3600000,"count":1,
   "retry_after":N}
The next "count" requests that match api, bucket, normalised path and marker
fail that way (empty or null members match anything; "marker":"" matches a
request without marker; downloads have the api "download"). "retry_after"
adds a Retry-After header to a "status" reply. Faults are met
after the request is parsed and before its signature is checked. A stall that
runs out is followed by the normal reply; "dropafter" handles the request as
usual, then closes the connection without its reply.

Ends on SIGINT or SIGTERM with exit status 0.
)";
}

}  // namespace vrixemu
