// The command-line tools' logic: configuration loading, the walks over a
// bucket and the two programs' entry points. The executables' main functions
// only call FileNumMain or DownloadUrlsMain, so tests link all of it.
#pragma once

#include <cstdint>
#include <string>

#include "std_afx.h"

namespace vrixsdk {
class VRIX;
}

// Process-wide values filled by LoadConf and the count. Only a program's
// start reads them; the walks get what they need passed down.
extern std::string g_accessId;   // "SrcStorageAppId"
extern std::string g_accessKey;  // "SrcStorageSecretKey": the signing key
extern std::string g_secretId;   // "SrcStorageAccessKey"
extern std::string g_bucket;     // "SrcStorageBucket"
extern int64_t g_real_total;     // files counted so far (64-bit: buckets may exceed 2^31 files)

// Reads the four account values of section "SrcStorageInfo"; prints
// "Read Conf Error:<why>" and returns false when the file or a key is unusable.
bool LoadConf(char* conf_path);

// Fetches one listing page; prints "false : <reply>" when the client reports
// failure. Returns the reply text in every case.
std::string listfile(vrixsdk::VRIX* vrix, const std::string& bucketid,
                     const std::string& path, const std::string& marker);

// Counts the files below src_path ("/"-terminated) into g_real_total, depth
// first, printing a line per subdirectory walked. False at the first page
// that failed three times, anywhere below, or at a listing that cannot be
// walked on.
bool getFilesNum(vrixsdk::VRIX* vrix, const std::string& bucketid,
                 const std::string& src_path);

// Prints the download URL of every file below src_path, depth first in
// listing order. False at the first page that failed three times; a file
// whose URL fails prints an error line and does not fail the walk.
bool getAlldownloadUrl(vrixsdk::VRIX* vrix, const std::string& bucketid,
                       const std::string& src_path);
void downUrl(vrixsdk::VRIX* vrix, const std::string& bucketid,
             const std::string& src_path, const std::string& filename);

// Entry points of get_vrix_file_num and get_vrix_download_urls.
int FileNumMain(int argc, char** argv);
int DownloadUrlsMain(int argc, char** argv);
