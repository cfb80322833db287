// Control endpoints under "/_emu/", for scripts driving the emulator
// process: health, scripted faults and the request log.
//   GET /_emu/health       200 "ok"
//   GET /_emu/faults       pending faults, a JSON array
//   POST /_emu/faults      adds one fault (object) or several (array)
//   DELETE /_emu/faults    removes every scripted fault
//   GET /_emu/log          the request log, one line per request
//   DELETE /_emu/log       empties the request log
#pragma once

#include <string_view>

#include "emu_faults.h"
#include "emu_http.h"
#include "emu_log.h"

namespace vrixemu::detail {

HttpReply ServeControl(const HttpRequest& request, std::string_view path,
                       FaultBook& faults, RequestLog& log);

}  // namespace vrixemu::detail
