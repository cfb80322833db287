// VRIX: client of the storage service's management API. Every operation
// checks its required request fields, sends one signed request, and returns
// true exactly when the reply's "code" is 0. `response` always receives a
// reply text: the service's reply byte for byte, or a local reply
// {"code":N,"message":"..."} followed by a line feed (GETDownLoadUrl leaves
// the URL itself on success).
//
// A client is used by one thread at a time; separate clients may run on
// separate threads at once. Nothing the client keeps or reports contains the
// secret key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "client_options.h"
#include "transfer_status.h"

namespace vrixsdk {

class HTTPCOMM;
class ReplyReader;  // reads a reply in place of the client's own check

namespace detail {
// A request field an operation requires, and the local reply when it is absent.
struct RequiredField {
  const char* name;
  int32_t code;
  const char* message;
};
struct ClientAccess;  // the typed client's road into the pipeline below
}  // namespace detail

// Request fields: name -> value, in byte-wise order of names.
using VRIXParams = std::map<std::string, std::string>;

class VRIX {
 public:
  // Identification string sent as the field "sdk".
  static constexpr const char Version[] = "VRIX_CPP_SDK_V1.4";

  // API host of request URLs, "host[:port]" or with its own "http://" or
  // "https://"; set to the host[:port] of the options' api_host by the first
  // request that finds it empty. Without a scheme of its own, requests use
  // the api_host's (http by default).
  std::string host_;
  // Transport settings handed to every request ("HOST", "TimeOut"); the
  // client itself never writes it.
  std::map<std::string, std::string> httpHeader_;

  // A client with DefaultClientOptions().
  VRIX(const std::string& accessId, const std::string& accessKey,
       const std::string& sercetId);
  // A client with settings of its own.
  VRIX(const std::string& accessId, const std::string& accessKey,
       const std::string& sercetId, const ClientOptions& options);
  virtual ~VRIX();
  VRIX(const VRIX&) = delete;
  VRIX& operator=(const VRIX&) = delete;

  // Bucket and directory operations, all GET.
  bool MKDIR(std::string& response, VRIXParams& param);
  bool RMDIR(std::string& response, VRIXParams& param);
  bool SETMETA(std::string& response, VRIXParams& param);
  bool GETMETA(std::string& response, VRIXParams& param);
  bool RENAME(std::string& response, VRIXParams& param);
  bool LISTFILE(std::string& response, VRIXParams& param);
  // The same request, its reply judged by `reader` instead of the client's
  // own parse: the result and `response` are those of the overload above.
  bool LISTFILE(std::string& response, VRIXParams& param, ReplyReader& reader);
  bool RMFILE(std::string& response, VRIXParams& param);
  bool CREATEBUCKET(std::string& response, VRIXParams& param);
  bool RMBUCKET(std::string& response, VRIXParams& param);
  bool SETBUCKET(std::string& response, VRIXParams& param);
  bool GETBUCKET(std::string& response, VRIXParams& param);
  bool LISTBUCKET(std::string& response);
  bool ISEXIST(std::string& response, VRIXParams& param);

  // Uploads. The content operations POST their content as the raw body; the
  // file operations read the file (or one part of it) and hand it on.
  bool UPLOAD(std::string& response, VRIXParams& param,
              const std::string& filePath);
  bool UPLOADCONTENT(std::string& response, VRIXParams& param,
                     const std::string& fileContent);
  bool UPLOADMULTIPART(std::string& response, VRIXParams& param,
                       const std::string& filePath, uint32_t length);
  bool UPLOADMULTIPARTCONTENT(std::string& response, VRIXParams& param,
                              const std::string& fileContent);
  bool COMPLETEUPLOADMULTIPART(std::string& response, VRIXParams& param);

  // Download URL of param["path"] in bucket param["bucketId"]; signed when
  // the bucket's "acl" is 0.
  bool GETDownLoadUrl(std::string& response, VRIXParams& param);
  // The same URL for a bucket whose "acl" the caller already knows (from one
  // GETBUCKET and ReadBucketAcl), so a walk making many URLs asks once.
  bool GETDownLoadUrlForAcl(std::string& response, VRIXParams& param, int acl);
  // The "acl" of a GETBUCKET reply, read as GETDownLoadUrl reads it; false
  // for a reply it cannot read.
  static bool ReadBucketAcl(const std::string& bucketReply, int& acl);

