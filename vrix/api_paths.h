// The path of every operation of the service, in one table: the VRIX
// operations, the typed client and the listing client all send these.
// Internal to the SDK.
#pragma once

#include <string>

namespace vrixsdk {
namespace api {

inline const std::string kCreateBucket = "/api/vrix_create_bucket";
inline const std::string kGetBucket = "/api/vrix_get_bucket";
inline const std::string kSetBucket = "/api/vrix_set_bucket";
inline const std::string kDeleteBucket = "/api/vrix_delete_bucket";
inline const std::string kListBucket = "/api/vrix_list_bucket";
inline const std::string kMkdir = "/api/vrix_mkdir";
inline const std::string kRmdir = "/api/vrix_rmdir";
inline const std::string kListFile = "/api/vrix_list_file";
inline const std::string kGetMeta = "/api/vrix_get_meta";
inline const std::string kSetMeta = "/api/vrix_set_meta";
inline const std::string kRename = "/api/vrix_rename";
inline const std::string kDeleteFile = "/api/vrix_delete_file";
inline const std::string kUpload = "/api/vrix_upload";
inline const std::string kMultipartUpload = "/api/vrix_multipart_upload";
inline const std::string kCompleteMultipartUpload = "/api/vrix_complete_multipart_upload";

}  // namespace api
}  // namespace vrixsdk
