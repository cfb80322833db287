// The download host: "/{accessId}/{bucketId}{path}?res_content_disposition=
// attachement;&[secretId=..&]time=..[&sign=..]" serves a file's bytes. For a
// bucket whose acl is 0 the URL must carry a valid signature (else 403).
#pragma once

#include <string>
#include <string_view>

#include "emu_accounts.h"
#include "emu_http.h"
#include "emu_store.h"

namespace vrixemu::detail {

struct DownloadPath {
  bool valid = false;
  std::string access_id;
  std::string bucket;
  std::string path;  // normalised
};

// The first segment is the accessId, the second the bucket, the rest the
// path inside the bucket.
DownloadPath SplitDownloadPath(std::string_view raw_path);

// `verdict` receives "ok" or why the download was refused.
HttpReply ServeDownload(const std::string& method, std::string_view raw_path,
                        std::string_view query, const Store& store,
                        const Accounts& accounts, std::string* verdict);

}  // namespace vrixemu::detail
