// count_bucket BUCKET: counts the files and directories of a whole bucket, page by page.
#include <cstdlib>
#include <deque>
#include <iostream>
#include <vrixsdk/client.h>

const char* Env(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }
int Fail(const std::string& why) { std::cerr << "count_bucket: " << why << '\n'; return 1; }

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: count_bucket BUCKET");
  vrixsdk::ClientOptions options;  // hosts, time-outs, ...: the VRIX_* variables
  if (std::string e; !vrixsdk::ClientOptionsFromEnvironment(Env, &options, &e)) return Fail(e);
  vrixsdk::Client client({Env("VRIX_APP_ID"), Env("VRIX_SECRET_ID"), Env("VRIX_SECRET_KEY")},
                         options);
  long files = 0, dirs = 0;
  for (std::deque<std::string> todo{"/"}; !todo.empty(); todo.pop_front()) {  // "/", "/a/", ...
    for (const auto& entry : client.ListEntries(argv[1], todo.front())) {  // asks page by page
      if (!entry) return Fail(entry.status().ToString());
      if (!entry->is_file()) todo.push_back(todo.front() + entry->name + "/");
      ++(entry->is_file() ? files : dirs);
    }
  }
  std::cout << "files: " << files << "\ndirectories: " << dirs << '\n';
}
