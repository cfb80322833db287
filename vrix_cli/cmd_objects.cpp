// mkdir, rmdir, rm, mv, stat and meta set: one request each (mkdir -p one
// per missing folder), retried by the run's policy.
#include <string>

#include "commands.h"
#include "format.h"
#include "json_value.h"
#include "printable.h"
#include "remote_tree.h"

namespace vrixcli {
namespace {

using vrixsdk::VRIX;
using vrixsdk::VRIXParams;

CallResult GetMeta(Context& ctx, VRIX& client, const std::string& path) {
  return ctx.remote.Call(client, [&](VRIX& c, std::string& reply) {
    VRIXParams p{{"bucketId", ctx.bucket}, {"path", path}};
    return c.GETMETA(reply, p);
  });
}

bool IsDirectory(const CallResult& meta) {
  const Json::Value& data = meta.reply["data"];
  return data.isObject() && data["type"].isInt() && data["type"].asInt() == 2;
}

// Prints the members of an attribute object: "name: value" lines, or the
// object itself as one JSON line.
void PrintAttributes(Context& ctx, const Json::Value& data) {
  if (ctx.settings.json) {
    std::string line;
    AppendJsonValue(&line, data.isNull() ? Json::Value(Json::objectValue) : data);
    ctx.io.out << line << "\n";
    return;
  }
  if (!data.isObject()) return;
  for (auto it = data.begin(); it != data.end(); ++it) {
    ctx.io.out << Printable(it.name()) << ": " << TextOfValue(*it) << "\n";
  }
}

}  // namespace

bool IsReservedField(const std::string& name) {
  static const char* const kReserved[] = {"accessId", "secretId", "sdk",  "time",
                                          "sign",     "bucketId", "path", "spath",
                                          "dpath",    "marker"};
  for (const char* r : kReserved) {
    if (name == r) return true;
  }
  return false;
}

int RunMkdir(Context& ctx, const std::string& arg, bool parents) {
  const std::string path = RemotePath(arg);
  auto client = ctx.remote.NewClient();
  auto mkdir = [&](const std::string& dir) {
    return ctx.remote.Call(*client, [&](VRIX& c, std::string& reply) {
      VRIXParams p{{"bucketId", ctx.bucket}, {"path", dir}};
      return c.MKDIR(reply, p);
    });
  };
  if (path == "/") {
    if (parents) return kExitOk;
    ctx.Error("mkdir /", "the root directory exists");
    return kExitFailure;
  }
  if (!parents) {
    const std::string parent = ParentPath(path);
    if (parent != "/") {
      CallResult meta = GetMeta(ctx, *client, parent);
      if (!meta.ok) {
        ctx.Error("mkdir " + path, meta.service_code == kServiceNotFound
                                       ? "parent directory " + Printable(parent) + " not found"
                                       : meta.error);
        return kExitFailure;
      }
      if (!IsDirectory(meta)) {
        ctx.Error("mkdir " + path, Printable(parent) + " is not a directory");
        return kExitFailure;
      }
    }
    CallResult made = mkdir(path);
    if (!made.ok) {
      ctx.Error("mkdir " + path, made.error);
      return kExitFailure;
    }
    return kExitOk;
  }
  // -p: every folder from the top down; one that is already a folder is fine.
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const std::string dir = path.substr(0, pos);
    CallResult made = mkdir(dir);
    if (made.ok) continue;
    CallResult meta = GetMeta(ctx, *client, dir);
    if (meta.ok && IsDirectory(meta)) continue;
    ctx.Error("mkdir " + dir, meta.ok ? "exists and is not a directory" : made.error);
    return kExitFailure;
  }
  return kExitOk;
}

int RunRmdir(Context& ctx, const std::string& arg) {
  const std::string path = RemotePath(arg);
  auto client = ctx.remote.NewClient();
  CallResult r = ctx.remote.Call(*client, [&](VRIX& c, std::string& reply) {
    VRIXParams p{{"bucketId", ctx.bucket}, {"path", path}};
    return c.RMDIR(reply, p);
  });
  if (!r.ok) {
    ctx.Error("rmdir " + path, r.error);
    return kExitFailure;
  }
  return kExitOk;
}

