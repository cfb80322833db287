// Where listing pages come from: one request (ListingClient), a page with its
// tries (FetchPage), and the walk's settings that shape both.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vrixsdk/client_options.h"
#include "vrixsdk/credentials.h"
#include "vrix/listing_reply.h"
#include "vrix/request_policy.h"
#include "vrixsdk/status.h"
#include "vrixsdk/transfer_status.h"
#include "vrixsdk/walk.h"

namespace vrixsdk {

class VRIX;

// The account and bucket a walk lists.
struct Account {
  Credentials credentials;  // the tools' SrcStorageAppId, SrcStorageAccessKey, SrcStorageSecretKey
  std::string bucket;
};

// The counting tools' rule: three tries in all for every failed page,
// whatever the cause, one right after the other.
std::shared_ptr<RequestPolicy> ImmediateTriesPolicy(int tries = 3);

// Everything a walk needs besides the account, passed down as a value. The
// environment is read into it once, at the start of a program.

struct WalkSettings {
  int jobs = 1;                    // listing requests in flight
  vrixsdk::ClientOptions client;   // for every client the walk builds
  // Paces, judges and retries every listing request; shared with whatever
  // else the program sends. Null: ImmediateTriesPolicy().
  std::shared_ptr<RequestPolicy> policy;
  bool keep_going = false;         // a failed directory is reported and skipped
  // The walk's filter of directories (WalkVisitor::Dirs), so that pages are
  // not fetched ahead for one the walk passes by; null: every directory.
  const DirFilter* dirs = nullptr;
};

// One listing request and what came of it.
struct ListingTry {
  bool client_ok = false;  // the client's operation returned true
  std::string reply;       // the reply text the client left
  vrixsdk::TransferStatus transfer;
  ListingReading reading;  // the reply as the walk reads it
  // The client's verdict on the reply as it came, before a local reply took
  // the place of one that is not JSON or is malformed (`reading` is then the
  // local reply's); none when the client does not say.
  std::optional<ReplyReader::Verdict> reply_verdict;
};

class SplitListingClient;

class ListingClient {
 public:
  virtual ~ListingClient() = default;
  // Requests the page of `path` after `marker` ("" for the first page).
  virtual void List(const std::string& path, const std::string& marker, ListingTry* out) = 0;
  // This client when its requests can also go in two halves; else null.
  virtual SplitListingClient* AsSplit() { return nullptr; }
};

// A listing client whose requests can go in two halves, so that one thread
// drives many at once: Start sets the request up and gives the libcurl easy
// handle (a CURL*) for the caller's multi handle to run, or null when the
// request was refused before any transfer; Finish, with libcurl's result for
// that transfer (`started` false after a refusal), reads what came into
// `out` as List would have. One request at a time per client.
class SplitListingClient : public ListingClient {
 public:
  SplitListingClient* AsSplit() override { return this; }
  virtual void* Start(const std::string& path, const std::string& marker, ListingTry* out) = 0;
  virtual void Finish(bool started, int curl_result, ListingTry* out) = 0;
};

// Makes one client per worker of a parallel walk.
using ListingClientFactory = std::function<std::unique_ptr<ListingClient>()>;

// Listing requests through a VRIX client, each reply parsed once.
class VrixListingClient : public SplitListingClient {
 public:
  // Borrows `vrix`, which must outlive this.
  VrixListingClient(vrixsdk::VRIX* vrix, std::string bucket);
  // A client of its own, built from the account and options.
  VrixListingClient(const Account& account, const vrixsdk::ClientOptions& options);
  // Owns `vrix`.
  VrixListingClient(std::unique_ptr<vrixsdk::VRIX> vrix, std::string bucket);
  ~VrixListingClient() override;
  void List(const std::string& path, const std::string& marker, ListingTry* out) override;
  void* Start(const std::string& path, const std::string& marker, ListingTry* out) override;
  void Finish(bool started, int curl_result, ListingTry* out) override;

 private:
  // The fields of the request for the page of `path` after `marker`.
  void FillParams(const std::string& path, const std::string& marker);

  std::unique_ptr<vrixsdk::VRIX> owned_;
  vrixsdk::VRIX* vrix_;
  std::string bucket_;
  ListingReplyReader reader_;
  std::map<std::string, std::string> param_;  // of the request begun last
};

// What the tries of one page need, per thread.
struct FetchContext {
  explicit FetchContext(const WalkSettings& settings)
      : FetchContext(settings.policy ? settings.policy : ImmediateTriesPolicy()) {}
  explicit FetchContext(std::shared_ptr<RequestPolicy> tries) : policy(std::move(tries)) {}
  std::shared_ptr<RequestPolicy> policy;  // the settings' policy, or the default one
  ListingTry attempt;  // every try's workspace, kept for its buffers
  std::string path;    // the directory and marker of the page being fetched
  std::string marker;
};

// Fetches the page of `path` after `marker` through the context's request
// policy; every failed try is kept on the page for the visitor.
void FetchPage(ListingClient& client, FetchContext& context, const std::string& path,
               const std::string& marker, ListingPage* page);

// FetchPage in steps, for a loop that runs the tries itself: StartPage
// readies the page of `path` after `marker` and the context's workspace;
// after each try (its ListingTry in context.attempt) FileTry files it on the
// page and returns its status, OK when it gave the page; EndFailedPage
// settles a page that no try gave, with the status the tries came to.
//
// The service lists each directory in byte order of names (unsigned bytes),
// so a page is taken only when its names rise strictly and the first lies
// beyond its marker: paged on by its last name, a directory then holds each
// name once. A page that breaks this is a failed try, which names the
// directory and the two names out of order.
void StartPage(FetchContext& context, const std::string& path, const std::string& marker,
               ListingPage* page);
Status FileTry(FetchContext& context, ListingPage* page);
void EndFailedPage(const Status& final_status, ListingPage* page);

}  // namespace vrixsdk
