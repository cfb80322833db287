// count_bucket BUCKET: counts the files and directories of a whole bucket.
#include <iostream>
#include <vrixsdk/client.h>

int main(int argc, char** argv) {
  if (argc != 2) return std::cerr << "usage: count_bucket BUCKET\n", 2;
  auto account = vrixsdk::DefaultCredentials();  // VRIX_APP_ID, ..., else vrix's profile
  if (!account) return std::cerr << "count_bucket: " << account.status().ToString() << '\n', 1;
  vrixsdk::Client client(*account, vrixsdk::DefaultClientOptions());  // hosts: VRIX_API_HOST, ...
  auto usage = client.Usage(argv[1], "/");  // one walk, every page asked for
  if (!usage) return std::cerr << "count_bucket: " << usage.status().ToString() << '\n', 1;
  std::cout << "files: " << usage->files << "\ndirectories: " << usage->directories << '\n';
}