namespace {

// rm -r of one path: a file goes as rm would take it; a directory is
// listed whole first, and only then are its files, its directories deepest
// first and itself removed.
int RemoveTree(Context& ctx, VRIX& client, const std::string& path, bool force) {
  if (path == "/" && !force) {
    ctx.Error("rm -r /", "refusing to remove everything in the bucket without --force");
    return kExitUsage;
  }
  if (path != "/") {
    CallResult meta = GetMeta(ctx, client, path);
    if (!meta.ok) {
      ctx.Error("rm " + path, meta.service_code == kServiceNotFound ? "not found (" + meta.error + ")"
                                                                     : meta.error);
      return kExitFailure;
    }
    if (!IsDirectory(meta)) {
      CallResult r = ctx.remote.Call(client, [&](VRIX& c, std::string& reply) {
        VRIXParams p{{"bucketId", ctx.bucket}, {"path", ParentPath(path)}, {"deleteObj", BaseName(path)}};
        return c.RMFILE(reply, p);
      });
      if (!r.ok) ctx.Error("rm " + path, r.error);
      return r.ok ? kExitOk : kExitFailure;
    }
  }
  RemoteTree tree;
  std::string error;
  if (!ListRemoteTree(ctx, ctx.bucket, path, &tree, &error)) {
    ctx.Error("rm -r " + path, error + "; nothing was removed");
    return kExitFailure;
  }
  if (path != "/") tree.dirs.push_back(path);
  return RemoveRemoteTree(ctx, ctx.bucket, tree) ? kExitOk : kExitFailure;
}

}  // namespace

int RunRm(Context& ctx, const std::vector<std::string>& paths, const RmOptions& options) {
  auto client = ctx.remote.NewClient();
  int status = kExitOk;
  for (const std::string& arg : paths) {
    const std::string path = RemotePath(arg);
    if (options.recursive) {
      int s = RemoveTree(ctx, *client, path, options.force);
      if (s != kExitOk && status != kExitUsage) status = s;
      continue;
    }
    if (path == "/") {
      ctx.Error("rm /", "the root is not a file");
      status = kExitFailure;
      continue;
    }
    // The service deletes the file "deleteObj" inside the folder "path".
    CallResult r = ctx.remote.Call(*client, [&](VRIX& c, std::string& reply) {
      VRIXParams p{{"bucketId", ctx.bucket}, {"path", ParentPath(path)},
                   {"deleteObj", BaseName(path)}};
      return c.RMFILE(reply, p);
    });
    if (!r.ok) {
      ctx.Error("rm " + path, r.error);
      status = kExitFailure;
    }
  }
  return status;
}

int RunMv(Context& ctx, const std::string& from_arg, const std::string& to_arg) {
  const std::string from = RemotePath(from_arg);
  const std::string to = RemotePath(to_arg);
  auto client = ctx.remote.NewClient();
  CallResult r = ctx.remote.Call(*client, [&](VRIX& c, std::string& reply) {
    VRIXParams p{{"bucketId", ctx.bucket}, {"spath", from}, {"dpath", to}};
    return c.RENAME(reply, p);
  });
  if (!r.ok) {
    ctx.Error("mv " + from + " " + to, r.error);
    return kExitFailure;
  }
  return kExitOk;
}

int RunStat(Context& ctx, const std::string& arg) {
  const std::string path = RemotePath(arg);
  auto client = ctx.remote.NewClient();
  CallResult r = GetMeta(ctx, *client, path);
  if (!r.ok) {
    ctx.Error("stat " + path,
              r.service_code == kServiceNotFound ? "not found (" + r.error + ")" : r.error);
    return kExitFailure;
  }
  PrintAttributes(ctx, r.reply["data"]);
  return kExitOk;
}

int RunMetaSet(Context& ctx, const std::string& arg,
               const std::vector<std::pair<std::string, std::string>>& fields) {
  const std::string path = RemotePath(arg);
  auto client = ctx.remote.NewClient();
  CallResult r = ctx.remote.Call(*client, [&](VRIX& c, std::string& reply) {
    VRIXParams p{{"bucketId", ctx.bucket}, {"path", path}};
    for (const auto& [k, v] : fields) p[k] = v;
    return c.SETMETA(reply, p);
  });
  if (!r.ok) {
    ctx.Error("meta set " + path, r.error);
    return kExitFailure;
  }
  return kExitOk;
}

