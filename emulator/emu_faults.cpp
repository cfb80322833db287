#include "emu_faults.h"

#include <algorithm>

#include "emu_codec.h"

namespace vrixemu::detail {

const char kNonJsonBody[] = "<html><body>502 Bad Gateway</body></html>";

namespace {

bool Matches(const Fault& f, const FaultTarget& t) {
  if (!f.api.empty() && (t.api == nullptr || *t.api != f.api)) return false;
  if (!f.bucket.empty() && (t.bucket == nullptr || *t.bucket != f.bucket)) return false;
  if (f.path && (t.path == nullptr || *t.path != *f.path)) return false;
  if (f.marker) {
    // "" asks for a request without a marker (an empty one counts as none).
    const std::string got = t.marker == nullptr ? std::string() : *t.marker;
    if (got != *f.marker) return false;
  }
  return true;
}

}  // namespace

FaultBook::FaultBook(const RandomFaults& random)
    : random_(random), rng_(random.seed) {}

void FaultBook::Add(const Fault& fault) {
  Fault f = fault;
  if (f.path) f.path = NormalizePath(*f.path);
  std::lock_guard lock(mu_);
  scripted_.push_back(std::move(f));
}

std::vector<Fault> FaultBook::Pending() const {
  std::lock_guard lock(mu_);
  std::vector<Fault> out;
  for (const Fault& f : scripted_) {
    if (f.count > 0) out.push_back(f);
  }
  return out;
}

void FaultBook::Clear() {
  std::lock_guard lock(mu_);
  scripted_.clear();
}

std::optional<Fault> FaultBook::Take(const FaultTarget& target) {
  std::lock_guard lock(mu_);
  for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
    if (it->count <= 0 || !Matches(*it, target)) continue;
    Fault met = *it;
    if (--it->count <= 0) scripted_.erase(it);
    return met;
  }
  if (random_.probability <= 0.0 || random_.kinds.empty()) return std::nullopt;
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  if (coin(rng_) >= random_.probability) return std::nullopt;
  std::uniform_int_distribution<std::size_t> pick(0, random_.kinds.size() - 1);
  std::size_t i = pick(rng_);
  Fault f;
  f.kind = random_.kinds[i];
  f.status = i < random_.statuses.size() ? random_.statuses[i] : 500;
  f.stall_ms = random_.stall_ms;
  f.msg = "random fault";
  return f;
}

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kStatus: return "status";
    case FaultKind::kNonJson: return "nonjson";
    case FaultKind::kCode: return "code";
    case FaultKind::kDrop: return "drop";
    case FaultKind::kStall: return "stall";
    case FaultKind::kDropAfter: return "dropafter";
  }
  return "status";
}

std::optional<FaultKind> ParseFaultKind(const std::string& name) {
  for (FaultKind k : {FaultKind::kStatus, FaultKind::kNonJson, FaultKind::kCode,
                      FaultKind::kDrop, FaultKind::kStall, FaultKind::kDropAfter}) {
    if (name == FaultKindName(k)) return k;
  }
  return std::nullopt;
}

Json::Value FaultToJson(const Fault& f) {
  Json::Value v(Json::objectValue);
  v["api"] = f.api;
  v["bucket"] = f.bucket;
  v["path"] = f.path ? Json::Value(*f.path) : Json::Value();
  v["marker"] = f.marker ? Json::Value(*f.marker) : Json::Value();
  v["kind"] = FaultKindName(f.kind);
  v["status"] = f.status;
  v["body"] = f.body;
  v["code"] = f.code;
  v["msg"] = f.msg;
  v["stall_ms"] = f.stall_ms;
  v["count"] = f.count;
  if (f.retry_after >= 0) v["retry_after"] = f.retry_after;
  return v;
}

std::optional<Fault> FaultFromJson(const Json::Value& json, std::string* error) {
  if (!json.isObject()) {
    *error = "a fault must be a JSON object";
    return std::nullopt;
  }
  Fault f;
  for (const std::string& name : json.getMemberNames()) {
    const Json::Value& v = json[name];
    auto need_string = [&](std::string* out) {
      if (!v.isString()) return false;
      *out = v.asString();
      return true;
    };
    auto need_int = [&](int* out) {
      if (!v.isInt()) return false;
      *out = v.asInt();
      return true;
    };
    auto optional_string = [&](std::optional<std::string>* out) {
      if (v.isNull()) {
        out->reset();
        return true;
      }
      if (!v.isString()) return false;
      *out = v.asString();
      return true;
    };
    bool good = true;
    if (name == "api") {
      good = need_string(&f.api);
    } else if (name == "bucket") {
      good = need_string(&f.bucket);
    } else if (name == "path") {
      good = optional_string(&f.path);
    } else if (name == "marker") {
      good = optional_string(&f.marker);
    } else if (name == "kind") {
      std::string kind;
      good = need_string(&kind);
      if (good) {
        auto k = ParseFaultKind(kind);
        good = k.has_value();
        if (k) f.kind = *k;
      }
    } else if (name == "status") {
      good = need_int(&f.status) && f.status >= 100 && f.status <= 999;
    } else if (name == "body") {
      good = need_string(&f.body);
    } else if (name == "code") {
      good = need_int(&f.code);
    } else if (name == "msg") {
      good = need_string(&f.msg);
    } else if (name == "stall_ms") {
      good = need_int(&f.stall_ms) && f.stall_ms >= 0;
    } else if (name == "count") {
      good = need_int(&f.count) && f.count >= 1;
    } else if (name == "retry_after") {
      good = need_int(&f.retry_after) && f.retry_after >= 0;
    } else {
      *error = "unknown fault member \"" + name + "\"";
      return std::nullopt;
    }
    if (!good) {
      *error = "bad value for fault member \"" + name + "\"";
      return std::nullopt;
    }
  }
  return f;
}

}  // namespace vrixemu::detail