  void SetHost(const std::string& host);
  // Settings for the requests that follow. Unusable options (see
  // ValidateClientOptions) make every request fail locally with the
  // "http server error" reply; LastTransfer().error says why.
  void SetOptions(const ClientOptions& options);
  const ClientOptions& Options() const { return options_; }
  // What the transport saw of the latest request, or why the client did not
  // send it.
  const TransferStatus& LastTransfer() const { return last_transfer_; }
  // URL of the most recent request.
  const std::string& GetUrl() const { return url_; }
  // Failure texts collected by the transport.
  std::string GetErrMsg() const;

 private:
  friend struct VRIXTestPeer;  // white-box access for the unit tests
  friend struct detail::ClientAccess;

  bool getHttpData(VRIXParams& param, const std::string& methodName,
                   std::string& response);
  bool postHttpData(VRIXParams& param, const std::string& methodName,
                    const std::string& fileData, std::string& response);
  void GetUrl(VRIXParams& param, const std::string& methodName,
              std::string& url);
  static std::string getJson(int32_t retcode, const std::string& message);
  static bool checkResultJson(std::string& response);
  // checkResultJson with the verdict taken from `reader`.
  static bool checkResultJson(std::string& response, ReplyReader& reader);
  // Current Unix time as decimal text, in a buffer of the calling thread
  // that the next call on that thread overwrites.
  static char* get_timestamp();
  static int32_t ReadFile(const std::string& strFilePath, std::string& strData,
                          int32_t iOffset, int32_t iLength);
  static bool checkFile(const std::string& filePath);
  static bool getPartialRequiredParam(const VRIXParams& inputMap,
                                      VRIXParams& outputMap,
                                      std::string& message);

  using Required = detail::RequiredField;
  // True when every name in `required` is present; otherwise `response`
  // becomes the local reply of the first absent one.
  static bool checkRequired(const VRIXParams& param,
                            std::initializer_list<Required> required,
                            std::string& response);
  // The shape of every GET operation: required fields, one GET to `apiPath`,
  // then the reply's verdict.
  bool getOperation(std::string& response, VRIXParams& param,
                    std::initializer_list<Required> required,
                    const std::string& apiPath);
  bool getOperation(std::string& response, VRIXParams& param,
                    std::initializer_list<Required> required,
                    const std::string& apiPath, ReplyReader& reader);

  // "scheme://host[:port]" of request URLs from host_; false with the reason
  // when host_ is not a usable host setting.
  bool apiBase(std::string& base, std::string& problem) const;
  // Runs one request through the transport (body null for a GET) and records
  // what it saw; refuses it when the GetUrl before it found the host unusable.
  bool send(const std::string* body, std::string& response);
  // The reply of a request that went out (`ok`: a 200 that completed), or
  // the "http server error" reply.
  bool takeReply(bool ok, std::string& response);
  // getHttpData in two halves, for a loop that drives many transfers on one
  // thread: the transport's easy handle set up for the GET, or null when the
  // request is refused before any transfer; then, with libcurl's result for
  // it (`started` false after a refusal), the reply as getHttpData gives it.
  void* startGet(VRIXParams& param, const std::string& methodName);
  bool finishGet(bool started, int curl_result, std::string& response);

  std::string url_;
  std::string signed_text_;  // of the last request; kept for its capacity
  // apiBase() of `base_host_` under the current options, judged once.
  bool base_known_ = false;
  bool base_ok_ = false;
  std::string base_host_;
  std::string base_;
  std::string base_problem_;
  std::string accessId_;
  std::string accessKey_;
  std::string sercetId_;
  ClientOptions options_;
  TransferStatus last_transfer_;
  std::unique_ptr<HTTPCOMM> http_comm_;
};

}  // namespace vrixsdk
