/*
 * Loads the source storage's app id, keys and bucket from the SrcStorageInfo section of an INI
 * file into globals, and defines the running file total that the walks add to.
 */
#include <cstdio>

#include "ini_helper.h"
#include "vrix_tool.h"

std::string g_accessId;
std::string g_accessKey;
std::string g_secretId;
std::string g_bucket;
int64_t g_real_total = 0;

bool LoadConf(char* conf_path) {
  if (conf_path == nullptr) return false;
  // A missing or empty item throws and ends the load, and any globals read before it stay set.
  try {
    CIniHelper ini;
    ini.Init(conf_path);
    g_accessId = ini.GetString("SrcStorageInfo", "SrcStorageAppId");
    g_secretId = ini.GetString("SrcStorageInfo", "SrcStorageAccessKey");
    g_accessKey = ini.GetString("SrcStorageInfo", "SrcStorageSecretKey");
    g_bucket = ini.GetString("SrcStorageInfo", "SrcStorageBucket");
  } catch (CIniException& e) {
    printf("Read Conf Error:%s\n", e.what());
    return false;
  }
  return true;
}
