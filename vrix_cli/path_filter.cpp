#include "path_filter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "vrixsdk/path_hash.h"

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

bool StarLike(const Token& t) {
  return t.kind == Token::kStar || t.kind == Token::kAnyRun || t.kind == Token::kAnyDirs;
}

// Some byte string matches the token.
bool Satisfiable(const Token& t) {
  if (t.kind == Token::kNever) return false;
  if (t.kind != Token::kClass) return true;
  for (int b = 0; b < 256; ++b) {
    if (b != '/' && t.set[b] != t.negate) return true;
  }
  return false;
}

}  // namespace

struct Glob::Compiled {
  std::vector<Token> tokens;
  // suffix_all[i]: tokens[i..] match every path of non-empty names ("**",
  // or "**/" before a "*"); suffix_some[i]: they match something.
  std::vector<char> suffix_all, suffix_some;
};

Glob::Glob(const std::string& pattern) {
  auto c = std::make_shared<Compiled>();
  c->tokens = Tokenize(pattern);
  const std::size_t t = c->tokens.size();
  c->suffix_all.assign(t + 1, 0);
  c->suffix_some.assign(t + 1, 0);
  c->suffix_some[t] = 1;
  bool star_like = true, any_run = false, star_after = false, dirs_then_star = false;
  for (std::size_t i = t; i-- > 0;) {
    const Token& tok = c->tokens[i];
    star_like = star_like && StarLike(tok);
    any_run = any_run || tok.kind == Token::kAnyRun;
    if (tok.kind == Token::kAnyDirs && star_after) dirs_then_star = true;
    star_after = star_after || tok.kind == Token::kStar;
    c->suffix_all[i] = star_like && (any_run || dirs_then_star);
    c->suffix_some[i] = Satisfiable(tok) && c->suffix_some[i + 1];
  }
  compiled_ = std::move(c);
}

