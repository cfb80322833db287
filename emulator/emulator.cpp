#include "emulator.h"

#include <openssl/crypto.h>

#include <atomic>
#include <ctime>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "emu_accounts.h"
#include "emu_codec.h"
#include "emu_control.h"
#include "emu_download.h"
#include "emu_faults.h"
#include "emu_http.h"
#include "emu_json.h"
#include "emu_log.h"
#include "emu_service.h"
#include "emu_store.h"
#include "emu_waiter.h"

namespace vrixemu {

using namespace detail;

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string JoinFields(const std::map<std::string, std::string>& named) {
  std::string out;
  for (const auto& [name, value] : named) {
    if (name == "sign") continue;
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out.empty() ? "-" : out;
}

HttpReply FaultReply(const Fault& f) {
  HttpReply r;
  switch (f.kind) {
    case FaultKind::kStatus:
      r.status = f.status;
      r.body = f.body;
      r.content_type = "text/plain";
      if (f.retry_after >= 0) r.headers.emplace_back("Retry-After", std::to_string(f.retry_after));
      break;
    case FaultKind::kNonJson:
      r.body = f.body.empty() ? kNonJsonBody : f.body;
      r.content_type = "text/html";
      break;
    case FaultKind::kCode:
      r.body = ErrorJson(f.code, f.msg);
      break;
    case FaultKind::kDrop:
    case FaultKind::kStall:
    case FaultKind::kDropAfter:
      r.drop = true;
      break;
  }
  return r;
}

std::string FaultVerdict(const Fault& f) {
  switch (f.kind) {
    case FaultKind::kStatus: return "fault status " + std::to_string(f.status);
    case FaultKind::kNonJson: return "fault nonjson";
    case FaultKind::kCode: return "fault code " + std::to_string(f.code);
    case FaultKind::kDrop: return "fault drop";
    case FaultKind::kStall: return "fault stall";
    case FaultKind::kDropAfter: return "fault dropafter";
  }
  return "fault";
}

// Whether a request's "time" lies within `window` seconds of now; a time
// that is not a plain decimal number never does.
bool TimeWithinWindow(const std::string& text, int window) {
  if (text.empty() || text.size() > 18) return false;
  long long t = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    t = t * 10 + (c - '0');
  }
  const long long now = static_cast<long long>(std::time(nullptr));
  return t >= now - window && t <= now + window;
}

std::string ReadPem(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) text.clear();
  if (text.empty()) throw std::runtime_error(std::string("cannot read the TLS ") + what + " " + path);
  return text;
}

}  // namespace

struct Emulator::Impl {
  explicit Impl(Options o)
      : options(std::move(o)),
        faults(options.random_faults),
        log(options.keep_log, options.log_max_bytes, options.log_file),
        service(store, accounts),
        page_size(options.page_size > 0 ? options.page_size : 100),
        latency_ms(options.latency_ms),
        server([this](const HttpRequest& r) { return Serve(r); }) {}

  HttpReply Serve(const HttpRequest& request);
  HttpReply ServeApi(const HttpRequest& request, std::string_view raw_path,
                     std::string_view query);
  HttpReply ServeDownloadRequest(const HttpRequest& request, std::string_view raw_path,
                                 std::string_view query);
  // Applies a fault; true when the request is to be handled normally after
  // it (a stall that ran out, a reply to be dropped), with *reply untouched.
  bool MeetFault(const Fault& fault, HttpReply* reply, std::string* verdict);
  void Record(const HttpRequest& request, const std::string& line_head,
              const std::string& fields, const std::string& verdict);

  Options options;
  Store store;
  Accounts accounts;
  FaultBook faults;
  detail::RequestLog log;
  Service service;
  std::atomic<int> page_size;
  std::atomic<int> latency_ms;
  std::atomic<std::uint64_t> requests{0};
  Waiter waiter;
  HttpServer server;  // last: stopped before the parts it calls into go
};

HttpReply Emulator::Impl::Serve(const HttpRequest& request) {
  std::string_view target = request.target;
  std::size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (StartsWith(raw_path, "/_emu/")) return ServeControl(request, raw_path, faults, log);

  requests.fetch_add(1, std::memory_order_relaxed);
  const int latency = latency_ms.load(std::memory_order_relaxed);
  if (latency > 0 && !waiter.Sleep(latency)) {
    HttpReply stopped;
    stopped.drop = true;
    return stopped;
  }
  if (StartsWith(raw_path, "/api/")) return ServeApi(request, raw_path, query);
  return ServeDownloadRequest(request, raw_path, query);
}

