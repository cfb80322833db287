// A reader of the service's reply texts that a caller can hand to an
// operation in place of the client's own check. The client takes its verdict
// from it, so a caller that reads the reply further (the listing walks) parses
// each reply once.
#pragma once

#include <string>

namespace vrixsdk {

class ReplyReader {
 public:
  // The client's verdict on a reply text.
  enum Verdict {
    kSuccess,   // "code" 0, missing or null; also the bare value null
    kFailure,   // an integer "code" other than 0: the reply stays as it is
    kNotJson,   // the text does not parse: replaced by the "json decode error" reply
    kMalformed  // parses, but is not an object or its "code" is not an integer:
                // replaced by the "malformed reply" reply
  };

  virtual ~ReplyReader() = default;

  // Reads one reply text exactly as Json::Reader (default features, comments
  // collected) sees it and returns the verdict. When the verdict replaces
  // the text, the client calls Read again with the replacement, so the last
  // text read is always the text the operation leaves in `response`.
  virtual Verdict Read(const std::string& text) = 0;
};

}  // namespace vrixsdk