bool Glob::Matches(const std::string& path) const {
  const std::vector<Token>& tokens = compiled_->tokens;
  const std::size_t n = path.size();
  // next[j]: the tokens after the current one match path[j..]; filled from
  // the last token back, one row at a time.
  std::vector<char> next(n + 1, 0), cur(n + 1, 0);
  next[n] = 1;
  for (std::size_t t = tokens.size(); t-- > 0;) {
    const Token& tok = tokens[t];
    cur[n] = StarLike(tok) ? next[n] : 0;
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

Glob::Below Glob::MatchesBelow(const std::string& dir) const {
  // The tokens read as an automaton, run forward over "dir/": at[i] says
  // tokens[i..] may match what follows. A star-like token may match
  // nothing, so it passes its state on to the next token; "**/" does so
  // only at the start of its run or right after a "/" (in_run[i] marks a
  // run of it not yet ended by one).
  const std::vector<Token>& tokens = compiled_->tokens;
  const std::size_t t = tokens.size();
  std::vector<char> at(t + 1, 0), in_run(t + 1, 0), next_at(t + 1, 0), next_in_run(t + 1, 0);
  auto close = [&](std::vector<char>* v) {
    for (std::size_t i = 0; i < t; ++i) {
      if ((*v)[i] && StarLike(tokens[i])) (*v)[i + 1] = 1;
    }
  };
  at[0] = 1;
  close(&at);
  auto step = [&](unsigned char b) {
    std::fill(next_at.begin(), next_at.end(), 0);
    std::fill(next_in_run.begin(), next_in_run.end(), 0);
    for (std::size_t i = 0; i < t; ++i) {
      const Token& tok = tokens[i];
      if (in_run[i]) (b == '/' ? next_at : next_in_run)[i] = 1;
      if (!at[i]) continue;
      switch (tok.kind) {
        case Token::kByte:
          if (b == tok.byte) next_at[i + 1] = 1;
          break;
        case Token::kAnyByte:
          if (b != '/') next_at[i + 1] = 1;
          break;
        case Token::kClass:
          if (b != '/' && tok.set[b] != tok.negate) next_at[i + 1] = 1;
          break;
        case Token::kStar:
          if (b != '/') next_at[i] = 1;
          break;
        case Token::kAnyRun:
          next_at[i] = 1;
          break;
        case Token::kAnyDirs:
          (b == '/' ? next_at : next_in_run)[i] = 1;
          break;
        case Token::kNever:
          break;
      }
    }
    close(&next_at);
    at.swap(next_at);
    in_run.swap(next_in_run);
    bool any = false;
    for (std::size_t i = 0; i <= t; ++i) any = any || at[i] || in_run[i];
    return any;
  };
  for (const char c : dir) {
    if (!step(static_cast<unsigned char>(c))) return Below::kNone;
  }
  if (!step('/')) return Below::kNone;
  bool some = false;
  for (std::size_t i = 0; i <= t; ++i) {
    if (at[i] && compiled_->suffix_all[i]) return Below::kAll;
    // Past the last token only the folder itself would match, no file in it.
    if ((at[i] || in_run[i]) && i < t && compiled_->suffix_some[i]) some = true;
  }
  return some ? Below::kSome : Below::kNone;
}

bool GlobMatch(const std::string& pattern, const std::string& path) {
  return Glob(pattern).Matches(path);
}

namespace {

// The pattern as a glob on the whole relative path.
std::string WholePathGlob(const std::string& pattern) {
  std::string body = pattern;
  bool folder = false, anchored = false;
  while (!body.empty() && body.back() == '/') {
    body.pop_back();
    folder = true;
  }
  std::size_t lead = 0;
  while (lead < body.size() && body[lead] == '/') ++lead;
  if (lead > 0) {
    anchored = true;
    body.erase(0, lead);
  }
  if (body.empty()) {
    // "/" stands for the start, so for everything; "" matches no file.
    return folder || anchored ? "**" : "";
  }
  return (anchored ? "" : "**/") + body + (folder ? "/**" : "");
}

}  // namespace

void PathFilter::Add(bool include, const std::string& pattern) {
  rules_.push_back(Rule{include, pattern, Glob(WholePathGlob(pattern))});
  any_include_ = any_include_ || include;
}

bool PathFilter::Takes(const std::string& relative) const {
  for (const Rule& r : rules_) {
    if (r.glob.Matches(relative)) return r.include;
  }
  return !any_include_;
}

bool PathFilter::EntersDir(const std::string& relative_dir) const {
  // Every file below the folder falls through the rules that match none of
  // them; an exclude that matches only some leaves the rest to later rules.
  for (const Rule& r : rules_) {
    const Glob::Below below = r.glob.MatchesBelow(relative_dir);
    if (below == Glob::Below::kNone) continue;
    if (r.include) return true;  // it may take a file there
    if (below == Glob::Below::kAll) return false;
  }
  // What no rule takes is taken only when no --include was given.
  return !any_include_;
}

std::string PathFilter::Describe() const {
  std::string out;
  for (const Rule& r : rules_) {
    if (!out.empty()) out += " ";
    out += (r.include ? "--include " : "--exclude ") + r.pattern;
  }
  return out;
}

bool FileList::Add(const std::string& path, std::string* error) {
  std::size_t lead = 0;
  while (lead < path.size() && path[lead] == '/') ++lead;
  const std::string relative = path.substr(lead);
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', from);
    const std::string name = relative.substr(from, slash == std::string::npos ? slash : slash - from);
    if (name.empty() || name == "." || name == "..") {
      *error = relative.empty() ? "names no file" : "holds the name \"" + name + "\"";
      if (name.empty() && !relative.empty()) *error = "holds an empty name";
      return false;
    }
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  used_ = true;
  if (!files_.insert(relative).second) return true;
  // Mixed so that the sum does not cancel for paths that share bytes.
  std::uint64_t h = vrixsdk::PathHash(relative);
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  digest_ += h ^ (h >> 32);
  for (std::size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    dirs_.insert(relative.substr(0, slash));
  }
  return true;
}

bool FileList::Takes(const std::string& relative) const { return files_.count(relative) != 0; }

bool FileList::EntersDir(const std::string& relative_dir) const {
  return dirs_.count(relative_dir) != 0;
}

bool Shard::Takes(const std::string& relative) const {
  return count <= 1 || vrixsdk::PathHash(relative) % count == index;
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
  if (!files.empty()) {
    if (!out.empty()) out += " ";
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(files.Digest()));
    out += std::string("--files-from ") + digest;
  }
  if (shard.count > 1) {
    if (!out.empty()) out += " ";
    out += "--shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count);
  }
  return out;
}

}  // namespace vrixcli
