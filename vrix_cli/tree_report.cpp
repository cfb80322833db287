#include "tree_report.h"

#include <cstdio>

#include "format.h"

namespace vrixcli {

TreeReport::TreeReport(Context& ctx, std::string command, bool dry_run)
    : ctx_(ctx),
      command_(std::move(command)),
      dry_run_(dry_run),
      start_(std::chrono::steady_clock::now()) {}

void TreeReport::Out(const std::string& line) {
  std::lock_guard<std::mutex> hold(mu_);
  ctx_.io.out << line << "\n";
}

void TreeReport::Json(const std::string& object) { Out(object); }

void TreeReport::Copied(const char* verb, const std::string& from, const std::string& to,
                        std::uint64_t bytes) {
  copied_.fetch_add(1);
  bytes_.fetch_add(bytes);
  if (ctx_.settings.json) {
    JsonMembers m{{"action", JsonScalar::String(verb)},
                  {"from", JsonScalar::String(from)},
                  {"to", JsonScalar::String(to)},
                  {"bytes", JsonScalar::Number(std::to_string(bytes))}};
    if (dry_run_) m["dry_run"] = JsonScalar::Boolean(true);
    Json(JsonObject(m));
  } else if (dry_run_ || ctx_.settings.verbosity >= 1) {
    const std::string v = verb;
    const std::string done = v == "copy" ? "copied" : v + (v.back() == 'e' ? "d" : "ed");
    Out((dry_run_ ? "would " + std::string(verb) : done) + " " + Printable(from) + " -> " +
        Printable(to));
  }
}

void TreeReport::Deleted(const std::string& path) {
  deleted_.fetch_add(1);
  if (ctx_.settings.json) {
    JsonMembers m{{"action", JsonScalar::String("delete")}, {"path", JsonScalar::String(path)}};
    if (dry_run_) m["dry_run"] = JsonScalar::Boolean(true);
    Json(JsonObject(m));
  } else if (dry_run_ || ctx_.settings.verbosity >= 1) {
    Out((dry_run_ ? "would delete " : "deleted ") + Printable(path));
  }
}

void TreeReport::MadeFolder(const std::string& path) {
  if (ctx_.settings.json) {
    JsonMembers m{{"action", JsonScalar::String("mkdir")}, {"path", JsonScalar::String(path)}};
    if (dry_run_) m["dry_run"] = JsonScalar::Boolean(true);
    Json(JsonObject(m));
  } else if (!dry_run_ && ctx_.settings.verbosity >= 1) {
    Out("made folder " + Printable(path));
  }
}

void TreeReport::Skipped(const std::string& path, const std::string& reason, bool told) {
  skipped_.fetch_add(1);
  if (!told) return;
  if (ctx_.settings.json) {
    Json(JsonObject({{"action", JsonScalar::String("skip")},
                     {"path", JsonScalar::String(path)},
                     {"reason", JsonScalar::String(reason)}}));
  } else if (ctx_.settings.verbosity >= 1) {
    Out("skipped " + Printable(path) + ": " + reason);
  }
}

void TreeReport::Failed(const std::string& path, const std::string& cause) {
  failed_.fetch_add(1);
  ctx_.Error(command_ + " " + path, cause);
  if (ctx_.settings.json) {
    Json(JsonObject({{"action", JsonScalar::String("fail")},
                     {"path", JsonScalar::String(path)},
                     {"error", JsonScalar::String(cause)}}));
  }
}

void TreeReport::Differs(const char* kind, const std::string& path) {
  differ_.fetch_add(1);
  if (ctx_.settings.json) {
    Json(JsonObject({{"action", JsonScalar::String(kind)}, {"path", JsonScalar::String(path)}}));
  } else {
    Out(std::string(kind) + " " + Printable(path));
  }
}

void TreeReport::Note(const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    ctx_.io.err << "vrix: " << text << "\n";
    ctx_.io.err.flush();
  }
  if (ctx_.settings.json) {
    Json(JsonObject({{"action", JsonScalar::String("note")}, {"text", JsonScalar::String(text)}}));
  }
}

std::string TreeReport::SummaryText() const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
  const std::uint64_t files = copied(), bytes = bytes_.load();
  // A run too short to measure shows no rate rather than an absurd one.
  const std::string rate =
      seconds >= 0.001
          ? HumanBytes(static_cast<ByteCount>(static_cast<double>(bytes) / seconds)) + "/s"
          : "-";
  return (dry_run_ ? "(dry run) " : "") + std::to_string(files) +
         (files == 1 ? " file, " : " files, ") + HumanBytes(bytes) + " in " + elapsed + " (" +
         rate + "), " + std::to_string(deleted()) + " deleted, " + std::to_string(skipped()) +
         " skipped, " + std::to_string(failed()) + " failed";
}

void TreeReport::Summary() {
  if (ctx_.settings.json) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.3f", seconds);
    JsonMembers m{{"action", JsonScalar::String("summary")},
                  {"copied", JsonScalar::Number(std::to_string(copied()))},
                  {"bytes", JsonScalar::Number(std::to_string(bytes_.load()))},
                  {"deleted", JsonScalar::Number(std::to_string(deleted()))},
                  {"skipped", JsonScalar::Number(std::to_string(skipped()))},
                  {"failed", JsonScalar::Number(std::to_string(failed()))},
                  {"seconds", JsonScalar::Number(elapsed)},
                  {"dry_run", JsonScalar::Boolean(dry_run_)}};
    if (command_ == "check") m["differ"] = JsonScalar::Number(std::to_string(differ()));
    Json(JsonObject(m));
  }
  if (ctx_.settings.quiet) return;
  std::lock_guard<std::mutex> hold(mu_);
  ctx_.io.err << "vrix: " << SummaryText() << "\n";
  ctx_.io.err.flush();
}

}  // namespace vrixcli
