// vrix_emulator: a local emulator of the storage service's management API and
// download host, served over real HTTP on a loopback port. Tests run it
// in-process through this class; the vrix_emulator program wraps it with a
// command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vrixemu {

// A tree generated on demand: every directory down to `depth` levels below the
// root holds `fanout` subdirectories (except the deepest level) and `files`
// files. Names are built from indexes padded to `name_len` characters, so a
// listing page is computed, never stored.
struct SyntheticShape {
  int fanout = 10;
  int depth = 2;
  int files = 10;
  int name_len = 8;
  bool files_at_leaves_only = false;
  // Parses "fanout=10,depth=2,files=10,name=8[,leaves]"; nullopt on error.
  static std::optional<SyntheticShape> Parse(const std::string& text);
  // Number of files and directories (root excluded) the shape generates.
  std::uint64_t FileCount() const;
  std::uint64_t DirCount() const;
};

enum class FaultKind {
  kStatus,   // reply with `status` and `body` (any status, 200 included)
  kNonJson,  // status 200, a body that is not JSON
  kCode,     // status 200, JSON {"code":code,"msg":msg}
  kDrop,     // close the connection without any reply
  kStall,    // send nothing until `stall_ms` passed or the server stops
  // Handle the request as usual (a change it asks for is made), then close
  // the connection without the reply: a reply lost on its way back. libcurl
  // sends a request again by itself, once, when a kept-alive connection
  // closes before any reply, so on a reused connection the service may see
  // the request twice.
  kDropAfter,
};

// One scripted fault: the next `count` requests that match fail as `kind`.
// Empty match fields match anything; `marker` nullopt matches any marker and
// "" matches a request without a "marker" field. `path` is compared after the
// emulator's path normalisation (runs of "/" collapsed, trailing "/" dropped).
struct Fault {
  std::string api;     // e.g. "/api/vrix_list_file", or "download" for the
                       // download host; empty matches every request
  std::string bucket;  // "bucketId"
  std::optional<std::string> path;
  std::optional<std::string> marker;
  FaultKind kind = FaultKind::kStatus;
  int status = 500;
  std::string body;
  int code = -1;
  std::string msg = "injected fault";
  int stall_ms = 3600 * 1000;
  int count = 1;  // how many matching requests fail; decremented as met
  // When >= 0, a kStatus reply carries "Retry-After: <retry_after>".
  int retry_after = -1;
};

// Random faults for soak tests and benchmarks: each request fails with
// `probability` (0..1), choosing uniformly among `kinds`.
struct RandomFaults {
  double probability = 0.0;
  std::vector<FaultKind> kinds;
  std::uint64_t seed = 1;
  // Status of the kStatus entry at the same index of `kinds` (500 when
  // missing), so "status500,status503" can both be drawn.
  std::vector<int> statuses;
  int stall_ms = 3600 * 1000;  // how long a drawn kStall holds its reply
};

struct Options {
  std::string listen = "127.0.0.1";
  int port = 0;          // 0 picks a free port
  int page_size = 100;   // entries per listing page
  int latency_ms = 0;    // added to every request
  bool keep_log = true;  // keep the request log in memory
  RandomFaults random_faults;
  // Appends every request log line to this file when not empty.
  std::string log_file;
  // The in-memory log drops its oldest requests beyond this many bytes.
  std::size_t log_max_bytes = std::size_t{256} << 20;
  // An API request whose "time" lies further than this many seconds from the
  // emulator's clock is refused, as the service refuses a replayed or stale
  // request; 0 switches the check off.
  int time_window_seconds = 900;
  // Request heads (request line and headers) up to this many bytes are
  // taken. Each connection's buffer is this plus a 64 KiB margin for the
  // server's bookkeeping and the reply header: somewhat longer heads may
  // pass, far longer ones are answered 414 or 431. libmicrohttpd zeroes that
  // buffer after every request, so a smaller limit makes every request
  // cheaper (benchmarks, whose targets are short). The default takes the
  // longest head libcurl sends.
  std::size_t max_request_head_bytes = std::size_t{1} << 20;
  // PEM files of the server certificate (chain) and its key: with both set
  // the emulator speaks HTTPS only. Read by Start().
  std::string tls_cert_file;
  std::string tls_key_file;
};

// One request as it arrived, for tests that look at the wire.
struct RecordedRequest {
  std::string method;   // "GET", "POST", ...
  std::string target;   // the raw request target: path and query, undecoded
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  std::string host;     // the Host header
  std::string body;     // the request body, byte for byte
  std::string verdict;  // "ok", or why the request was refused or faulted
  // When its request line was read (steady clock): for tests of how
  // requests are spaced in time.
  std::chrono::steady_clock::time_point arrival;
};

class Emulator {
 public:
  explicit Emulator(Options options = Options());
  ~Emulator();  // stops the server
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Accounts: requests must name a known accessId, carry the account's
  // secretId when it has one, and be signed with its secret key.
  void AddAccount(const std::string& access_id, const std::string& secret_key,
                  const std::string& secret_id = "");

  // Buckets and their contents. Paths are inside the bucket, "/"-separated;
  // missing parent directories are created.
  void AddBucket(const std::string& bucket, int acl = 1);
  void SetBucketAcl(const std::string& bucket, int acl);
  void MakeDir(const std::string& bucket, const std::string& path);
  void PutFile(const std::string& bucket, const std::string& path,
               const std::string& bytes);
  bool SeedFromDir(const std::string& bucket, const std::string& dir);
  // A generated bucket is read-only through the API; MakeDir or PutFile on it
  // turn it back into an empty stored bucket first.
  void AddSynthetic(const std::string& bucket, const SyntheticShape& shape);
  // The stored bytes of a file, nullopt when there is none.
  std::optional<std::string> FileContent(const std::string& bucket,
                                         const std::string& path) const;

  // Starts serving on options.listen:options.port; returns the bound port.
  // Throws std::runtime_error when the port cannot be bound or the TLS files
  // cannot be read or used.
  int Start();
  void Stop();
  int port() const;
  // "127.0.0.1:PORT", as VRIX_API_HOST and VRIX_DOWNLOAD_HOST take it.
  std::string HostPort() const;

  // Scripted faults, and the ones still pending (count left > 0).
  void AddFault(const Fault& fault);
  std::vector<Fault> PendingFaults() const;
  void ClearFaults();

  // One line per request: "METHOD API_PATH FIELDS VERDICT", fields as
  // name=decoded value joined by "&" in name order, "sign" left out.
  std::vector<std::string> RequestLog() const;
  void ClearLog();
  std::uint64_t RequestCount() const;
  // Every request since the last ClearLog, as it arrived (kept only while
  // Options::keep_log is set).
  std::vector<RecordedRequest> Requests() const;

  void SetLatencyMs(int ms);
  void SetPageSize(int n);

  // A mark of the connections opened so far, and a wait (at most `limit`)
  // until those opened after it are closed: then every request of a client
  // that went away is in the log. False on time-out.
  std::uint64_t ConnectionMark();
  bool WaitUntilClosedSince(std::uint64_t mark, std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vrixemu