bool Emulator::Impl::MeetFault(const Fault& fault, HttpReply* reply, std::string* verdict) {
  *verdict = FaultVerdict(fault);
  if (fault.kind == FaultKind::kStall) {
    if (!waiter.Sleep(fault.stall_ms)) {
      *reply = FaultReply(fault);  // stopping: drop
      *verdict += " (stopped)";
      return false;
    }
    *verdict += " " + std::to_string(fault.stall_ms) + "ms, then ";
    return true;
  }
  if (fault.kind == FaultKind::kDropAfter) {
    *verdict += ", handled: ";  // the reply is dropped once the request was handled
    return true;
  }
  *reply = FaultReply(fault);
  return false;
}

HttpReply Emulator::Impl::ServeApi(const HttpRequest& request, std::string_view raw_path,
                                   std::string_view query) {
  ApiRequest api = MakeApiRequest(request.method, std::string(raw_path), query, request.body);
  const std::string* path_field = FieldOf(api, "path");
  std::string norm_path = path_field != nullptr ? NormalizePath(*path_field) : std::string();
  FaultTarget target;
  target.api = &api.api;
  target.bucket = FieldOf(api, "bucketId");
  target.path = path_field != nullptr ? &norm_path : nullptr;
  target.marker = FieldOf(api, "marker");

  HttpReply reply;
  std::string verdict;
  const std::optional<Fault> fault = faults.Take(target);
  if (fault && !MeetFault(*fault, &reply, &verdict)) {
    if (log.active()) Record(request, request.method + " " + api.api, JoinFields(api.named), verdict);
    return reply;
  }
  Result outcome;
  const std::string* time = FieldOf(api, "time");
  if (options.time_window_seconds > 0 && time != nullptr &&
      !TimeWithinWindow(*time, options.time_window_seconds)) {
    outcome = Fail(kBadValue, "time outside the allowed window");
    reply.body = ErrorJson(outcome.code, outcome.msg);
  } else {
    reply.body = service.Handle(api, page_size.load(std::memory_order_relaxed), &outcome);
  }
  if (log.active()) {
    verdict += outcome.ok() ? "ok" : outcome.msg;
    Record(request, request.method + " " + api.api, JoinFields(api.named), verdict);
  }
  if (fault && fault->kind == FaultKind::kDropAfter) return FaultReply(*fault);
  return reply;
}

HttpReply Emulator::Impl::ServeDownloadRequest(const HttpRequest& request,
                                               std::string_view raw_path,
                                               std::string_view query) {
  static const std::string kDownloadApi = "download";
  DownloadPath where = SplitDownloadPath(PercentDecode(raw_path));
  FaultTarget target;
  target.api = &kDownloadApi;
  target.bucket = where.valid ? &where.bucket : nullptr;
  target.path = where.valid ? &where.path : nullptr;

  auto fields = [&] {
    std::map<std::string, std::string> named;
    for (QueryField& f : ParseQuery(query)) named.emplace(std::move(f.name), std::move(f.value));
    return JoinFields(named);
  };
  HttpReply reply;
  std::string verdict;
  const std::optional<Fault> fault = faults.Take(target);
  if (fault && !MeetFault(*fault, &reply, &verdict)) {
    if (log.active()) Record(request, request.method + " " + std::string(raw_path), fields(), verdict);
    return reply;
  }
  std::string why;
  reply = ServeDownload(request.method, raw_path, query, store, accounts, &why);
  if (log.active()) {
    Record(request, request.method + " " + std::string(raw_path), fields(), verdict + why);
  }
  if (fault && fault->kind == FaultKind::kDropAfter) return FaultReply(*fault);
  return reply;
}

void Emulator::Impl::Record(const HttpRequest& request, const std::string& line_head,
                            const std::string& fields, const std::string& verdict) {
  RecordedRequest rec;
  if (options.keep_log) {
    rec.method = request.method;
    rec.target = request.target;
    rec.version = request.version;
    rec.host = request.host;
    rec.verdict = verdict;
    rec.arrival = request.arrival;
  }
  log.Add(std::move(rec), options.keep_log ? request.body : Bytes(),
          line_head + " " + fields + " " + verdict);
}

