/*
 * Implements TJson, a JSON value kept in a variant of null, bool, 64-bit integer, double, string,
 * and shared_ptr-held array or object, with a recursive writer and a recursive-descent reader.
 * Typed reads never throw: a member of the wrong kind, or a missing member reached through
 * operator[], gives the caller's fallback. Set and Push first turn the value into an object or
 * array, so a document is built by calling them on a default null TJson. Parse runs a TParser over
 * the text with one position, stops at nesting depth 64 and reports the offset of the first error.
 * Copies of a TJson share one array or object through the shared_ptr.
 */
#include "virtual/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace norvane::virt {

// An integer reads back directly; a double only when finite and inside [-2^63, 2^63), truncated
// toward zero (47.9 gives 47, 1e19 gives the fallback); a bool as 0 or 1.
int64_t TJson::Int(int64_t fallback) const {
  if (auto p = std::get_if<int64_t>(&Value_)) return *p;
  // A number outside the 64-bit range (or not a number) has no integer value.
  if (auto p = std::get_if<double>(&Value_))
    return std::isfinite(*p) && *p >= -0x1p63 && *p < 0x1p63 ? static_cast<int64_t>(*p) : fallback;
  if (auto p = std::get_if<bool>(&Value_)) return *p;
  return fallback;
}

// Integers convert to double, while a bool or string gives the fallback.
double TJson::Number(double fallback) const {
  if (auto p = std::get_if<double>(&Value_)) return *p;
  if (auto p = std::get_if<int64_t>(&Value_)) return static_cast<double>(*p);
  return fallback;
}

// A nonzero integer counts as true; a double does not convert and gives the fallback.
bool TJson::Bool(bool fallback) const {
  if (auto p = std::get_if<bool>(&Value_)) return *p;
  if (auto p = std::get_if<int64_t>(&Value_)) return *p != 0;
  return fallback;
}

std::string TJson::Str(const std::string& fallback) const {
  if (auto p = std::get_if<std::string>(&Value_)) return *p;
  return fallback;
}

const TJson::TArray& TJson::Array() const {
  // A function-local static, so the reference returned for a non-array value stays valid.
  static const TArray empty;
  if (auto p = std::get_if<std::shared_ptr<TArray>>(&Value_)) return **p;
  return empty;
}

const TJson& TJson::operator[](const std::string& key) const {
  // Returning a static null lets lookups chain: j["a"]["b"].Int(7) gives 7 when "a" is missing or
  // is not an object.
  static const TJson null;
  if (auto p = std::get_if<std::shared_ptr<TObject>>(&Value_)) {
    auto it = (*p)->find(key);
    if (it != (*p)->end()) return it->second;
  }
  return null;
}

TJson& TJson::Set(const std::string& key, TJson value) {
  // Any value that is not an object, a number or array included, is replaced by an empty object
  // and lost; an existing key is overwritten, and the stored member is returned.
  if (!IsObject()) Value_ = std::make_shared<TObject>();
  return (*std::get<std::shared_ptr<TObject>>(Value_))[key] = std::move(value);
}

void TJson::Push(TJson value) {
  if (!IsArray()) Value_ = std::make_shared<TArray>();
  std::get<std::shared_ptr<TArray>>(Value_)->push_back(std::move(value));
}

