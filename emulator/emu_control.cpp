#include "emu_control.h"

#include "emu_json.h"
#include "emu_result.h"

namespace vrixemu::detail {
namespace {

HttpReply Text(int status, std::string body) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain";
  return r;
}

HttpReply JsonReply(int status, std::string body) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpReply AddFaults(const std::string& body, FaultBook& faults) {
  Json::Value doc;
  std::string error;
  if (!ReadJson(body, &doc, &error)) {
    return JsonReply(400, ErrorJson(kBadValue, "body is not JSON: " + error));
  }
  std::vector<Fault> parsed;
  if (doc.isArray()) {
    for (const Json::Value& item : doc) {
      auto f = FaultFromJson(item, &error);
      if (!f) return JsonReply(400, ErrorJson(kBadValue, error));
      parsed.push_back(*f);
    }
  } else {
    auto f = FaultFromJson(doc, &error);
    if (!f) return JsonReply(400, ErrorJson(kBadValue, error));
    parsed.push_back(*f);
  }
  for (const Fault& f : parsed) faults.Add(f);  // all or nothing
  Json::Value data(Json::objectValue);
  data["added"] = static_cast<int>(parsed.size());
  return JsonReply(200, OkJson(data));
}

}  // namespace

HttpReply ServeControl(const HttpRequest& request, std::string_view path,
                       FaultBook& faults, RequestLog& log) {
  const std::string& m = request.method;
  if (path == "/_emu/health") {
    return m == "GET" ? Text(200, "ok") : Text(405, "use GET\n");
  }
  if (path == "/_emu/faults") {
    if (m == "GET") {
      Json::Value list(Json::arrayValue);
      for (const Fault& f : faults.Pending()) list.append(FaultToJson(f));
      return JsonReply(200, WriteJson(list));
    }
    if (m == "POST") return AddFaults(request.body.Flatten(), faults);
    if (m == "DELETE") {
      faults.Clear();
      return JsonReply(200, OkJson(Json::Value(Json::objectValue)));
    }
    return Text(405, "use GET, POST or DELETE\n");
  }
  if (path == "/_emu/log") {
    if (m == "GET") {
      std::string text;
      for (const std::string& line : log.Lines()) {
        text += line;
        text += '\n';
      }
      return Text(200, std::move(text));
    }
    if (m == "DELETE") {
      log.Clear();
      return JsonReply(200, OkJson(Json::Value(Json::objectValue)));
    }
    return Text(405, "use GET or DELETE\n");
  }
  return Text(404, "unknown control endpoint\n");
}

}  // namespace vrixemu::detail
