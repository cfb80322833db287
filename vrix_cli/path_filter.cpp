#include "path_filter.h"

#include <cctype>
#include <cstring>

namespace vrixcli {
namespace {

// One piece of a pattern.
struct Token {
  enum Kind { kByte, kAnyByte, kClass, kStar, kAnyRun, kAnyDirs, kNever };
  Kind kind;
  unsigned char byte = 0;  // kByte
  bool negate = false;     // kClass
  bool set[256] = {};      // kClass: the bytes it takes
};

bool NamedClass(const std::string& name, int c) {
  if (name == "alnum") return std::isalnum(c) != 0;
  if (name == "alpha") return std::isalpha(c) != 0;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c) != 0;
  if (name == "digit") return std::isdigit(c) != 0;
  if (name == "graph") return std::isgraph(c) != 0;
  if (name == "lower") return std::islower(c) != 0;
  if (name == "print") return std::isprint(c) != 0;
  if (name == "punct") return std::ispunct(c) != 0;
  if (name == "space") return std::isspace(c) != 0;
  if (name == "upper") return std::isupper(c) != 0;
  if (name == "xdigit") return std::isxdigit(c) != 0;
  return false;
}

// Reads the class that opens at pattern[i] ("["); false when it has no
// closing "]", and the "[" then stands for itself.
bool ReadClass(const std::string& p, std::size_t* i, Token* t) {
  std::size_t k = *i + 1;
  t->kind = Token::kClass;
  if (k < p.size() && (p[k] == '!' || p[k] == '^')) {
    t->negate = true;
    ++k;
  }
  bool first = true;
  while (k < p.size()) {
    const unsigned char c = static_cast<unsigned char>(p[k]);
    if (c == ']' && !first) {
      *i = k + 1;
      return true;
    }
    first = false;
    if (c == '[' && k + 1 < p.size() && p[k + 1] == ':') {
      const std::size_t end = p.find(":]", k + 2);
      if (end == std::string::npos) return false;
      const std::string name = p.substr(k + 2, end - k - 2);
      for (int b = 0; b < 256; ++b) t->set[b] = t->set[b] || NamedClass(name, b);
      k = end + 2;
      continue;
    }
    if (k + 2 < p.size() && p[k + 1] == '-' && p[k + 2] != ']') {
      const unsigned char hi = static_cast<unsigned char>(p[k + 2]);
      for (int b = c; b <= hi; ++b) t->set[b] = true;
      k += 3;
      continue;
    }
    t->set[c] = true;
    ++k;
  }
  return false;
}

std::vector<Token> Tokenize(const std::string& p) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < p.size()) {
    Token t{};
    const char c = p[i];
    if (c == '*') {
      std::size_t run = i;
      while (run < p.size() && p[run] == '*') ++run;
      if (run - i == 1) {
        t.kind = Token::kStar;
      } else if (run < p.size() && p[run] == '/') {
        t.kind = Token::kAnyDirs;
        ++run;
      } else {
        t.kind = Token::kAnyRun;
      }
      i = run;
    } else if (c == '?') {
      t.kind = Token::kAnyByte;
      ++i;
    } else if (c == '[' && ReadClass(p, &i, &t)) {
      // i is past the class.
    } else if (c == '\\') {
      if (i + 1 == p.size()) {
        t.kind = Token::kNever;  // a trailing "\" matches nothing, as in fnmatch
        ++i;
      } else {
        t.kind = Token::kByte;
        t.byte = static_cast<unsigned char>(p[i + 1]);
        i += 2;
      }
    } else {
      t = Token{};
      t.kind = Token::kByte;
      t.byte = static_cast<unsigned char>(c);
      ++i;
    }
    tokens.push_back(t);
  }
  return tokens;
}

}  // namespace

bool GlobMatch(const std::string& pattern, const std::string& path) {
  const std::vector<Token> tokens = Tokenize(pattern);
  const std::size_t n = path.size();
  // next[j]: the tokens after the current one match path[j..]; filled from
  // the last token back, one row at a time.
  std::vector<char> next(n + 1, 0), cur(n + 1, 0);
  next[n] = 1;
  for (std::size_t t = tokens.size(); t-- > 0;) {
    const Token& tok = tokens[t];
    cur[n] = tok.kind == Token::kStar || tok.kind == Token::kAnyRun || tok.kind == Token::kAnyDirs
                 ? next[n]
                 : 0;
    bool dirs_after = false;  // kAnyDirs: some "/" at or after j ends a run that matches
    for (std::size_t j = n; j-- > 0;) {
      const unsigned char b = static_cast<unsigned char>(path[j]);
      switch (tok.kind) {
        case Token::kByte:
          cur[j] = b == tok.byte && next[j + 1];
          break;
        case Token::kAnyByte:
          cur[j] = b != '/' && next[j + 1];
          break;
        case Token::kClass:
          cur[j] = b != '/' && tok.set[b] != tok.negate && next[j + 1];
          break;
        case Token::kStar:
          cur[j] = next[j] || (b != '/' && cur[j + 1]);
          break;
        case Token::kAnyRun:
          cur[j] = next[j] || cur[j + 1];
          break;
        case Token::kAnyDirs:
          dirs_after = dirs_after || (b == '/' && next[j + 1]);
          cur[j] = next[j] || dirs_after;
          break;
        case Token::kNever:
          cur[j] = 0;
          break;
      }
    }
    next.swap(cur);
  }
  return next[0] != 0;
}

bool PathFilter::any_include() const {
  for (const Rule& r : rules_) {
    if (r.include) return true;
  }
  return false;
}

bool PathFilter::Takes(const std::string& relative) const {
  for (const Rule& r : rules_) {
    if (GlobMatch(r.pattern, relative)) return r.include;
  }
  return !any_include();
}

std::string PathFilter::Describe() const {
  std::string out;
  for (const Rule& r : rules_) {
    if (!out.empty()) out += " ";
    out += (r.include ? "--include " : "--exclude ") + r.pattern;
  }
  return out;
}

std::uint64_t Fnv1a64(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

bool Shard::Takes(const std::string& relative) const {
  return count <= 1 || Fnv1a64(relative) % count == index;
}

namespace {

bool ParseDecimal(const std::string& text, std::uint64_t* out) {
  if (text.empty() || text.size() > 18) return false;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

bool ParseShard(const std::string& text, Shard* shard, std::string* error) {
  const std::size_t slash = text.find('/');
  std::uint64_t index = 0, count = 0;
  if (slash == std::string::npos || !ParseDecimal(text.substr(0, slash), &index) ||
      !ParseDecimal(text.substr(slash + 1), &count)) {
    *error = "expected I/N, e.g. 0/4, got \"" + text + "\"";
    return false;
  }
  if (count == 0 || index >= count) {
    *error = "I/N needs 0 <= I < N, got \"" + text + "\"";
    return false;
  }
  shard->index = index;
  shard->count = count;
  return true;
}

std::string Selection::Describe() const {
  std::string out = filter.Describe();
  if (shard.count > 1) {
    if (!out.empty()) out += " ";
    out += "--shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count);
  }
  return out;
}

}  // namespace vrixcli