namespace {

void DumpString(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void Newline(std::string& out, int indent, int depth) {
  // An indent of zero or less gives compact output with no line breaks at all.
  if (indent <= 0) return;
  out += '\n';
  out.append(static_cast<size_t>(indent * depth), ' ');
}

class TParser {
 public:
  explicit TParser(const std::string& t) : T_(t) {}

  bool Document(TJson& out, std::string& error) {
    if (!Value(out, 0)) {
      // Error_ holds the message of the innermost failure; the offset added is where parsing
      // stopped.
      error = Error_.empty() ? "malformed JSON" : Error_;
      error += " at offset " + std::to_string(Pos_);
      return false;
    }
    Space();
    if (Pos_ != T_.size()) {
      error = "trailing characters at offset " + std::to_string(Pos_);
      return false;
    }
    return true;
  }

 private:
  void Space() {
    while (Pos_ < T_.size() && (T_[Pos_] == ' ' || T_[Pos_] == '\n' || T_[Pos_] == '\r' || T_[Pos_] == '\t'))
      ++Pos_;
  }
  bool Fail(const char* what) {
    Error_ = what;
    return false;
  }
  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    // compare also fails when fewer than n characters remain, so a truncated "tru" is rejected.
    if (T_.compare(Pos_, n, word) != 0) return Fail("unknown literal");
    Pos_ += n;
    return true;
  }
  bool String(std::string& s) {
    // Entered with Pos_ on the opening quote; on success Pos_ ends just past the closing one.
    ++Pos_;  // opening quote
    while (Pos_ < T_.size()) {
      char c = T_[Pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        s += c;
        continue;
      }
      if (Pos_ >= T_.size()) break;
      char e = T_[Pos_++];
      switch (e) {
        case '"':
          s += '"';
          break;
        case '\\':
          s += '\\';
          break;
        case '/':
          s += '/';
          break;
        case 'n':
          s += '\n';
          break;
        case 't':
          s += '\t';
          break;
        case 'r':
          s += '\r';
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'u': {
          if (Pos_ + 4 > T_.size()) return Fail("short escape");
          // The four characters are read as hex; strtoul stops at the first non-hex one without
          // failing.
          unsigned v = static_cast<unsigned>(std::strtoul(T_.substr(Pos_, 4).c_str(), nullptr, 16));
          Pos_ += 4;
          // Only what the writer produces (control characters) and the BMP.
          if (v < 0x80) {
            s += static_cast<char>(v);
          } else if (v < 0x800) {
            s += static_cast<char>(0xC0 | (v >> 6));
            s += static_cast<char>(0x80 | (v & 0x3F));
          } else {
            s += static_cast<char>(0xE0 | (v >> 12));
            s += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (v & 0x3F));
          }
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }
  bool Value(TJson& out, int depth) {
    // Bounds the recursion on input such as thousands of nested '['.
    if (depth > 64) return Fail("nesting too deep");
    Space();
    if (Pos_ >= T_.size()) return Fail("unexpected end");
    char c = T_[Pos_];
    if (c == '{') {
      ++Pos_;
      out = TJson(TJson::TObject{});
      Space();
      if (Pos_ < T_.size() && T_[Pos_] == '}') {
        ++Pos_;
        return true;
      }
      for (;;) {
        Space();
        if (Pos_ >= T_.size() || T_[Pos_] != '"') return Fail("expected key");
        std::string key;
        if (!String(key)) return false;
        Space();
        if (Pos_ >= T_.size() || T_[Pos_] != ':') return Fail("expected ':'");
        ++Pos_;
        TJson v;
        if (!Value(v, depth + 1)) return false;
        // Set overwrites, so with a duplicate key the last value wins.
        out.Set(key, std::move(v));
        Space();
        if (Pos_ < T_.size() && T_[Pos_] == ',') {
          ++Pos_;
          continue;
        }
        if (Pos_ < T_.size() && T_[Pos_] == '}') {
          ++Pos_;
          return true;
        }
        return Fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      ++Pos_;
      out = TJson(TJson::TArray{});
      Space();
      if (Pos_ < T_.size() && T_[Pos_] == ']') {
        ++Pos_;
        return true;
      }
      for (;;) {
        TJson v;
        if (!Value(v, depth + 1)) return false;
        out.Push(std::move(v));
        Space();
        if (Pos_ < T_.size() && T_[Pos_] == ',') {
          ++Pos_;
          continue;
        }
        if (Pos_ < T_.size() && T_[Pos_] == ']') {
          ++Pos_;
          return true;
        }
        return Fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      std::string s;
      if (!String(s)) return false;
      out = TJson(std::move(s));
      return true;
    }
    if (c == 't') {
      out = TJson(true);
      return Literal("true");
    }
    if (c == 'f') {
      out = TJson(false);
      return Literal("false");
    }
    if (c == 'n') {
      out = TJson();
      return Literal("null");
    }
    size_t start = Pos_;
    // Any '.', 'e', 'E', '+' or a '-' after the first character makes the number a double: "12"
    // becomes int64 12 and "12.0" double 12.
    bool real = false;
    if (T_[Pos_] == '-') ++Pos_;
    while (Pos_ < T_.size()) {
      char d = T_[Pos_];
      if (d >= '0' && d <= '9') {
        ++Pos_;
      } else if (d == '.' || d == 'e' || d == 'E' || d == '+' || d == '-') {
        real = true;
        ++Pos_;
      } else {
        break;
      }
    }
    // Nothing consumed, or only a minus sign, means the character starts no JSON value.
    if (Pos_ == start || (Pos_ == start + 1 && T_[start] == '-')) return Fail("unexpected character");
    std::string num = T_.substr(start, Pos_ - start);
    if (real) {
      out = TJson(std::strtod(num.c_str(), nullptr));
    } else {
      out = TJson(static_cast<int64_t>(std::strtoll(num.c_str(), nullptr, 10)));
    }
    return true;
  }

  const std::string& T_;
  size_t Pos_ = 0;
  std::string Error_;
};

}  // namespace

void TJson::DumpTo(std::string& out, int indent, int depth) const {
  // The case numbers follow the order of the alternatives in Value_: null, bool, int64, double,
  // string, array, object.
  switch (Value_.index()) {
    case 0:
      out += "null";
      break;
    case 1:
      out += std::get<bool>(Value_) ? "true" : "false";
      break;
    case 2:
      out += std::to_string(std::get<int64_t>(Value_));
      break;
    case 3: {
      double d = std::get<double>(Value_);
      // The shortest text that reads back as the same number: 47.3, not
      // 47.299999999999997.
      char buf[32];
      // JSON has no NaN or infinity, so those are written as 0. A whole-valued double such as 3.0
      // is written "3" and reads back as an int64, which Number() still returns as 3.0.
      const auto r = std::to_chars(buf, buf + sizeof buf, std::isfinite(d) ? d : 0.0);
      out.append(buf, r.ptr);
      break;
    }
    case 4:
      DumpString(out, std::get<std::string>(Value_));
      break;
    case 5: {
      const auto& a = *std::get<std::shared_ptr<TArray>>(Value_);
      out += '[';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        Newline(out, indent, depth + 1);
        a[i].DumpTo(out, indent, depth + 1);
      }
      // An empty container stays "[]" or "{}" on one line even when indenting.
      if (!a.empty()) Newline(out, indent, depth);
      out += ']';
      break;
    }
    case 6: {
      const auto& o = *std::get<std::shared_ptr<TObject>>(Value_);
      out += '{';
      bool first = true;
      // std::map iterates keys in sorted order, so the output does not depend on the order of Set
      // calls.
      for (const auto& [k, v] : o) {
        if (!first) out += ',';
        first = false;
        Newline(out, indent, depth + 1);
        DumpString(out, k);
        out += indent > 0 ? ": " : ":";
        v.DumpTo(out, indent, depth + 1);
      }
      if (!o.empty()) Newline(out, indent, depth);
      out += '}';
      break;
    }
  }
}

std::string TJson::Dump(int indent) const {
  std::string s;
  DumpTo(s, indent, 0);
  return s;
}

bool TJson::Parse(const std::string& text, TJson& out, std::string& error) {
  return TParser(text).Document(out, error);
}

}  // namespace norvane::virt
