#include "emu_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <microhttpd.h>
#include <stdexcept>

namespace vrixemu::detail {
namespace {

// Per-request state, created when the request line arrives.
struct Exchange {
  std::chrono::steady_clock::time_point arrival = std::chrono::steady_clock::now();
  std::string target;
  BytesBuilder body;
  bool started = false;
};

// A connection's memory pool holds the request head and, after it, the
// reply's header, so it is the longest head taken plus a margin for
// libmicrohttpd's bookkeeping and the reply's header (a few hundred bytes).
// libmicrohttpd zeroes the whole pool after every request, so every byte of
// it costs on every request.
constexpr std::size_t kPoolMargin = std::size_t{4} << 10;
constexpr unsigned kIdleTimeoutSeconds = 300;
constexpr unsigned kConnectionLimit = 1000;

void OnConnection(void* cls, MHD_Connection* conn, void** /*socket_context*/,
                  enum MHD_ConnectionNotificationCode code) {
  static_cast<HttpServer*>(cls)->NoteConnection(conn, code == MHD_CONNECTION_NOTIFY_STARTED);
}

void* OnRequestLine(void* /*cls*/, const char* uri, MHD_Connection* /*conn*/) {
  auto* ex = new Exchange;
  ex->target = uri != nullptr ? uri : "";
  return ex;
}

void OnCompleted(void* /*cls*/, MHD_Connection* /*conn*/, void** req_cls,
                 MHD_RequestTerminationCode /*code*/) {
  delete static_cast<Exchange*>(*req_cls);
  *req_cls = nullptr;
}

// A decimal Content-Length; false when it is not one or does not fit.
bool ParseLength(const char* text, std::uint64_t* out) {
  std::uint64_t v = 0;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9' || v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<std::uint64_t>(*text - '0');
  }
  *out = v;
  return true;
}

// The reply text, handed over to the response and freed with it.
MHD_Response* ResponseFromText(std::string text) {
  auto* held = new std::string(std::move(text));
  MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
      held->size(), held->data(), [](void* p) { delete static_cast<std::string*>(p); }, held);
  if (r == nullptr) delete held;
  return r;
}

// Stored bytes sent from their pieces; the response holds the pieces until
// it is freed, so a file replaced or deleted meanwhile is still sent whole.
MHD_Response* ResponseFromBytes(const Bytes& bytes) {
  auto* held = new Bytes(bytes);
  std::vector<MHD_IoVec> iov;
  iov.reserve(held->pieces().size());
  for (const Bytes::Piece& p : held->pieces()) iov.push_back(MHD_IoVec{p->data(), p->size()});
  MHD_Response* r = MHD_create_response_from_iovec(
      iov.data(), static_cast<unsigned>(iov.size()),
      [](void* p) { delete static_cast<Bytes*>(p); }, held);
  if (r == nullptr) delete held;
  return r;
}

MHD_Result OnAccess(void* cls, MHD_Connection* conn, const char* url,
                    const char* method, const char* version,
                    const char* upload_data, size_t* upload_data_size,
                    void** req_cls) {
  auto* server = static_cast<HttpServer*>(cls);
  auto* ex = static_cast<Exchange*>(*req_cls);
  if (ex == nullptr) {
    ex = new Exchange;
    ex->target = url != nullptr ? url : "";
    *req_cls = ex;
  }
  if (!ex->started) {
    // The first call only announces the request; answering in it makes
    // libmicrohttpd close the connection after the reply.
    ex->started = true;
    if (const char* length =
            MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
      std::uint64_t declared = 0;
      if (ParseLength(length, &declared)) ex->body.Expect(declared);
    }
    return MHD_YES;
  } else if (*upload_data_size > 0) {
    ex->body.Append(upload_data, *upload_data_size);
    *upload_data_size = 0;
    return MHD_YES;
  }

  HttpRequest request;
  request.method = method;
  request.target = std::move(ex->target);
  request.version = version != nullptr ? version : "";
  const char* host = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  request.host = host != nullptr ? host : "";
  request.body = ex->body.Take();
  request.arrival = ex->arrival;

  HttpReply reply = server->Dispatch(request);
  if (reply.drop) return MHD_NO;  // libmicrohttpd closes the connection

  MHD_Response* response = reply.content.empty() ? ResponseFromText(std::move(reply.body))
                                                 : ResponseFromBytes(reply.content);
  if (response == nullptr) return MHD_NO;
  if (!reply.content_type.empty()) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                            reply.content_type.c_str());
  }
  for (const auto& [name, value] : reply.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result queued =
      MHD_queue_response(conn, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Start(const std::string& listen, int port, const TlsCredentials& tls,
                      std::size_t max_head_bytes) {
  if (daemon_ != nullptr) return port_;
  tls_ = tls;
  if (port < 0 || port > 65535) throw std::runtime_error("bad port " + std::to_string(port));
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* addr = nullptr;
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                   MHD_USE_POLL;
  if (inet_pton(AF_INET, listen.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    addr = reinterpret_cast<const sockaddr*>(&v4);
  } else if (inet_pton(AF_INET6, listen.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    addr = reinterpret_cast<const sockaddr*>(&v6);
    flags |= MHD_USE_IPv6;
  } else {
    throw std::runtime_error("cannot listen on \"" + listen + "\": not an IP address");
  }
  if (tls_.enabled()) {
    if (!MHD_is_feature_supported(MHD_FEATURE_TLS))
      throw std::runtime_error("this libmicrohttpd has no TLS");
    flags |= MHD_USE_TLS;
  }
  // Without TLS the key and certificate options are left out (an option
  // list ends at the first MHD_OPTION_END).
  const MHD_OptionItem tls_options[] = {
      {tls_.enabled() ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0,
       const_cast<char*>(tls_.key_pem.c_str())},
      {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls_.cert_pem.c_str())},
      {MHD_OPTION_END, 0, nullptr}};
  daemon_ = MHD_start_daemon(
      flags, static_cast<uint16_t>(port), nullptr, nullptr, &OnAccess, this,
      MHD_OPTION_SOCK_ADDR, addr,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, max_head_bytes + kPoolMargin,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
      MHD_OPTION_URI_LOG_CALLBACK, &OnRequestLine, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, nullptr,
      MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, this,
      MHD_OPTION_STRICT_FOR_CLIENT, -1,
      MHD_OPTION_ARRAY, tls_options,
      MHD_OPTION_END);
  if (daemon_ == nullptr) {
    throw std::runtime_error("cannot listen on " + listen + ":" + std::to_string(port));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : port;
  return port_;
}

void HttpServer::NoteConnection(const void* connection, bool opened) {
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    if (opened) {
      open_connections_[connection] = ++connections_opened_;
    } else {
      open_connections_.erase(connection);
    }
  }
  connections_changed_.notify_all();
}

std::uint64_t HttpServer::ConnectionMark() {
  std::lock_guard<std::mutex> lock(connections_mutex_);
  return connections_opened_;
}

bool HttpServer::WaitUntilClosedSince(std::uint64_t mark, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(connections_mutex_);
  return connections_changed_.wait_for(lock, limit, [&] {
    for (const auto& [connection, order] : open_connections_) {
      if (order > mark) return false;
    }
    return true;
  });
}

void HttpServer::Stop() {
  if (daemon_ == nullptr) return;
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace vrixemu::detail