int RunBucketLs(Context& ctx) {
  auto client = ctx.remote.NewClient();
  CallResult r = ctx.remote.Call(*client, [](VRIX& c, std::string& reply) {
    return c.LISTBUCKET(reply);
  });
  if (!r.ok) {
    ctx.Error("bucket ls", r.error);
    return kExitFailure;
  }
  const Json::Value& buckets = r.reply["data"]["buckets"];
  if (!buckets.isArray()) return kExitOk;
  for (const Json::Value& b : buckets) {
    if (ctx.settings.json) {
      std::string line;
      AppendJsonValue(&line, b);
      ctx.io.out << line << "\n";
    } else if (b.isObject() && b["bucketId"].isString()) {
      ctx.io.out << TextOfValue(b["bucketId"]) << "\n";
    } else {
      ctx.io.out << TextOfValue(b) << "\n";
    }
  }
  return kExitOk;
}

int RunBucketInfo(Context& ctx, const std::string& name) {
  auto client = ctx.remote.NewClient();
  CallResult r = ctx.remote.Call(*client, [&](VRIX& c, std::string& reply) {
    VRIXParams p{{"bucketId", name}};
    return c.GETBUCKET(reply, p);
  });
  if (!r.ok) {
    ctx.Error("bucket info " + name, r.error);
    return kExitFailure;
  }
  PrintAttributes(ctx, r.reply["data"]);
  return kExitOk;
}

int RunBucketCreate(Context& ctx, const std::string& name) {
  auto client = ctx.remote.NewClient();
  CallResult r = ctx.remote.Call(*client, [&](VRIX& c, std::string& reply) {
    VRIXParams p{{"bucketId", name}};
    return c.CREATEBUCKET(reply, p);
  });
  if (!r.ok) {
    ctx.Error("bucket create " + name, r.error);
    return kExitFailure;
  }
  return kExitOk;
}

int RunBucketRm(Context& ctx, const std::string& name, bool force) {
  auto client = ctx.remote.NewClient();
  if (force) {
    // Emptied first: the whole tree is listed, then removed.
    RemoteTree tree;
    std::string error;
    if (!ListRemoteTree(ctx, name, "/", &tree, &error)) {
      ctx.Error("bucket rm " + name, error + "; nothing was removed");
      return kExitFailure;
    }
    if (!RemoveRemoteTree(ctx, name, tree)) return kExitFailure;
  } else {
    // One page of the root tells whether anything is stored.
    CallResult page = ctx.remote.Call(*client, [&](VRIX& c, std::string& reply) {
      VRIXParams p{{"bucketId", name}, {"path", "/"}};
      return c.LISTFILE(reply, p);
    });
    if (!page.ok) {
      ctx.Error("bucket rm " + name, page.error);
      return kExitFailure;
    }
    const Json::Value& files = page.reply["data"]["files"];
    if (files.isArray() && files.size() > 0) {
      ctx.Error("bucket rm " + name, "the bucket is not empty (--force empties it first)");
      return kExitFailure;
    }
  }
  CallResult r = ctx.remote.Call(*client, [&](VRIX& c, std::string& reply) {
    VRIXParams p{{"bucketId", name}};
    return c.RMBUCKET(reply, p);
  });
  if (!r.ok) {
    ctx.Error("bucket rm " + name, r.error);
    return kExitFailure;
  }
  return kExitOk;
}

int RunBucketSet(Context& ctx, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
  auto client = ctx.remote.NewClient();
  CallResult r = ctx.remote.Call(*client, [&](VRIX& c, std::string& reply) {
    VRIXParams p{{"bucketId", name}};
    for (const auto& [k, v] : fields) p[k] = v;
    return c.SETBUCKET(reply, p);
  });
  if (!r.ok) {
    ctx.Error("bucket set " + name, r.error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace vrixcli