Emulator::Emulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // Connection threads keep per-thread OpenSSL state (its error queue) until
  // they end. OpenSSL frees that state at process exit only when its own exit
  // handler runs after this object's threads are joined; starting OpenSSL
  // here, before an emulator held in a static is complete, orders the two
  // that way (exit handlers run in reverse order of registration).
  OPENSSL_init_crypto(0, nullptr);
}

Emulator::~Emulator() { Stop(); }

void Emulator::AddAccount(const std::string& access_id, const std::string& secret_key,
                          const std::string& secret_id) {
  impl_->accounts.Add(access_id, Account{secret_key, secret_id});
}

void Emulator::AddBucket(const std::string& bucket, int acl) { impl_->store.AddBucket(bucket, acl); }
void Emulator::SetBucketAcl(const std::string& bucket, int acl) { impl_->store.SetAcl(bucket, acl); }

void Emulator::MakeDir(const std::string& bucket, const std::string& path) {
  impl_->store.MakeDirs(bucket, path);
}

void Emulator::PutFile(const std::string& bucket, const std::string& path,
                       const std::string& bytes) {
  impl_->store.PutFile(bucket, path, bytes);
}

bool Emulator::SeedFromDir(const std::string& bucket, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  impl_->store.MakeDirs(bucket, "/");
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    const fs::path rel = fs::relative(it->path(), dir, ec);
    if (ec) return false;
    const std::string inside = "/" + rel.generic_string();
    if (it->is_directory(ec)) {
      impl_->store.MakeDirs(bucket, inside);
    } else if (it->is_regular_file(ec)) {
      std::ifstream in(it->path(), std::ios::binary);
      if (!in) return false;
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      impl_->store.PutFile(bucket, inside, std::move(bytes));
    }
  }
  return !ec;
}

void Emulator::AddSynthetic(const std::string& bucket, const SyntheticShape& shape) {
  impl_->store.AddSynthetic(bucket, shape);
}

std::optional<std::string> Emulator::FileContent(const std::string& bucket,
                                                 const std::string& path) const {
  return impl_->store.FileContent(bucket, path);
}

int Emulator::Start() {
  if (impl_->server.running()) return impl_->server.port();
  impl_->log.OpenFile();
  impl_->waiter.Reset();
  TlsCredentials tls;
  if (!impl_->options.tls_cert_file.empty() || !impl_->options.tls_key_file.empty()) {
    tls.cert_pem = ReadPem(impl_->options.tls_cert_file, "certificate");
    tls.key_pem = ReadPem(impl_->options.tls_key_file, "key");
  }
  return impl_->server.Start(impl_->options.listen, impl_->options.port, tls,
                             impl_->options.max_request_head_bytes);
}

void Emulator::Stop() {
  impl_->waiter.Stop();  // release latency sleeps and stalls first
  impl_->server.Stop();
}

int Emulator::port() const { return impl_->server.port(); }

std::string Emulator::HostPort() const {
  const std::string& host = impl_->options.listen;
  const std::string port = std::to_string(impl_->server.port());
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

void Emulator::AddFault(const Fault& fault) { impl_->faults.Add(fault); }
std::vector<Fault> Emulator::PendingFaults() const { return impl_->faults.Pending(); }
void Emulator::ClearFaults() { impl_->faults.Clear(); }

std::vector<std::string> Emulator::RequestLog() const { return impl_->log.Lines(); }
void Emulator::ClearLog() { impl_->log.Clear(); }
std::uint64_t Emulator::RequestCount() const {
  return impl_->requests.load(std::memory_order_relaxed);
}
std::vector<RecordedRequest> Emulator::Requests() const { return impl_->log.Requests(); }

std::uint64_t Emulator::ConnectionMark() { return impl_->server.ConnectionMark(); }

bool Emulator::WaitUntilClosedSince(std::uint64_t mark, std::chrono::milliseconds limit) {
  return impl_->server.WaitUntilClosedSince(mark, limit);
}

void Emulator::SetLatencyMs(int ms) { impl_->latency_ms.store(ms < 0 ? 0 : ms); }
void Emulator::SetPageSize(int n) { impl_->page_size.store(n > 0 ? n : 1); }

}  // namespace vrixemu
